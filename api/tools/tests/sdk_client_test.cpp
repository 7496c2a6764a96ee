// The reference MCP TypeScript SDK against the running server: a real client initialises,
// lists the catalogue and calls tools over Streamable HTTP, with and without a token.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "api/server/tests/api_harness.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "api/tools/tool_catalogue.hpp"

namespace mailapi::testing {
namespace {

// Without the variable the path is relative to the working directory, so the test must then be
// started from the top source folder.
std::filesystem::path clientFolder() {
  const char* source = std::getenv("KESTOVAR_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "api/tools/tests/mcp_client";
}

/// Runs the SDK client script and gives what it printed on its last line.
std::string runClient(const std::string& url, const std::string& token) {
  // The script runs from its own folder, where its node_modules lie. Error output is merged in so
  // that a failed start can be shown by the test. The arguments stand in single quotes and must
  // not contain one themselves.
  const std::string command = "cd '" + clientFolder().string() +
                              "' && node --disable-warning=MaxListenersExceededWarning sdk_client.mjs '" + url + "' '" +
                              token + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  // Everything printed is returned, warnings included; the caller cuts out the last line. If the
  // pipe couldn't be opened this is empty, which the caller notices when parsing.
  return output;
}

TEST(ReferenceSDKClient, ListsTheCatalogueAndCallsTools) {
  using namespace quenvale;
  ASSERT_TRUE(std::filesystem::exists(clientFolder() / "node_modules/@modelcontextprotocol/sdk"))
      << "The MCP SDK is not installed: run scripts/setup.sh";
  ServiceStore mail;
  // Declared in order of dependence: objects are destroyed in reverse, so the harness goes before
  // the tools and the mail store it was given.
  MCPTools tools(mail.service);
  APIHarness harness({}, tools.toolSet(), mail.store);
  harness.startRunning();
  // Only the read scope is granted, which is what makes the later send_email call fail as
  // "denied".
  auto client = harness.db->createAPIClient("SDK client", {quenvale::APIScope::read});

  const std::string output = runClient("http://127.0.0.1:" + std::to_string(harness.port) + "/mcp", client.token);
  // The search starts before the final line break. For "x\n{}\n", 5 characters long, it starts at
  // 3, finds the break at 1 and cuts from 2. With a single line nothing is found, and npos + 1 is
  // 0, so the whole text is taken.
  const auto lastLine = output.substr(output.rfind('\n', output.size() - 2) + 1);
  // Parsing without exceptions turns unreadable output into a non-object, so the next check can
  // print all of it.
  const auto report = nlohmann::json::parse(lastLine, nullptr, false);
  ASSERT_TRUE(report.is_object()) << output;

  EXPECT_EQ(report["server"]["name"], "pelwyn");
  EXPECT_EQ(report["server"]["version"], "0.1.0");
  EXPECT_EQ(report["protocolVersion"], "2025-11-25");
  EXPECT_EQ(report["instructions"], APIServer::instructions());
  std::vector<std::string> names;
  for (const auto& definition : catalogue::definitions()) names.push_back(definition.name());
  EXPECT_EQ(report["tools"].get<std::vector<std::string>>(), names);
  EXPECT_EQ(report["firstSchema"], nlohmann::json::parse(R"({"type":"object","properties":{}})"));

  // A tool's result is JSON carried as text inside the JSON report, hence the second parse.
  const auto accounts = nlohmann::json::parse(report["call"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(accounts[0]["email"], "a@example.org");
  EXPECT_NE(report["call"].value("isError", false), true);
  const auto found = nlohmann::json::parse(report["search"]["content"][0]["text"].get<std::string>());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["id"], mail.demoMessage);
  const auto read = nlohmann::json::parse(report["read"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(read["subject"], "Welcome");
  EXPECT_EQ(report["denied"]["isError"], true);
  EXPECT_EQ(report["denied"]["content"][0]["text"],
            "This client is not allowed to do this with send_email. The user can grant \u201cSend mail (after you "
            "confirm)\u201d in Pelwyn \u2192 Settings \u2192 AI & API.");
  EXPECT_EQ(report["unknown"]["isError"], true);
  // Listing the tools works without a token, but calling one does not.
  EXPECT_EQ(report["anonymousTools"], 26);
  EXPECT_EQ(report["anonymousCall"], 401);
  EXPECT_EQ(report["wrongToken"], 401);
  EXPECT_EQ(harness.auditLog(10).size(), 4u);  // three served calls and one refusal
  EXPECT_EQ(harness.rejected(), std::vector<std::string>{""});
  EXPECT_EQ(harness.auditLog(1).front().detail, "denied: needs mail.send");
}

}  // namespace
}  // namespace mailapi::testing
