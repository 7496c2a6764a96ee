// The API server on a real loopback socket: lifecycle, the health route, and the MCP route's
// forwarding with the client known to the tool handler.

#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "api/server/tests/api_harness.hpp"
#include "core/support/logger.hpp"

namespace mailapi::testing {
namespace {

/// True when something still accepts connections on the port.
bool TestConnectionWorks(std::uint16_t port) {
  // Connecting is the whole check: a refused connection reaches the caller as std::system_error
  // and becomes false, so a test can assert that a stopped server has let go of its port.
  try {
    TestConnection connection(port);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Judges the lifecycle by the states the harness's callback records: a stop before the first start
// adds none, and a second stop after a run adds none either, so exactly two are left at the end.
TEST(APIServerLifecycle, StartReportsRunningAndStopReportsStoppedOnce) {
  APIHarness harness;
  EXPECT_EQ(harness.server().state(), State::stopped());
  harness.call(harness.server().stop());  // a new server: nothing to report
  EXPECT_TRUE(harness.states().empty());

  const auto port = harness.startRunning();
  // The Host names another machine on purpose: the health route still answers 200.
  auto health = roundTrip(port, "GET /health HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"app":"Pelwyn","status":"ok"})");
  EXPECT_EQ(health->header("Content-Type"), "application/json");

  harness.call(harness.server().stop());
  harness.call(harness.server().stop());
  EXPECT_EQ(harness.states(), (std::vector<State>{State::running(port), State::stopped()}));
  EXPECT_FALSE(TestConnectionWorks(port));
}

TEST(APIServerLifecycle, RestartOnAnotherPortStopsTheOldRunFirst) {
  APIHarness harness;
  const auto first = harness.startRunning();
  const auto second = freePort();
  // No stop is called in between. The start itself has to end the first run, which shows as the
  // stopped state between the two running ones.
  harness.call(harness.server().start(second));
  ASSERT_TRUE(harness.waitForState(State::running(second)));
  EXPECT_EQ(harness.states(), (std::vector<State>{State::running(first), State::stopped(), State::running(second)}));
  EXPECT_EQ(roundTrip(second, "GET /health HTTP/1.1\r\n\r\n")->status, 200);
}

std::vector<std::string> loggedLines;
void collect(quenvale::LogLevel, const std::string&, const std::string& category, const std::string& message) {
  // The sink is handed lines of other categories too; only the API's are kept, so that the count
  // of one below is not upset by the store or the engine.
  if (category == "api") loggedLines.push_back(message);
}

TEST(APIServerLifecycle, PortInUseFailsWithItsOwnText) {
  asio::io_context other;
  // Port 0 lets the system choose a free port. The acceptor stays open until the test ends, so the
  // server's bind to the same port has to fail.
  asio::ip::tcp::acceptor holder(other, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = holder.local_endpoint().port();
  loggedLines.clear();
  quenvale::Logger::setSink(collect);
  APIHarness harness;
  harness.call(harness.server().start(port));
  // The sink is taken away right after this wait, so the test counts on the log line being written
  // by the time the failed state is reported.
  ASSERT_TRUE(
      harness.waitForState(State::failed("Port " + std::to_string(port) + " is already in use by another app.")));
  quenvale::Logger::setSink(nullptr);
  ASSERT_EQ(loggedLines.size(), 1u);
  EXPECT_TRUE(loggedLines[0].starts_with("API server stopped: ")) << loggedLines[0];
  // A failed start still leaves something to stop: the states are failed, then stopped, unlike a
  // new server, whose stop reports nothing.
  harness.call(harness.server().stop());
  EXPECT_EQ(harness.states().back(), State::stopped());
  EXPECT_EQ(harness.states().size(), 2u);
}

/// A message catalogue of the "pelwyn" domain in a language of its own ("xx"), in force while it
/// lives: the texts given are translated, every other text stays English.
class TestCatalogue {
 public:
  explicit TestCatalogue(std::map<std::string, std::string> texts) {
    // The entry with the empty original is the catalogue's header, from which gettext learns the
    // charset. The map keeps the originals sorted, as the format requires, and puts this one
    // first.
    texts[""] = "Content-Type: text/plain; charset=UTF-8\n";
    // gettext looks for a catalogue at folder/language/LC_MESSAGES/domain.mo, so these directory
    // names and the file name below must match the language and domain set further down.
    const std::filesystem::path folder = dir_ / "xx" / "LC_MESSAGES";
    std::filesystem::create_directories(folder);
    // The .mo layout: a header, the sorted originals' and the translations' (length, offset)
    // tables, then the NUL-terminated texts.
    std::vector<std::uint32_t> words{0x950412de, 0, static_cast<std::uint32_t>(texts.size()), 28,
                                     static_cast<std::uint32_t>(28 + 8 * texts.size()), 0, 0};
    std::string strings;
    // The texts start after seven header words (28 bytes) and two tables of 8 bytes per text. With
    // the header entry and one translation that is 28 + 16 * 2 = 60: originals at 28, translations
    // at 44, texts at 60.
    const std::uint32_t start = static_cast<std::uint32_t>(28 + 16 * texts.size());
    std::vector<std::uint32_t> originals, translations;
    for (const auto& [from, to] : texts) {
      // The length leaves out the closing NUL, while the offset counts those already written. For
      // the test below, the empty original is (0, 60) and the 41-byte port text is (41, 61).
      originals.insert(originals.end(), {static_cast<std::uint32_t>(from.size()),
                                         static_cast<std::uint32_t>(start + strings.size())});
      strings += from + '\0';
    }
    // A second pass over the same map gives the same order, which is what pairs the n-th
    // translation with the n-th original.
    for (const auto& [from, to] : texts) {
      translations.insert(translations.end(), {static_cast<std::uint32_t>(to.size()),
                                               static_cast<std::uint32_t>(start + strings.size())});
      strings += to + '\0';
    }
    // The offsets above hold only for this order: header, originals, translations, texts.
    words.insert(words.end(), originals.begin(), originals.end());
    words.insert(words.end(), translations.begin(), translations.end());
    std::ofstream out(folder / "pelwyn.mo", std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    out << strings;
    // Closing flushes the file before gettext can be asked to read it.
    out.close();
    // A null folder only asks for the present binding. It is copied here, before the next call
    // replaces it, so that the destructor can put it back.
    previousDir_ = bindtextdomain("pelwyn", nullptr);
    bindtextdomain("pelwyn", dir_.c_str());
    setenv("LANGUAGE", "xx", 1);
    // gettext ignores LANGUAGE while the locale is plain "C", which is what a program starts with,
    // so a locale has to be set as well.
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  ~TestCatalogue() {
    unsetenv("LANGUAGE");
    bindtextdomain("pelwyn", previousDir_.c_str());
    std::setlocale(LC_ALL, "C.UTF-8");
    std::filesystem::remove_all(dir_);
  }

 private:
  // The process number keeps test processes running side by side out of each other's folder.
  // Within one process the path is the same for each object, so only one may live at a time.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("catalogue-" + std::to_string(getpid()));
  std::string previousDir_;
};

TEST(APIServerLifecycle, FailureText) {
  // A port in use is recognised both by the system's wording and by the bare error name; a message
  // that is neither, such as the one for port 80, comes back unchanged.
  EXPECT_EQ(APIServer::failureText("bind: Address already in use", 8765),
            "Port 8765 is already in use by another app.");
  EXPECT_EQ(APIServer::failureText("EADDRINUSE", 9000), "Port 9000 is already in use by another app.");
  EXPECT_EQ(APIServer::failureText("Permission denied", 80), "Permission denied");

  // The text of a port in use is the user's language's.
  TestCatalogue catalogue(std::map<std::string, std::string>{
      {"Port %d is already in use by another app.", "La porte %d est prise."}});
  // The catalogue is keyed by the text with %d still in it, so the lookup must come before the
  // number is filled in.
  EXPECT_EQ(APIServer::failureText("bind: Address already in use", 8765), "La porte 8765 est prise.");
}

TEST(APIServerMCP, AnonymousInitializeAndListButNoCalls) {
  APIHarness harness;
  harness.startRunning();
  auto response = roundTrip(harness.port, harness.mcpRequest(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(nlohmann::json::parse(response->body)["result"]["tools"].size(), 3u);

  response = roundTrip(
      harness.port,
      harness.mcpRequest(
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
  const auto init = nlohmann::json::parse(response->body)["result"];
  EXPECT_EQ(init["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["instructions"], APIServer::instructions());

  // A batch is refused without a token even though the one request in it, tools/list, was answered
  // above when sent alone.
  const std::vector<std::string> refused = {APIHarness::toolCall("read_tool"),
                                            R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])"};
  for (const auto& body : refused) {
    response = roundTrip(harness.port, harness.mcpRequest(body));
    EXPECT_EQ(response->status, 401) << body;
    EXPECT_EQ(response->header("WWW-Authenticate"), "Bearer realm=\"Pelwyn\"");
    EXPECT_EQ(nlohmann::json::parse(response->body)["error"],
              "Missing or invalid token. Create one in Pelwyn \u2192 Settings \u2192 AI & API.");
  }
  // Sending no token is not reported as a rejected app, and the refused call never got as far as
  // the tool handler.
  EXPECT_TRUE(harness.rejected().empty());
  EXPECT_TRUE(harness.callers.empty());
}

TEST(APIServerMCP, TheToolHandlerSeesOnlyTheAuthenticatedClient) {
  APIHarness harness;
  harness.startRunning();
  auto ann = harness.db->createAPIClient("Ann's assistant", {quenvale::APIScope::read});
  // Bob really exists in the store, so the forged id below names a valid client; were it believed,
  // the answer would carry his name.
  auto bob = harness.db->createAPIClient("Bob's assistant", {quenvale::APIScope::read});
  // HTTP header names ignore case, so the same name is tried in three spellings.
  for (const char* forged : {"x-kestovar-client-id", "X-Kestovar-Client-Id", "X-KESTOVAR-CLIENT-ID"}) {
    const auto response =
        roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall("read_tool"),
                                                   "Authorization: Bearer " + ann.token + "\r\n" + std::string(forged) +
                                                       ": " + std::to_string(*bob.client.id) + "\r\n"));
    ASSERT_TRUE(response);
    EXPECT_EQ(nlohmann::json::parse(response->body)["result"]["content"][0]["text"], "called by Ann's assistant");
  }
  EXPECT_EQ(harness.callers, std::vector<std::string>(3, "Ann's assistant"));
}

// Only the headers are sent, never a body, so the 413 has to come from the declared length alone.
// The lengths are one byte past 40 MiB (41943040 + 1) and one byte past 4 KiB (4096 + 1).
TEST(APIServerMCP, OversizedBodiesAreRefused) {
  APIHarness harness;
  harness.startRunning();
  TestConnection connection(harness.port);
  connection.send("POST /mcp HTTP/1.1\r\nHost: " + harness.authority() +
                  "\r\nContent-Type: application/json\r\nContent-Length: 41943041\r\n\r\n");
  EXPECT_EQ(connection.receive()->status, 413);
  TestConnection pairing(harness.port);
  pairing.send("POST /pair HTTP/1.1\r\nHost: " + harness.authority() + "\r\nContent-Length: 4097\r\n\r\n");
  EXPECT_EQ(pairing.receive()->status, 413);
  // The oversized pairing request was turned away before the user was asked anything.
  EXPECT_TRUE(harness.asked().empty());
}

TEST(APIServerMCP, GetAndDeleteAnswer405) {
  APIHarness harness;
  harness.startRunning();
  // The token is valid, so the 405 below is about the method and not a missing login.
  auto client = harness.db->createAPIClient("A", {quenvale::APIScope::read});
  for (const char* method : {"GET", "DELETE"}) {
    auto response = roundTrip(harness.port, std::string(method) + " /mcp HTTP/1.1\r\nHost: " + harness.authority() +
                                                "\r\nAuthorization: Bearer " + client.token +
                                                "\r\nAccept: text/event-stream\r\n\r\n");
    EXPECT_EQ(response->status, 405) << method;
  }
}

}  // namespace
}  // namespace mailapi::testing

namespace mailapi::testing {
namespace {

TEST(APIServerMCP, TwoHundredConcurrentAuthenticatedCallsAreAllAnswered) {
  APIHarness harness;
  harness.startRunning();
  auto client = harness.db->createAPIClient("Busy", {quenvale::APIScope::read});
  std::vector<std::unique_ptr<TestConnection>> connections;
  for (int i = 0; i < 200; ++i) connections.push_back(std::make_unique<TestConnection>(harness.port));
  // Every request is sent before any answer is read, so all 200 are in the server at once.
  for (auto& connection : connections)
    connection->send(
        harness.mcpRequest(APIHarness::toolCall("read_tool"), "Authorization: Bearer " + client.token + "\r\n"));
  int answered = 0;
  for (auto& connection : connections) {
    auto response = connection->receive();
    if (response && response->status == 200 &&
        nlohmann::json::parse(response->body)["result"]["content"][0]["text"] == "called by Busy")
      ++answered;
  }
  EXPECT_EQ(answered, 200);
  // The limit is well above 200, so an entry written twice would show as well as a lost one. The
  // harness flushes the queued entries before it reads.
  EXPECT_EQ(harness.auditLog(1000).size(), 200u);
}

TEST(APIServerMCP, TheStoresLogStaysSmallOverManyAuditedCalls) {
  // Each audited call wrote a transaction of its own: about 13 KB of log, for ever.
  APIHarness harness;
  harness.startRunning();
  auto client = harness.db->createAPIClient("Busy", {quenvale::APIScope::read});
  const auto log = harness.folder.path() / "kestovar.sqlite-wal";
  const auto request =
      harness.mcpRequest(APIHarness::toolCall("read_tool"), "Authorization: Bearer " + client.token + "\r\n");
  TestConnection connection(harness.port);
  // Measured once the client is stored, so that only the growth caused by the calls counts.
  const auto before = std::filesystem::file_size(log);
  // At about 13 KB each, 3000 separate transactions would add some 39 MB, far past the 2 MiB
  // allowed below.
  constexpr int calls = 3000;
  for (int i = 0; i < calls; ++i) {
    connection.send(request);
    ASSERT_EQ(connection.receive()->status, 200);
  }
  // Asking for one more than was made would reveal an extra entry. This also flushes the queue, so
  // it has to come before the size is measured: by then the entries have all been written.
  EXPECT_EQ(harness.auditLog(calls + 1).size(), static_cast<std::size_t>(calls));
  EXPECT_LT(std::filesystem::file_size(log), before + 2u * 1024 * 1024);
}

}  // namespace
}  // namespace mailapi::testing
