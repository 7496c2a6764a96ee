// kestovar-mcp run as a child process against a stand-in for the application's local API.
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "bridge/src/bridge.hpp"
#include "bridge/tests/bridge_fixture.hpp"

namespace kestovar::bridge::testing {
namespace {

using namespace std::chrono_literals;

// Hides the bridge's own constant of this name within this namespace. The tests compare with this
// copy, so a change of wording has to be made in both places.
const std::string deniedText = "Pelwyn didn't allow access.";
// Expected when the application answers 401 to a token that was given at start, where no pairing
// may replace it.
const std::string rejectedText =
    "Pelwyn rejected the token: the client may have been removed. Remove the token from this AI app's "
    "configuration: Pelwyn then asks you to allow the app again.";
// The switch the text names is where it says: the main menu's Preferences… (interface tests).
std::string pairingNotReachable(const std::string& description) {
  // The description comes last, in parentheses: a pairing that timed out ends in "(The request
  // timed out.)".
  return "Pelwyn is not reachable: open Pelwyn and turn on Main Menu → Preferences… → “Allow AI apps to use my mail, "
         "calendar and contacts”. (" +
         description + ")";
}

// Holds a handler (the user deciding) until the test lets it go; never longer than a few seconds.
class Hold {
 public:
  void release() {
    // Setting a promise a second time throws; call_once makes a repeated release() do nothing.
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  // The limit lets a handler return even when a failed assertion ends the test before release() is
  // reached.
  void wait() { future_.wait_for(5s); }

 private:
  std::promise<void> promise_;
  // Once released it stays ready, so a later pairing request passes wait() without delay. It is
  // initialized from promise_, which therefore has to be declared first.
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag once_;
};

unsigned modeOf(const std::string& path) {
  // Zero-initialized, so that a missing file gives mode 0 and fails the comparison instead of
  // showing leftover memory.
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

Env withPort(const FakeApp& app, Env env = {}) {
  env["KESTOVAR_PORT"] = std::to_string(app.port());
  return env;
}

using BridgeProcess = BridgeFixture;

// Each case runs a new bridge and reads its settings back from the requests the application saw. A
// blank option, or one still holding an unexpanded ${...}, gives way to the environment; otherwise
// the option wins. Values are trimmed: "\topt-token " goes out as "Bearer opt-token". Without a
// name the pairing uses "AI app", but the message carries no x-pelwyn-app header.
TEST_F(BridgeProcess, SettingsFromOptionsAndEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::optional<std::string> authorization;  // none: the token comes from pairing
    std::optional<std::string> clientHeader;
    std::string pairingName;
  } cases[] = {
      {"blank token option",
       {"--token", " \t", "--port", " "},
       {{"KESTOVAR_TOKEN", "env-token"}},
       "Bearer env-token",
       {},
       ""},
      {"placeholder token option",
       {"--token", "${PELWYN_TOKEN}"},
       {{"KESTOVAR_TOKEN", "env-token"}},
       "Bearer env-token",
       {},
       ""},
      {"token option trimmed and first",
       {"--token", "\topt-token "},
       {{"KESTOVAR_TOKEN", "env-token"}},
       "Bearer opt-token",
       {},
       ""},
      {"no name", {}, {}, std::nullopt, std::nullopt, "AI app"},
      {"name option",
       {"--app", "Claude Desktop"},
       {{"KESTOVAR_APP", "Other"}},
       std::nullopt,
       "Claude Desktop",
       "Claude Desktop"},
      {"name from the environment", {}, {{"KESTOVAR_APP", " Cursor "}}, std::nullopt, "Cursor", "Cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder: a token saved earlier under the same name would be loaded,
    // and the pairing this case looks for would not take place.
    std::filesystem::remove_all(dataHome());
    FakeApp app([](const SeenRequest& r) { return r.path == "/pair" ? Reply{200, R"({"token":"paired"})"} : echo(r); });
    auto bridge = start(c.args, withPort(app, c.env));
    bridge->write(message(1, "tools/call"));
    ASSERT_TRUE(bridge->readLine());
    expectCleanEnd(*bridge);

    std::optional<SeenRequest> mcp, pair;
    // Keeps the last request of each kind. Whatever does not go to /mcp counts as a pairing, so a
    // stray path also fails the check for given tokens.
    for (const auto& r : app.requests()) (r.path == "/mcp" ? mcp : pair) = r;
    ASSERT_TRUE(mcp);
    EXPECT_EQ(mcp->header("authorization"), c.authorization.value_or("Bearer paired"));
    // Both sides are optional: an empty expectation demands that the header is absent, not that it
    // is blank.
    EXPECT_EQ(mcp->header("x-pelwyn-app"), c.clientHeader);
    EXPECT_EQ(mcp->header("content-type"), "application/json");
    EXPECT_EQ(mcp->header("accept"), "application/json, text/event-stream");
    // A closed list: a header that the bridge starts to send has to be added here before the test
    // passes.
    for (const auto& [name, value] : mcp->headers) {
      EXPECT_TRUE(name == "host" || name == "content-type" || name == "accept" || name == "authorization" ||
                  name == "x-pelwyn-app" || name == "content-length" || name == "connection")
          << name;
    }
    if (c.authorization) {
      EXPECT_FALSE(pair) << "a given token needs no pairing";
    } else {
      ASSERT_TRUE(pair);
      EXPECT_EQ(pair->body, Json({{"app", c.pairingName}}).dump());
      EXPECT_EQ(pair->header("content-type"), "application/json");
      EXPECT_FALSE(pair->header("authorization"));
      EXPECT_FALSE(pair->header("accept"));
      EXPECT_FALSE(pair->header("x-pelwyn-app"));
    }
  }
}

TEST_F(BridgeProcess, BlankLinesAreSkippedAndMessagesTrimmed) {
  FakeApp app(echo);
  auto bridge = start({"--token", "t"}, withPort(app));
  // Besides spaces and tabs, a lone carriage return and a no-break space (U+00A0) must count as
  // blank.
  bridge->write("\n   \t\n\r\n \u00A0 \n");
  // message() ends in a newline; substr() takes it off so that the tab and carriage return stand
  // between the JSON and the end of the line.
  bridge->write("  " + message(1, "ping").substr(0, message(1, "ping").size() - 1) + "\t\r\n");
  EXPECT_EQ(parse(bridge->readLine())["id"], 1);
  expectCleanEnd(*bridge);
  auto requests = app.requests();
  // One request for five lines of input: the blank ones did not reach the application.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"id":1,"jsonrpc":"2.0","method":"ping"})");
}

TEST_F(BridgeProcess, LargeMessagesAndAnswersPassWhole) {
  // Several megabytes arrive in many reads of standard input, split anywhere, and go out whole;
  // the answer as large comes back as one line.
  std::string big(6 * 1024 * 1024, 'x');
  // Marks at every 4099th byte make a lost, repeated or swapped piece visible in the content,
  // which a run of equal letters would not.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = 'y';
  std::string first = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"data":")" + big + R"("}})";
  std::string second = R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})";
  std::string bigAnswer = R"({"jsonrpc":"2.0","id":1,"result":")" + big + R"("})";
  // Only the first message is longer than `big`, so its size tells the two requests apart without
  // parsing megabytes.
  FakeApp app([&](const SeenRequest& r) { return r.body.size() > big.size() ? Reply(200, bigAnswer) : echo(r); });
  auto bridge = start({"--token", "t"}, withPort(app));
  // A pipe holds far less than 6 MiB, so write() blocks until the bridge has read on. Writing from
  // a second thread keeps this one free to read the answers; with both in one thread, each process
  // could end up waiting for the other.
  std::thread writer([&] { bridge->write(first + "\n" + second + "\n"); });
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) lines.push_back(bridge->readLine().value_or(""));
  writer.join();
  // The answers may come in either order; sorted by length, the short one for id 2 is first.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  EXPECT_EQ(parse(lines[0])["id"], 2);
  // Compared inside EXPECT_TRUE so that a failure prints the length rather than both texts of
  // several megabytes.
  EXPECT_TRUE(lines[1] == bigAnswer) << lines[1].size();
  expectCleanEnd(*bridge);
  std::set<std::size_t> sizes;
  for (const auto& r : app.requests()) sizes.insert(r.body.size());
  // Exactly the two original lengths: neither message was cut, joined with the other or padded.
  EXPECT_EQ(sizes, (std::set<std::size_t>{first.size(), second.size()}));
}

