// The reference MCP TypeScript SDK's stdio client starts kestovar-mcp, which forwards to a stand-in
// for the application's MCP endpoint.
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "bridge/tests/bridge_fixture.hpp"

namespace kestovar::bridge::testing {
namespace {

std::optional<std::string> findNode() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // With "/usr/bin:/bin" the first colon is at 8, so the next folder starts at 9 and ends at 13,
  // the size; start then becomes 14 and the loop ends. The first folder with an executable node
  // wins.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/node";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// The application's MCP endpoint as far as connecting, listing tools and calling one goes.
Reply mcpServer(const SeenRequest& request) {
  // The token handed out here is the one tools/call demands below, so a call succeeds only if the
  // bridge has paired and sends it on.
  if (request.path == "/pair") return Reply(200, R"({"token":"sdk-token"})");
  Json body = Json::parse(request.body, nullptr, false);
  std::string method = body.value("method", "");
  Json result;
  if (method == "initialize") {
    // The version the client asked for is sent back, so this server does not depend on the version
    // of the SDK installed.
    result = {{"protocolVersion", body["params"]["protocolVersion"]},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"serverInfo", {{"name", "Pelwyn"}, {"version", "1.0.4"}}}};
  } else if (method == "tools/list") {
    // The extra braces around the tool make an array of one object; without them "tools" would be
    // the object itself.
    result = {{"tools",
               {{{"name", "list_mailboxes"},
                 {"description", "Lists the mailboxes of every account."},
                 {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}}}}};
  } else if (method == "tools/call") {
    // Only tools/call checks the token; initialize and tools/list are answered without one, like
    // the methods isOpenMethod lets through.
    if (request.header("authorization") != "Bearer sdk-token")
      return Reply(401, R"({"error":"Missing or invalid token."})");
    // As the application's server refuses a body over its limit.
    if (body["params"].value("name", "") == "refused_by_http") return Reply(413, R"({"error":"Content Too Large."})");
    result = {{"content", {{{"type", "text"}, {"text", "Inbox, Archive"}}}}};
  } else if (!body.contains("id")) {
    // A message without an id is a notification: it gets an empty body, from which answerFor makes
    // no answer. This must come before the replies below, which read the id.
    return Reply(202, "");
  } else {
    return Reply(
        200,
        Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}
            .dump());
  }
  return Reply(200, Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}}.dump());
}

class SdkClient : public BridgeFixture {
 protected:
  /// The SDK's script `script` run with the bridge against `app`; its one line of report.
  Json run(const std::string& script, const FakeApp& app) {
    auto node = findNode();
    // Both tests skip when node is missing; a null report here only covers a caller that did not
    // check.
    if (!node) return Json();
    std::string sdk = KESTOVAR_BRIDGE_SDK_DIR;
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void. The run goes on after a failure, so the caller has to check the report itself.
    EXPECT_TRUE(std::filesystem::exists(sdk + "/node_modules/@modelcontextprotocol/sdk"))
        << "the SDK is not installed: run scripts/setup.sh";
    Env env{{"KESTOVAR_PORT", std::to_string(app.port())}, {"KESTOVAR_APP", "SDK client"}};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      // An unset variable is left out and not passed on as an empty one. The sanitizer options are
      // handed down so that the started programs run with the same settings as the test.
      if (const char* value = std::getenv(name)) env.emplace(name, value);
    }
    env.emplace("HOME", temp_.path() + "/home");
    env.emplace("XDG_DATA_HOME", dataHome());
    env.emplace("XDG_DATA_DIRS", temp_.path() + "/system");
    // The script gets the path of the bridge as its argument and starts it itself, so the bridge
    // is a child of node and not of this test.
    ChildProcess client(*node, {sdk + "/" + script, KESTOVAR_MCP_PATH}, env);
    Json report = parse(client.readLine(std::chrono::seconds(50)));
    EXPECT_EQ(client.wait(std::chrono::seconds(30)), 0) << client.errorOutput();
    EXPECT_TRUE(report.is_object()) << client.errorOutput();
    return report;
  }
};

