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
  Script(FailureKind kind, int failures) : kind(kind), failures(failures) {}

  FailureKind kind;
  int failures;
  int sends = 0;
  int launches = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  // What had happened when the application was opened.
  int sendsBeforeLaunch = -1;

  Reaching reaching() {
    return Reaching(
        [this](const HttpRequest&) -> asio::awaitable<HttpResult> {
          ++sends;
          if (sends <= failures) co_return HttpFailure{kind, describe(kind)};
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
  } cases[] = {
      {"answered at once", FailureKind::cannotConnectToHost, 0, true, 1, true, 0},
      {"refused, then answered on the fifth send", FailureKind::cannotConnectToHost, 4, true, 5, true, 1},
      {"lost, then answered", FailureKind::networkConnectionLost, 2, true, 3, true, 1},
      {"timed out, retried for a message", FailureKind::timedOut, 3, true, 4, true, 1},
      {"timed out, final for pairing", FailureKind::timedOut, 3, false, 1, false, 0},
      {"never reachable", FailureKind::cannotConnectToHost, 1000, true, 20, false, 1},
      {"answered on the twentieth send", FailureKind::networkConnectionLost, 19, true, 20, true, 1},
      {"other failure is final at once", FailureKind::other, 5, true, 1, false, 0},
  };
  for (const auto& c : cases) {
    Script script{c.kind, c.failures};
    Reaching reaching = script.reaching();
    HttpResult result = runCoroutine(reaching.sendUntilReached(HttpRequest{}, c.retryTimeouts));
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
  runCoroutine(reaching.sendUntilReached(HttpRequest{}, true));
  runCoroutine(reaching.sendUntilReached(HttpRequest{}, false));
  EXPECT_EQ(script.sends, 40);
  EXPECT_EQ(script.launches, 1);
  EXPECT_TRUE(reaching.launched());
}

TEST(SendUntilReached, ConcurrentCallsOpenOnceAndKeepTheirOwnCounters) {
  Script script{FailureKind::cannotConnectToHost, 1000};
  Reaching reaching = script.reaching();
  asio::io_context io;
  int finished = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(io, reaching.sendUntilReached(HttpRequest{}, true),
                   [&](std::exception_ptr, HttpResult) { ++finished; });
  }
  io.run();
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(script.sends, 60);
  EXPECT_EQ(script.launches, 1);
}

}  // namespace
}  // namespace kestovar::bridge