// Covers the life of a first token: asked for at launch, not needed by initialize, awaited by a
// tool call, then saved. The application's answer to /pair is held back by `user`, which makes
// each of these states last long enough to be checked.
TEST_F(BridgeProcess, FirstStartPairsAtLaunchWhileOpenMethodsGoOut) {
  Hold user;
  FakeApp app([&](const SeenRequest& r) {
    if (r.path != "/pair") return echo(r);
    user.wait();
    return Reply{200, R"({"token":"tok-1"})"};
  });
  auto bridge = start({}, withPort(app));
  // Nothing has been written to the bridge yet, so this request can come only from the pairing at
  // launch.
  ASSERT_TRUE(app.waitFor("/pair", 1, 5s)) << "the pairing starts before any message";

  bridge->write(message(1, "initialize"));
  Json initialized = parse(bridge->readLine());
  EXPECT_EQ(initialized["id"], 1);
  EXPECT_EQ(initialized["result"]["auth"], "") << "sent without Authorization while the user decides";

  bridge->write(message(2, "tools/call"));
  // The user has not decided, so silence is expected here. The call has to stay pending, not fail:
  // its answer is read after release().
  EXPECT_FALSE(bridge->readLine(300ms)) << "a tool call waits for the pairing";
  user.release();
  Json called = parse(bridge->readLine());
  EXPECT_EQ(called["id"], 2);
  EXPECT_EQ(called["result"]["auth"], "Bearer tok-1");
  expectCleanEnd(*bridge);

  EXPECT_EQ(readFile(tokensFile()), R"({"AI app":"tok-1"})");
  EXPECT_EQ(modeOf(tokensFile()), 0600u);
  EXPECT_EQ(modeOf(dataHome() + "/Pelwyn"), 0700u);
  // The tool call joined the pairing that was already in flight instead of asking the user a
  // second time.
  EXPECT_EQ(app.count("/pair"), 1u);
}