TEST_F(SdkClient, HTTPErrorsAndOversizedMessagesAreAnsweredAsErrorsOfTheirCall) {
  if (!findNode()) GTEST_SKIP() << "node is not installed";
  FakeApp app(mcpServer);
  const Json report = run("stdio-errors.mjs", app);
  // The report is const, so operator[] cannot add a missing key: it must be an object, and the
  // script has to write each key read below.
  ASSERT_TRUE(report.is_object());
  // Each call gets the bridge's answer with the reason, not the client's time-out.
  EXPECT_NE(report["refused"].value("error", "").find("(HTTP 413): Content Too Large."), std::string::npos)
      << report["refused"].dump();
  EXPECT_NE(report["huge"].value("error", "").find("larger than Pelwyn takes"), std::string::npos)
      << report["huge"].dump().substr(0, 300);
  // This call shows that the bridge goes on serving after a refused and an oversized message.
  EXPECT_EQ(report["after"]["result"]["content"][0]["text"], "Inbox, Archive") << report["after"].dump();
  EXPECT_EQ(report["stderr"], "");
  // The oversized message never reached the application.
  for (const auto& request : app.requests()) EXPECT_LT(request.body.size(), 1024u * 1024u);
}

TEST_F(SdkClient, ConnectsListsToolsAndCallsOneThroughTheBridge) {
  auto node = findNode();
  if (!node) GTEST_SKIP() << "node is not installed";
  std::string sdk = KESTOVAR_BRIDGE_SDK_DIR;
  ASSERT_TRUE(std::filesystem::exists(sdk + "/node_modules/@modelcontextprotocol/sdk"))
      << "the SDK is not installed: run scripts/setup.sh";

  FakeApp app(mcpServer);
  // KESTOVAR_APP is the name expected below in the x-pelwyn-app header and as the key in the
  // tokens file.
  Env env{{"KESTOVAR_PORT", std::to_string(app.port())}, {"KESTOVAR_APP", "SDK client"}};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.emplace(name, value);
  }
  env.emplace("HOME", temp_.path() + "/home");
  env.emplace("XDG_DATA_HOME", dataHome());
  env.emplace("XDG_DATA_DIRS", temp_.path() + "/system");
  ChildProcess client(*node, {sdk + "/stdio-client.mjs", KESTOVAR_MCP_PATH}, env);
  Json report = parse(client.readLine(std::chrono::seconds(30)));
  EXPECT_EQ(client.wait(std::chrono::seconds(30)), 0) << client.errorOutput();

  ASSERT_TRUE(report.is_object()) << client.errorOutput();
  EXPECT_EQ(report["server"]["name"], "Pelwyn");
  EXPECT_EQ(report["tools"], Json({"list_mailboxes"}));
  EXPECT_EQ(report["call"]["content"][0]["text"], "Inbox, Archive");
  EXPECT_EQ(report["stderr"], "");

  std::vector<std::string> methods;
  for (const auto& request : app.requests()) {
    // Pairing goes to /pair and is no MCP message, so it is left out of the list.
    if (request.path != "/mcp") continue;
    methods.push_back(Json::parse(request.body).value("method", ""));
    EXPECT_EQ(request.header("x-pelwyn-app"), "SDK client");
  }
  // The client waits for the answer to initialize; the messages after it are forwarded as they
  // come, each on its own, so the notification and the listing may reach the application in
  // either order.
  ASSERT_FALSE(methods.empty());
  // Must be checked before the sort: "initialize" sorts first among the expected methods and would
  // then be in front whatever the order of arrival.
  EXPECT_EQ(methods.front(), "initialize");
  std::sort(methods.begin(), methods.end());
  // Comparing the whole list also shows that no message was forwarded twice.
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call", "tools/list"}));
  // The whole file is compared, so the token from /pair must be its only entry.
  EXPECT_EQ(readFile(tokensFile()), R"({"SDK client":"sdk-token"})");
}

}  // namespace
}  // namespace kestovar::bridge::testing
