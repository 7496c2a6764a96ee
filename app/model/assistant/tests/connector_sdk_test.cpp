// Each outside assistant's connection, end to end: the page connects it against a real API server
// on loopback; the reference MCP SDK client then starts the real bridge program from what was
// written (the desktop assistant's JSON, the coding assistant's TOML, the pasted command) and
// calls a tool. Removing the client on the page makes the same session's next call fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api/server/tests/api_harness.hpp"
#include "app/model/assistant/connector_settings.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "bridge/tests/child_process.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/accounts/secret_backend.hpp"
#include "core/assistant/codex_config.hpp"

namespace kestovar::testing {
namespace {

using quenvale::AIConnector;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs each assistant's connection against a live API server on loopback: the page connects,
// launchOf turns the written file or shown command back into a program with its arguments and
// environment, and a Node client given that JSON calls a tool through the bridge. Every path comes
// from one temporary root, which is also the child's HOME and the parent of its XDG_DATA_HOME, so
// page and bridge work in the same folders. The server has to run before the fixture stores its
// port. The child stays alive while its client is removed, so the second call tests a session
// already open.
class BridgePlatform final : public ConnectorPlatform {
 public:
  explicit BridgePlatform(fs::path root) : root_(std::move(root)) {}
  std::optional<std::string> bridgePath() override { return KESTOVAR_MCP_PATH; }
  std::optional<InstalledApp> installedApp(AIConnector) override { return std::nullopt; }
  // Accepts the suggested folder as a user pressing OK would. It is created first because a fresh
  // temporary home holds none of the assistants' folders.
  asio::awaitable<std::optional<fs::path>> chooseFolder(const std::string&, const fs::path& start, bool) override {
    fs::create_directories(start);
    co_return start;
  }
  fs::path homeFolder() override { return root_ / "home"; }
  std::optional<fs::path> backupFolder() override { return root_ / "backups"; }
  // Lies under root/data, which the test hands to the child as XDG_DATA_HOME.
  std::optional<fs::path> bridgeTokensFile() override { return root_ / "data" / "Pelwyn" / "tokens.json"; }