// Status 202 means that no line is written, even for a message with an id and an answer with a
// body. An empty 200 is silent for a notification but becomes an error for a message with an id.
TEST_F(BridgeProcess, AcceptedAnswersWriteNothingAndEmptyOnesAnError) {
  FakeApp app([](const SeenRequest& r) {
    Json body = Json::parse(r.body);
    if (body["method"] == "notifications/initialized") return Reply{202, ""};
    if (body["method"] == "empty") return Reply{200, ""};
    if (body["method"] == "accepted-with-body") return Reply{202, R"({"ignored":true})"};
    return echo(r);
  });
  auto bridge = start({"--token", "t"}, withPort(app));
  bridge->write(notification("notifications/initialized"));
  bridge->write(notification("empty"));
  bridge->write(message(2, "accepted-with-body"));
  // Three messages that must stay silent are with the application before the next is sent; a line
  // written for one of them would be read in place of the answer to id 1.
  ASSERT_TRUE(app.waitFor("/mcp", 3, 5s));
  // An empty answer to a message with an id would leave the assistant waiting for ever.
  bridge->write(message(1, "empty"));
  Json empty = parse(bridge->readLine());
  EXPECT_EQ(empty["id"], 1);
  EXPECT_EQ(empty["error"]["message"], emptyAnswerText);
  bridge->write(message(3, "ping"));
  // Also shows that nothing came late for id 2: the line after the error must be the ping's.
  EXPECT_EQ(parse(bridge->readLine())["id"], 3);
  expectCleanEnd(*bridge);
  EXPECT_EQ(app.count("/mcp"), 5u);
}

