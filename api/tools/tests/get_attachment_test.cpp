// get_attachment through the tool-call handler and over HTTP: its content items, its arguments
// read by their JSON kind, and its errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "api/server/api_routes.hpp"
#include "api/server/tests/api_harness.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/store/sync_values.hpp"

namespace mailapi::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks what get_attachment returns for a text file and a picture, first through handleToolCall,
// then over HTTP, and last with a Node client built on the MCP SDK. SetUp records two attachments
// on one message and gives the fake engine a local file for each, so no download is needed. The
// tests share the ids `text` and `picture`, and a downloads folder that does not exist until
// something is saved.
class GetAttachment : public ::testing::Test, public ServiceStore {
 protected:
  quenvale::testing::TempFolder files;
  fs::path downloads = files.path() / "Downloads";
  std::int64_t text = 0, picture = 0;

  void SetUp() override {
    service.setDownloadsFolder(downloads);
    // The first name holds a path with "..", and its type says nothing about text; the second type
    // is in capitals. The tests below depend on these oddities.
    const std::vector<quenvale::SyncedAttachment> records = {
        {"notes/../notes.md", "application/octet-stream", 1500, std::nullopt, false, "2", "base64"},
        {"dot.png", "IMAGE/PNG", 4, std::nullopt, false, "3", "base64"},
    };
    store->replaceAttachments(records, plan);
    // The ids are taken by position, so this relies on the store returning the attachments in the
    // order of `records`.
    const auto stored = store->attachments(plan);
    text = *stored[0].id;
    picture = *stored[1].id;
    std::ofstream(files.path() / "notes.md") << std::string(1500, 'n');
    // The \x escape ends at P, which is no hex digit, so the string is the byte 0x89 and three
    // letters: four bytes, the recorded size.
    std::ofstream(files.path() / "dot.png", std::ios::binary) << std::string("\x89PNG", 4);
    engine->attachmentFiles = {{text, files.path() / "notes.md"}, {picture, files.path() / "dot.png"}};
  }
};

TEST_F(GetAttachment, ContentItemsThroughTheHandler) {
  MCPTools tools{service};
  ToolCallContext context{store, std::make_shared<const ToolSet>(tools.toolSet()),
                          std::make_shared<AuditRecorder>(store)};
  // The newest audit entries, those still queued included.
  const auto auditLog = [&](std::int64_t limit) {
    // Entries are queued by the recorder, so they are written out before the store is asked.
    context.audit->flush();
    return store->auditLog(limit);
  };
  const auto client = store->createAPIClient("Reader", {quenvale::APIScope::read}).client;
  const auto call = [&](const json& arguments) {
    MCPHTTPRequest request;
    request.headers[clientIdHeader] = std::to_string(*client.id);
    return await(handleToolCall(context, "get_attachment", arguments, request));
  };

  auto result = call({{"id", text}});
  ASSERT_FALSE(result.value("isError", false)) << result.dump();
  ASSERT_EQ(result["content"].size(), 2u);
  // Compared as raw text, which fixes the form as well as the values: keys in alphabetical order
  // and slashes written as \/.
  EXPECT_EQ(result["content"][0]["text"],
            R"({"filename":"notes\/..\/notes.md","id":)" + std::to_string(text) +
                R"(,"mimeType":"application\/octet-stream","size":1500,"textTruncated":false})");
  // The content comes back as text although the recorded type is application/octet-stream.
  EXPECT_EQ(result["content"][1], (json{{"type", "text"}, {"text", std::string(1500, 'n')}}));
  EXPECT_FALSE(fs::exists(downloads));

  // A `max_chars` of 10 is raised to 1000, so the 1500 characters come back cut to 1000 and marked
  // as truncated.
  result = call({{"id", text}, {"max_chars", 10}, {"save", true}});
  const auto metadata = json::parse(result["content"][0]["text"].get<std::string>());
  // Only the last part of "notes/../notes.md" names the saved file, so the file stays inside the
  // downloads folder.
  EXPECT_EQ(metadata["savedTo"], (downloads / "notes.md").string());
  EXPECT_EQ(metadata["textTruncated"], true);
  EXPECT_EQ(result["content"][1]["text"].get<std::string>().size(), 1000u);
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find(R"(\/Downloads\/notes.md")"), std::string::npos);
  EXPECT_EQ(auditLog(1).front().action, "get_attachment");

  // The metadata keeps the type as recorded, "IMAGE/PNG", while the image item carries it in lower
  // case. The four bytes give eight Base64 characters, two of them padding.
  result = call({{"id", picture}});
  ASSERT_EQ(result["content"].size(), 2u);
  EXPECT_EQ(json::parse(result["content"][0]["text"].get<std::string>())["mimeType"], "IMAGE/PNG");
  EXPECT_FALSE(json::parse(result["content"][0]["text"].get<std::string>()).contains("textTruncated"));
  EXPECT_EQ(result["content"][1], (json{{"type", "image"}, {"data", "iVBORw=="}, {"mimeType", "image/png"}}));

  struct Failure {
    json arguments;
    std::string text;
  };
  // The string "12" is not converted to a number, and an unknown id fails even when saving was
  // asked for.
  const Failure failures[] = {
      {json::object(), "`id` is required."},
      {{{"id", "12"}}, "`id` must be an integer."},
      {{{"id", 987654}, {"save", true}}, "Not found: attachment 987654"},
  };
  for (const auto& f : failures) {
    result = call(f.arguments);
    EXPECT_EQ(result["isError"], true) << f.arguments.dump();
    EXPECT_EQ(result["content"][0]["text"], f.text) << f.arguments.dump();
    EXPECT_FALSE(auditLog(1).front().succeeded);
  }
}