 private:
  fs::path root_;
};

// Tries each PATH folder in order and takes the first executable hit. With "/a:/b" it tries
// /a/node (start 0, end 2), then /b/node (start 3, end 5), and stops at start 6.
std::optional<std::string> findNode() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // The bound is inclusive so that an empty last part gets its turn too; the step to end + 1 then
  // passes the size and ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

/// The words a POSIX shell makes of a pasted command.
std::vector<std::string> shellWords(const std::string& command) {
  // The shell itself does the splitting and unquoting, one word to a line, so a word must not
  // contain a line break.
  const std::string script = "for a in " + command + "; do printf '%s\\n' \"$a\"; done";
  std::string out;
  // popen already goes through a shell, so the script is quoted as one word: the outer shell
  // removes that layer and the inner one sees the command as it was pasted.
  if (FILE* pipe = ::popen(("/bin/sh -c " + quenvale::AIConnectors::shellWord(script)).c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  std::vector<std::string> words;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) words.push_back(line);
  return words;
}

class ConnectorSDKTest : public ModelTest {
 protected:
  // Page and server must share one database, or the server would not know the clients the page
  // creates. The port is read after startRunning, and the page is built last, over the finished
  // settings and keys.
  ConnectorSDKTest() {
    db_ = harness_.db;
    harness_.startRunning();
    settings_->set("apiPort", static_cast<std::int64_t>(harness_.port));
    platform_ = std::make_shared<BridgePlatform>(folder_.path);
    model().aiKeys = quenvale::CredentialStore("com.brennacott.kestovar.aiclient", true, false,
                                               std::make_shared<quenvale::MemorySecrets>());
    page_ = std::make_shared<APISettingsModel>(model_, platform_);
  }

  /// How the assistant starts the bridge, read back from what the page wrote or showed.
  json launchOf(AIConnector connector) {
    const fs::path home = folder_.path / "home";
    switch (connector) {
      case AIConnector::claudeDesktop: {
        auto entry = quenvale::ClaudeDesktopConfig::savedEntry(home / ".config" / "Claude");
        EXPECT_TRUE(entry);
        return entry ? *entry : json();
      }
      case AIConnector::chatGPT: {
        std::ifstream in(home / ".codex" / "config.toml");
        std::stringstream text;
        text << in.rdbuf();
        json env = json::object();
        // A missing key becomes an empty string, so a badly written file shows up as a failed tool
        // call with the client's error output.
        for (const char* key : {"KESTOVAR_APP", "KESTOVAR_PORT", "KESTOVAR_TOKEN"})
          env[key] = quenvale::MCPConfigTOML::envValue(text.str(), "pelwyn", key).value_or("");
        return {{"command", quenvale::MCPConfigTOML::serverCommand(text.str(), "pelwyn").value_or("")}, {"env", env}};
      }
      case AIConnector::gemini: {
        // gemini mcp add -s user -e K=V -e K=V pelwyn COMMAND
        auto words = shellWords(page_->setupShown.peek()->setup.fields.back().second);
        json env = json::object();
        // Stops one short of the end so that words[i + 1] exists. The pair "-e KESTOVAR_PORT=8765"
        // gives env["KESTOVAR_PORT"] = "8765"; the cut is at the first equals sign, so a value may
        // hold others.
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
          if (words[i] != "-e") continue;
          auto eq = words[i + 1].find('=');
          env[words[i + 1].substr(0, eq)] = words[i + 1].substr(eq + 1);
        }
        return {{"command", words.back()}, {"env", env}};
      }
      case AIConnector::perplexity: {
        auto words = shellWords(page_->setupShown.peek()->setup.fields.back().second);
        // This command sets no environment: what follows the program's path is passed on as its
        // arguments.
        return {{"command", words.front()}, {"args", std::vector<std::string>(words.begin() + 1, words.end())}};
      }
    }
    return {};
  }

  // Declared first and so destroyed after the page, the platform and the folder, which keeps the
  // server up while they go.
  mailapi::testing::APIHarness harness_;
  TemporaryFolder folder_;
  std::shared_ptr<BridgePlatform> platform_;
  std::shared_ptr<APISettingsModel> page_;
};

TEST_F(ConnectorSDKTest, EachConnectionCallsAToolAndARemovedClientIsRefused) {
  auto node = findNode();
  ASSERT_TRUE(node) << "node is not installed";
  const std::string sdk = KESTOVAR_BRIDGE_SDK_DIR;
  ASSERT_TRUE(fs::exists(sdk + "/node_modules/@modelcontextprotocol/sdk")) << "the SDK is not installed";
  for (AIConnector connector : quenvale::allAIConnectors) {
    const std::string title(quenvale::AIConnectors::title(connector));
    SCOPED_TRACE(title);
    run(page_->connect(connector));
    // A written file sets connected and a pasted command sets setupShown; launchOf reads the
    // latter without checking it, so one of them must be there.
    ASSERT_TRUE(page_->connected.peek() || page_->setupShown.peek());
    const json launch = launchOf(connector);
    // Nothing the assistant is told to run carries the token on its command line.
    for (const auto& word : launch.value("args", json::array()))
      EXPECT_FALSE(word.get<std::string>().starts_with("kv_"));

    std::map<std::string, std::string> env{{"XDG_DATA_HOME", (folder_.path / "data").string()},
                                           {"HOME", (folder_.path / "home").string()}};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.emplace(name, value);
    bridge::testing::ChildProcess client(*node, {CONNECTOR_CLIENT_SCRIPT, sdk, launch.dump()}, env);
    // A timeout parses as null and broken JSON as a discarded value; neither is an object, so the
    // assertion below fails with the child's error output in place of an exception.
    const json first = json::parse(client.readLine(std::chrono::seconds(40)).value_or("null"), nullptr, false);
    ASSERT_TRUE(first.is_object()) << client.errorOutput();
    EXPECT_EQ(first["result"]["content"][0]["text"], "called by " + title) << first.dump();

    // The user removes the app's client: its token stops working at once.
    page_->deleting = page_->client(connector);
    page_->removeClient();
    EXPECT_FALSE(page_->client(connector));
    client.write("again\n");
    const json second = json::parse(client.readLine(std::chrono::seconds(40)).value_or("null"), nullptr, false);
    ASSERT_TRUE(second.is_object()) << client.errorOutput();
    // A refusal may arrive as a protocol error or as a tool result marked isError, so either is
    // accepted.
    EXPECT_TRUE(second.contains("error") || second["result"].value("isError", false)) << second.dump();
    EXPECT_EQ(second.dump().find("called by"), std::string::npos) << second.dump();
    client.closeInput();
    client.readLine(std::chrono::seconds(20));
    EXPECT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.errorOutput();
    // Cleared so that the next connector cannot pass the check after connect on this one's sheet.
    page_->connected = std::nullopt;
    page_->setupShown = std::nullopt;
  }
}

}  // namespace
}  // namespace kestovar::testing