TEST_F(BridgeProcess, ApplicationAnswersArePassedOnAsOneLine) {
  // JSON-RPC answers as they came; HTTP errors as errors of the message, which the assistant's
  // client can match to its call.
  const auto error = [](const std::string& text) {
    // The expected lines are compared as text, so the order of the members and the absence of
    // spaces count too.
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")" + text + "\"}}";
  };
  // A body that is itself a JSON-RPC answer passes whatever its status, as the pretty-printed one
  // under 500 shows, with its line breaks removed because a line is one message. The first case
  // has "b" before "a": an answer rebuilt with sorted members would not match.
  struct Case {
    const char* name;
    Reply reply;
    std::string line;
  } cases[] = {
      {"result", Reply{200, R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":2}})"},
       R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":2}})"},
      {"cross-origin refusal", Reply{403, R"({"error":"Cross-origin requests are not allowed."})"},
       error("Pelwyn answered with an error (HTTP 403): Cross-origin requests are not allowed.")},
      {"host refusal", Reply{421, R"({"error":"Invalid Host header."})"},
       error("Pelwyn answered with an error (HTTP 421): Invalid Host header.")},
      {"plain text", Reply{400, "Invalid JSON-RPC message"},
       error("Pelwyn answered with an error (HTTP 400): Invalid JSON-RPC message")},
      {"pretty-printed",
       Reply{500, "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 1,\n  \"result\": [\n    1,\n    2\n  ]\n}\n"},
       R"({"jsonrpc":"2.0","id":1,"result":[1,2]})"},
      {"chunked", Reply(200, R"({"jsonrpc":"2.0","id":1,"result":"chunks"})").inChunks(),
       R"({"jsonrpc":"2.0","id":1,"result":"chunks"})"},
      {"method not allowed", Reply{405, R"({"error":"Method not allowed."})"},
       error("Pelwyn answered with an error (HTTP 405): Method not allowed.")},
      {"body limit", Reply{413, R"({"error":"Content Too Large."})"},
       error("Pelwyn answered with an error (HTTP 413): Content Too Large.")},
  };
  // The handler reads this on the application's side. It moves on only after the answer line has
  // been read, so a request is met with the reply of its own case.
  std::size_t current = 0;
  FakeApp app([&](const SeenRequest&) { return cases[current].reply; });
  auto bridge = start({"--token", "t"}, withPort(app));
  for (current = 0; current < std::size(cases); ++current) {
    bridge->write(message(1, "tools/call"));
    EXPECT_EQ(bridge->readLine(), cases[current].line) << cases[current].name;
  }
  expectCleanEnd(*bridge);
}

TEST_F(BridgeProcess, SavedTokenRejectedIsReplacedByPairing) {
  // The second name belongs to another client and has to survive both rewrites of the file: the
  // one that removes the rejected token and the one that saves the new token.
  writeFile(tokensFile(), R"({"AI app":"old","Other":"o"})");
  FakeApp app([](const SeenRequest& r) {
    if (r.path == "/pair") return Reply{200, R"({"token":"new"})"};
    // The 401 makes the bridge forget "old", pair, and send the same message again; the client
    // sees just the final answer, under its own id 7.
    if (r.header("authorization") == "Bearer old") {
      return Reply(401, R"({"error":"Missing or invalid token. Create one in Pelwyn → Settings → AI & API."})")
          .withHeader("WWW-Authenticate", "Bearer realm=\"Pelwyn\"");
    }
    return echo(r);
  });
  auto bridge = start({}, withPort(app));
  bridge->write(message(7, "tools/call"));
  Json answer = parse(bridge->readLine());
  EXPECT_EQ(answer["id"], 7);
  EXPECT_EQ(answer["result"]["auth"], "Bearer new");
  expectCleanEnd(*bridge);
  EXPECT_EQ(app.count("/pair"), 1u);
  // The saved token was tried first: the bridge pairs because of the rejection, not at launch.
  EXPECT_EQ(app.requests().front().header("authorization"), "Bearer old");
  EXPECT_EQ(Json::parse(readFile(tokensFile())), Json({{"AI app", "new"}, {"Other", "o"}}));
}

TEST_F(BridgeProcess, OpenMethodRejectedBeforePairingWaitsForTheToken) {
  FakeApp app([](const SeenRequest& r) {
    // The delay keeps the pairing open while tools/list goes out without a token and is rejected.
    if (r.path == "/pair") return Reply(200, R"({"token":"tok"})", 300ms);
    if (!r.header("authorization")) return Reply{401, R"({"error":"Missing or invalid token."})"};
    return echo(r);
  });
  auto bridge = start({}, withPort(app));
  bridge->write(message(1, "tools/list"));
  // The rejected message was kept and sent again with the token, so the client does not see the
  // 401.
  EXPECT_EQ(parse(bridge->readLine())["result"]["auth"], "Bearer tok");
  expectCleanEnd(*bridge);
  // The rejection joined the pairing under way; a second request would have put a second question
  // to the user.
  EXPECT_EQ(app.count("/pair"), 1u);
}

