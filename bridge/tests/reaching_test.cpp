#include "bridge/src/reaching.hpp"

#include <gtest/gtest.h>

#include "bridge/tests/run_coroutine.hpp"

namespace kestovar::bridge {
namespace {

using namespace std::chrono_literals;
using testing::runCoroutine;

// The application as the sends meet it: the first `failures` sends fail with `kind`, the next one
// is answered.
struct Script {
  Script(FailureKind kind, int failures, bool written = false) : kind(kind), failures(failures), written(written) {}

  FailureKind kind;
  int failures;
  bool written;  // each failure came after the whole request was written
  int sends = 0;
  int launches = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  // What had happened when the application was opened.
  int sendsBeforeLaunch = -1;

  Reaching reaching() {
    return Reaching(
        [this](const HttpRequest&) -> asio::awaitable<HttpResult> {
          ++sends;
          if (sends <= failures) co_return HttpFailure{kind, describe(kind), written};
          co_return HttpResponse{200, "ok"};
        },
        [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
          sleeps.push_back(d);
          co_return;
        },
        [this] {
          ++launches;
          sendsBeforeLaunch = sends;
        },
        500ms);
  }
};

TEST(SendUntilReached, RetriesFailuresThatMayPassTwentySendsAtMost) {
  struct Case {
    const char* name;
    FailureKind kind;
    int failures;
    bool retryTimeouts;
    int sends;
    bool answered;
    int launches;
    bool written = false;
    bool readOnly = false;
  } cases[] = {
      {"answered at once", FailureKind::cannotConnectToHost, 0, true, 1, true, 0},
      {"refused, then answered on the fifth send", FailureKind::cannotConnectToHost, 4, true, 5, true, 1},
      {"lost, then answered", FailureKind::networkConnectionLost, 2, true, 3, true, 1},
      {"timed out, retried for a message", FailureKind::timedOut, 3, true, 4, true, 1},
      {"timed out, final for pairing", FailureKind::timedOut, 3, false, 1, false, 0},
      {"never reachable", FailureKind::cannotConnectToHost, 1000, true, 20, false, 1},
      {"answered on the twentieth send", FailureKind::networkConnectionLost, 19, true, 20, true, 1},
      {"other failure is final at once", FailureKind::other, 5, true, 1, false, 0},
      // Once the application may have read the request, only one that changes nothing goes again.
      {"lost after the request was written", FailureKind::networkConnectionLost, 2, true, 1, false, 0, true},
      {"timed out after the request was written", FailureKind::timedOut, 2, true, 1, false, 0, true},
      {"lost after a read-only request was written", FailureKind::networkConnectionLost, 2, true, 3, true, 1, true,
       true},
      {"refused, whatever the request", FailureKind::cannotConnectToHost, 2, true, 3, true, 1, false, false},
  };
  for (const auto& c : cases) {
    Script script{c.kind, c.failures, c.written};
    Reaching reaching = script.reaching();
    HttpResult result = runCoroutine(reaching.sendUntilReached(HttpRequest{}, c.retryTimeouts, c.readOnly));
    SCOPED_TRACE(c.name);
    EXPECT_EQ(script.sends, c.sends);
    EXPECT_EQ(std::holds_alternative<HttpResponse>(result), c.answered);
    EXPECT_EQ(script.launches, c.launches);
    // One half-second wait between two sends, none after the last.
    EXPECT_EQ(script.sleeps, std::vector<std::chrono::milliseconds>(c.sends - 1, 500ms));
    if (c.launches) {
      EXPECT_EQ(script.sendsBeforeLaunch, 1) << "opened after the first failure";
    }
  }
}

TEST(SendUntilReached, OpensTheApplicationOnceAProcess) {
  Script script{FailureKind::cannotConnectToHost, 1000};
  Reaching reaching = script.reaching();
  runCoroutine(reaching.sendUntilReached(HttpRequest{}, true, false));
  runCoroutine(reaching.sendUntilReached(HttpRequest{}, false, false));
  EXPECT_EQ(script.sends, 40);
  EXPECT_EQ(script.launches, 1);
  EXPECT_TRUE(reaching.launched());
}

TEST(SendUntilReached, ConcurrentCallsOpenOnceAndKeepTheirOwnCounters) {
  Script script{FailureKind::cannotConnectToHost, 1000};
  Reaching reaching = script.reaching();
  asio::io_context io;
  int finished = 0;
  const HttpRequest request;  // outlives the calls, which hold it by reference
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(io, reaching.sendUntilReached(request, true, false),
                   [&](std::exception_ptr, HttpResult) { ++finished; });
  }
  io.run();
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(script.sends, 60);
  EXPECT_EQ(script.launches, 1);
}

TEST(SendUntilReached, AllTheSendsEndByOneDeadline) {
  // Each send fails at once; a real clock and a real wait: no send starts past the deadline.
  int sends = 0;
  Reaching reaching(
      [&](const HttpRequest&) -> asio::awaitable<HttpResult> {
        ++sends;
        co_return HttpFailure{FailureKind::cannotConnectToHost, describe(FailureKind::cannotConnectToHost)};
      },
      sleepFor, [] {}, 10ms);
  HttpRequest request;
  request.deadline = std::chrono::steady_clock::now() + 35ms;
  runCoroutine(reaching.sendUntilReached(request, true, false));
  EXPECT_GE(sends, 1);
  EXPECT_LE(sends, 4) << "sends 10 ms apart within 35 ms";
  // Without a deadline of its own, a request gets its time-out and the retries' time from now.
  std::chrono::steady_clock::time_point seen{};
  Reaching seeing(
      [&](const HttpRequest& r) -> asio::awaitable<HttpResult> {
        seen = r.deadline;
        co_return HttpResponse{200, "ok"};
      },
      sleepFor, [] {}, 500ms);
  HttpRequest plain;
  plain.timeout = 60s;
  const auto before = std::chrono::steady_clock::now();
  runCoroutine(seeing.sendUntilReached(plain, true, false));
  EXPECT_GE(seen, before + 70s);
  EXPECT_LE(seen, std::chrono::steady_clock::now() + 70s);
}

}  // namespace
}  // namespace kestovar::bridge