TEST_F(GetAttachment, OverHTTP) {
  MCPTools tools{service};
  APIHarness harness{{}, tools.toolSet(), store, engine};
  harness.startRunning();
  const auto token = store->createAPIClient("Reader", {quenvale::APIScope::read}).token;
  const auto response =
      roundTrip(harness.port,
                harness.mcpRequest(APIHarness::toolCall("get_attachment", R"({"id":)" + std::to_string(picture) + "}"),
                                   "Authorization: Bearer " + token + "\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const auto content = json::parse(response->body)["result"]["content"];
  ASSERT_EQ(content.size(), 2u) << response->body;
  EXPECT_EQ(content[1]["type"], "image");
  EXPECT_EQ(content[1]["data"], "iVBORw==");

  // This client may organise but not read. The refusal arrives as a tool result with isError set,
  // not as a missing response.
  const auto writer = store->createAPIClient("Writer", {quenvale::APIScope::organize}).token;
  const auto refused = roundTrip(
      harness.port, harness.mcpRequest(APIHarness::toolCall("get_attachment", R"({"id":)" + std::to_string(text) + "}"),
                                       "Authorization: Bearer " + writer + "\r\n"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(json::parse(refused->body)["result"]["isError"], true) << refused->body;
  // rfind with position 0 looks only at the start, so this tests for a prefix.
  EXPECT_EQ(harness.auditLog(1).front().detail.rfind("denied: needs mail.read", 0), 0u);
}

// The reference SDK client validates the answer against the protocol's content schema: the
// picture arrives as an image item it accepts.
TEST_F(GetAttachment, ReferenceSDKClientAcceptsThePicture) {
  const char* source = std::getenv("KESTOVAR_SOURCE_DIR");
  const auto folder = fs::path(source ? source : ".") / "api/tools/tests/mcp_client";
  // A missing SDK fails the test with a hint instead of skipping it.
  ASSERT_TRUE(fs::exists(folder / "node_modules/@modelcontextprotocol/sdk"))
      << "The MCP SDK is not installed: run scripts/setup.sh";
  MCPTools tools{service};
  APIHarness harness{{}, tools.toolSet(), store, engine};
  harness.startRunning();
  const auto token = store->createAPIClient("SDK client", {quenvale::APIScope::read}).token;
  // The script gets the server's URL, the token and the attachment id, in that order. Its error
  // output is merged into the same pipe, so a failed assertion can print it.
  const std::string command = "cd '" + folder.string() +
                              "' && node attachment_client.mjs 'http://127.0.0.1:" + std::to_string(harness.port) +
                              "/mcp' '" + token + "' " + std::to_string(picture) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  // The search starts before the final line break: for "a\nb\n" it starts at index 2, finds the
  // break at index 1 and leaves "b\n". With no output at all the position wraps round, nothing is
  // found, and npos + 1 is 0, which gives an empty line.
  const auto lastLine = output.substr(output.rfind('\n', output.size() - 2) + 1);
  // With exceptions turned off, unreadable text gives a discarded value, which the next check
  // reports together with the whole output.
  const auto result = json::parse(lastLine, nullptr, false);
  ASSERT_TRUE(result.is_object()) << output;
  ASSERT_EQ(result["content"].size(), 2u) << output;
  EXPECT_EQ(result["content"][1], (json{{"type", "image"}, {"data", "iVBORw=="}, {"mimeType", "image/png"}}));
  EXPECT_EQ(json::parse(result["content"][0]["text"].get<std::string>())["filename"], "dot.png");
}

}  // namespace
}  // namespace mailapi::testing