TEST_F(BridgeProcess, GivenTokenRejectedIsReportedWithoutPairing) {
  for (bool fileExists : {true, false}) {
    SCOPED_TRACE(fileExists ? "with a tokens file" : "without a tokens file");
    std::filesystem::remove_all(dataHome());
    // A saved token under the default name must be neither used as a substitute nor changed when
    // the given one is rejected.
    if (fileExists) writeFile(tokensFile(), R"({"AI app":"saved"})");
    FakeApp app([](const SeenRequest& r) {
      return r.path == "/pair" ? Reply{200, R"({"token":"paired"})"}
                               : Reply{401, R"({"error":"Missing or invalid token."})"};
    });
    auto bridge = start({}, withPort(app, {{"KESTOVAR_TOKEN", "given"}}));
    bridge->write(message(1, "tools/call"));
    EXPECT_EQ(errorText(bridge->readLine()), rejectedText);
    // A second message, this time one that can go out without a token, shows that the given token
    // stays in use after its rejection and that still no pairing starts.
    bridge->write(message(2, "initialize"));
    EXPECT_EQ(errorText(bridge->readLine()), rejectedText);
    expectCleanEnd(*bridge);
    EXPECT_EQ(app.count("/pair"), 0u);
    for (const auto& r : app.requests()) EXPECT_EQ(r.header("authorization"), "Bearer given");
    if (fileExists) {
      EXPECT_EQ(readFile(tokensFile()), R"({"AI app":"saved"})");
    } else {
      // Not even the folder may appear: in this mode the tokens file is not touched.
      EXPECT_FALSE(std::filesystem::exists(dataHome()));
    }
  }
}

TEST_F(BridgeProcess, ErrorAnswersCarryTheIdAsReceivedAndNotificationsGetNone) {
  // Nothing listens on this port, so connecting fails. With the timing "5,1000,1000" the bridge
  // tries again every 5 ms and gives up after one second instead of the regular wait.
  std::uint16_t port = unusedPort();
  auto bridge = start({"--token", "t", "--port", std::to_string(port)}, {}, "5,1000,1000");
  // An id that is null is still an id and gets an answer; the notification below has no such
  // member and gets none.
  bridge->write(message(nullptr, "tools/list"));
  bridge->write(message("a1", "tools/call"));
  bridge->write(notification("notifications/initialized"));
  // Neither this line nor the array after it has an id of its own to answer to, so both end
  // without output, although the array holds a request with id 9.
  bridge->write("not json\n");
  bridge->write(R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"
                "\n");
  std::vector<std::string> lines;
  expectCleanEnd(*bridge, &lines);
  ASSERT_EQ(lines.size(), 2u);
  std::string text = notReachableText("Could not connect to the server. " + noSessionText());
  // Compared as a set, since the two failures may be written in either order.
  std::set<Json> ids;
  for (const auto& line : lines) {
    EXPECT_EQ(errorText(line), text);
    ids.insert(parse(line)["id"]);
  }
  EXPECT_EQ(ids, (std::set<Json>{nullptr, "a1"}));
}

TEST_F(BridgeProcess, PortOutsideTheRangeAnswersEveryMessage) {
  // The values next to the valid range of 1 to 65535, and a negative one. In 16 bits 65536 would
  // wrap to 0, so the text has to name the number as it was given. The bridge still starts and
  // answers the message, which lets the client show the reason.
  for (std::string port : {"-1", "0", "65536"}) {
    auto bridge = start({"--token", "t", "--port", port});
    bridge->write(message(1, "ping"));
    EXPECT_EQ(errorText(bridge->readLine()), notReachableText("There is no port " + port + " to connect to.")) << port;
    expectCleanEnd(*bridge);
  }
}

TEST_F(BridgeProcess, FastAnswerIsWrittenBeforeSlowOne) {
  FakeApp app([](const SeenRequest& r) {
    Reply reply = echo(r);
    // Only the first message is slow. A bridge that handled one message at a time would write id 1
    // first.
    if (idOf(r) == 1) reply.delay = 1500ms;
    return reply;
  });
  auto bridge = start({"--token", "t"}, withPort(app));
  bridge->write(message(1, "tools/call"));
  // The slow request must be with the application before the fast one is written; otherwise the
  // order of the answers would prove nothing.
  ASSERT_TRUE(app.waitFor("/mcp", 1, 5s));
  bridge->write(message(2, "tools/call"));
  EXPECT_EQ(parse(bridge->readLine())["id"], 2);
  EXPECT_EQ(parse(bridge->readLine())["id"], 1);
  expectCleanEnd(*bridge);
}

TEST_F(BridgeProcess, EndOfInputAnswersMessagesInFlightThenExits) {
  FakeApp app([](const SeenRequest& r) {
    Reply reply = echo(r);
    reply.delay = 300ms;
    return reply;
  });
  auto bridge = start({"--token", "t"}, withPort(app));
  bridge->write(message(1, "tools/call") + message(2, "tools/call"));
  std::vector<std::string> lines;
  // Closes the input while both answers are still 300 ms away: they must be written all the same,
  // and the exit status must be 0.
  expectCleanEnd(*bridge, &lines);
  std::set<Json> ids;
  for (const auto& line : lines) ids.insert(parse(line)["id"]);
  EXPECT_EQ(ids, (std::set<Json>{1, 2}));
  // The set would hide an answer written twice; the number of lines does not.
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(BridgeProcess, EndOfInputWithNothingReadExitsAtOnce) {
  // Declared before the application, so it is destroyed after it: the handler holds a reference to
  // it.
  Hold user;
  FakeApp app([&](const SeenRequest&) {
    user.wait();
    return Reply{403, R"({"error":"no"})"};
  });
  {
    auto bridge = start({"--token", "t"}, withPort(app));
    expectCleanEnd(*bridge);
    // With a given token there is no pairing at launch, so a bridge without input sends nothing at
    // all.
    EXPECT_EQ(app.requests().size(), 0u);
  }
  {
    // The start-up pairing is still waiting for the user: it is not waited for.
    auto bridge = start({}, withPort(app));
    ASSERT_TRUE(app.waitFor("/pair", 1, 5s));
    // Contrast with messages in flight, whose answers are awaited at the end of input: here nobody
    // on the input side expects a result, so the open question to the user must not hold up the
    // exit.
    expectCleanEnd(*bridge);
  }
  user.release();
}

TEST_F(BridgeProcess, OnePairingServesEveryWaitingMessage) {
  Hold user;
  FakeApp app([&](const SeenRequest& r) {
    if (r.path != "/pair") return echo(r);
    user.wait();
    return Reply{200, R"({"token":"shared"})"};
  });
  auto bridge = start({"--app", "Zed"}, withPort(app));
  // The start-up pairing is in flight before the first line is read, and the messages are taken
  // in the order they were read: once the ping after them is answered, both are waiting for it.
  bridge->write(message(1, "tools/call") + message(2, "tools/call") + message(3, "ping"));
  // The ping was written last yet is answered first, as it needs no token.
  EXPECT_EQ(parse(bridge->readLine())["id"], 3);
  ASSERT_TRUE(app.waitFor("/pair", 1, 5s));
  user.release();
  // Both calls are released by the one answer; they may come in either order, so their ids are not
  // checked.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(parse(bridge->readLine())["result"]["auth"], "Bearer shared");
  expectCleanEnd(*bridge);
  EXPECT_EQ(app.count("/pair"), 1u);
  // Saved under the name from --app, not under the default one.
  EXPECT_EQ(readFile(tokensFile()), R"({"Zed":"shared"})");
}

TEST_F(BridgeProcess, RefusalReachesEveryWaitingMessageAndTheNextAsksAgain) {
  Hold user;
  FakeApp app([&](const SeenRequest& r) {
    if (r.path != "/pair") return echo(r);
    user.wait();
    return Reply{403, Json{{"error", refusalText}}.dump()};
  });
  auto bridge = start({}, withPort(app));
  // resources/list waits for the token just like the tool call, while the ping goes out without
  // one.
  bridge->write(message(1, "tools/call") + message(2, "resources/list") + message(3, "ping"));
  EXPECT_EQ(parse(bridge->readLine())["id"], 3);
  ASSERT_TRUE(app.waitFor("/pair", 1, 5s));
  user.release();
  EXPECT_EQ(errorText(bridge->readLine()), refusalText);
  EXPECT_EQ(errorText(bridge->readLine()), refusalText);
  // Two messages failed from one question: the refusal was shared, not asked for again by each.
  EXPECT_EQ(app.count("/pair"), 1u);

  // A refusal is not kept: once its waiters have their answer, the next call starts a new pairing.
  // The user's decision is already released, so this one returns at once.
  bridge->write(message(3, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), refusalText);
  EXPECT_EQ(app.count("/pair"), 2u);
  expectCleanEnd(*bridge);
  EXPECT_EQ(app.count("/mcp"), 1u) << "only the ping";
  // A failed pairing saves nothing, so the file is not created.
  EXPECT_FALSE(std::filesystem::exists(tokensFile()));
}

TEST_F(BridgeProcess, TokensFileWithANumberValueCountsAsEmpty) {
  // One value that is not a string makes the whole file count as empty, including the valid entry
  // for the other name.
  writeFile(tokensFile(), R"({"AI app":5,"Other":"x"})");
  FakeApp app([](const SeenRequest& r) { return r.path == "/pair" ? Reply{200, R"({"token":"fresh"})"} : echo(r); });
  auto bridge = start({}, withPort(app));
  // The pairing at launch shows that the number was not taken for a token.
  ASSERT_TRUE(app.waitFor("/pair", 1, 5s));
  bridge->write(message(1, "tools/call"));
  EXPECT_EQ(parse(bridge->readLine())["result"]["auth"], "Bearer fresh");
  expectCleanEnd(*bridge);
  // The rewrite starts from the empty set that was read, so "Other" is gone as well.
  EXPECT_EQ(readFile(tokensFile()), R"({"AI app":"fresh"})");
}

// The bridge passes the name on as it is and leaves the decision to the application, whose refusal
// comes back as the message's error. 40 characters are accepted and 41 are not; "<" is refused at
// any length.
TEST_F(BridgeProcess, PairingNameTheApplicationRefuses) {
  struct Case {
    std::string name;
    std::string answer;
  } cases[] = {
      {std::string(41, 'a'), std::string("(error) ") + badNameText},
      {std::string(40, 'a'), "Bearer ok"},
      {"Claude <script>", std::string("(error) ") + badNameText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app([](const SeenRequest& r) {
      if (r.path != "/pair") return echo(r);
      Json body = Json::parse(r.body);
      if (!acceptablePairingName(body["app"])) return Reply{400, Json{{"error", badNameText}}.dump()};
      return Reply{200, R"({"token":"ok"})"};
    });
    auto bridge = start({"--app", c.name}, withPort(app));
    bridge->write(message(1, "tools/call"));
    Json answer = parse(bridge->readLine());
    // The prefix keeps the two outcomes apart, so that an error text cannot pass for an
    // Authorization value.
    std::string got = answer.contains("error") ? "(error) " + answer["error"]["message"].get<std::string>()
                                               : answer["result"]["auth"].get<std::string>();
    EXPECT_EQ(got, c.answer);
    expectCleanEnd(*bridge);
  }
}

// Goes through the ways out of the pairing answer: a token needs status 200 and must be a string;
// failing that, an "error" string is used whatever the status; everything else gives the general
// refusal.
TEST_F(BridgeProcess, PairingAnswerWithoutATokenIsARefusal) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;
  } cases[] = {
      {"error text", Reply{200, R"({"error":"Not now."})"}, "Not now."},
      {"empty object", Reply{200, "{}"}, deniedText},
      {"empty body", Reply{200, ""}, deniedText},
      {"token not a string", Reply{200, R"({"token":5})"}, deniedText},
      {"not an object", Reply{200, R"(["tok"])"}, deniedText},
      {"token with another status", Reply{201, R"({"token":"t"})"}, deniedText},
      {"error not a string", Reply{403, R"({"error":{"text":"x"}})"}, deniedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app([&](const SeenRequest& r) { return r.path == "/pair" ? c.reply : echo(r); });
    auto bridge = start({}, withPort(app));
    bridge->write(message(1, "tools/call"));
    EXPECT_EQ(errorText(bridge->readLine()), c.text);
    expectCleanEnd(*bridge);
    // Without a token the call is answered by the bridge itself and does not reach the
    // application.
    EXPECT_EQ(app.count("/mcp"), 0u);
  }
}

TEST_F(BridgeProcess, ARequestThatMayHaveReachedTheApplicationIsNeverSentTwice) {
  // The application reads the request and then loses the connection, or never answers in time:
  // a call that may change something is answered with an error at once, sent once; a read-only
  // one is sent again until it is answered.
  struct Case {
    const char* name;
    Reply first;
    std::string method;
    // Counts the requests to /mcp: 2 means the failed one and a single repetition that was
    // answered.
    std::size_t sends;
    std::string description;  // of the failure, for the call's error; empty: answered
  } cases[] = {
      {"connection lost, a call", Reply::hangingUp(), "tools/call", 1, "The network connection was lost."},
      {"timed out, a call", Reply(200, R"({"late":true})", 1000ms), "tools/call", 1, "The request timed out."},
      {"connection lost, the tools list", Reply::hangingUp(), "tools/list", 2, ""},
      {"timed out, a ping", Reply(200, R"({"late":true})", 1000ms), "ping", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    // Only the first request meets the failure, so a repeated one succeeds. The counter is atomic
    // because it is changed in the application's handler, outside the thread of the test.
    FakeApp app([&](const SeenRequest& r) { return seen++ == 0 ? c.first : echo(r); });
    // A message may take 300 ms here, and the late reply takes 1000 ms, so it counts as timed out.
    auto bridge = start({"--token", "t"}, withPort(app), "20,300,1000");
    bridge->write(message(1, c.method));
    Json answer = parse(bridge->readLine());
    EXPECT_EQ(answer["id"], 1);
    if (c.description.empty()) {
      EXPECT_TRUE(answer.contains("result")) << answer;
    } else {
      // The text for an unknown outcome, not the one for an unreachable application: the call may
      // have taken effect, and the client has to know that before it tries again.
      EXPECT_EQ(answer["error"]["message"], unknownOutcomeText(c.description));
    }
    expectCleanEnd(*bridge);
    EXPECT_EQ(app.count("/mcp"), c.sends);
  }
}

TEST_F(BridgeProcess, PairingTimeOutIsNotRetried) {
  FakeApp app(
      [](const SeenRequest& r) { return r.path == "/pair" ? Reply(200, R"({"token":"late"})", 1000ms) : echo(r); });
  // The pairing may take 300 ms and its reply takes 1000 ms; the other waits are long enough not
  // to interfere.
  auto bridge = start({}, withPort(app), "20,1000,300");
  bridge->write(message(1, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), pairingNotReachable("The request timed out."));
  // Sending it again after the time-out would put the same question to the user twice. The one
  // request is the pairing from launch, which the message joined.
  EXPECT_EQ(app.count("/pair"), 1u);
  // The failure is not remembered: the next message asks again.
  bridge->write(message(2, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), pairingNotReachable("The request timed out."));
  EXPECT_EQ(app.count("/pair"), 2u);
  expectCleanEnd(*bridge);
}

// In sh -c the argument after the script becomes $0, here the path of the bridge. Port 0 gets it
// an answer without a network. O_NONBLOCK belongs to the open pipe, not to one process, so a
// bridge that left it set would change how the shell and its later commands read and write.
TEST_F(BridgeProcess, LeavesStandardInputAndOutputBlocking) {
  // The shell's standard input and output are the very pipes the bridge used: after it ends, the
  // shell prints their status flags (octal, /proc/PID/fdinfo).
  ChildProcess shell(
      "/bin/sh",
      {"-c", R"("$0" --token t --port 0; grep -h ^flags /proc/self/fdinfo/0 /proc/self/fdinfo/1)", program("")},
      environment({}, ""));
  shell.write(message(1, "ping"));
  // This line is the bridge's error answer. It has to be read first, as the flags of grep follow
  // on the same pipe.
  EXPECT_TRUE(shell.readLine());
  // The end of input ends the bridge, and with that the shell goes on to grep.
  shell.closeInput();
  for (const char* name : {"standard input", "standard output"}) {
    auto line = shell.readLine();
    ASSERT_TRUE(line) << name;
    // The number stands after the last tab and is octal: "flags:\t01" gives "01", which is 1, open
    // for writing with O_NONBLOCK clear.
    unsigned long flags = std::stoul(line->substr(line->find_last_of(" \t") + 1), nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0u) << name << ": " << *line;
  }
  EXPECT_EQ(shell.wait(), 0);
}

}  // namespace
}  // namespace kestovar::bridge::testing
