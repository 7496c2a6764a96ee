// The IDLE watch's engine against a scripted server on 127.0.0.1, with the waits on a manual
// clock: every checkpoint and backoff delay is read exactly and time moves only when the test
// says so, so a loop that re-entered IDLE without waiting would show up as extra IDLE commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "mailproto/connection/tests/connection_test_support.hpp"
#include "mailproto/connection/tests/fake_imap_server.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/server/imap_idle_runner.hpp"
#include "mailproto/server/tests/idle_test_support.hpp"

namespace tarnwick::testing {
namespace {

// Drives the IDLE runner through scripted IMAP sessions and checks its delays, commands and
// events, then tests its backoff arithmetic, configuration checks and text forms without a server.
// A harness logs in and selects INBOX, hands the runner one end of an event stream and keeps the
// other for the test. The runner arms its waits on the harness's recording clock; the test waits
// for the nth wait, compares its length, then advances the clock to let the runner go on. Timers
// are counted from the start of a harness, so an additional wait anywhere would shift the later
// expectations.
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The lambda takes an unsigned char because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

/// How the scripted server answers IDLE.
enum class IdleEnding {
  byeAtOnce,       // "+ idling", then BYE and the connection closed
  taggedOKAtOnce,  // "+ idling", then the tagged OK: IDLE over, connection kept
  refused,         // tagged NO
  staysUntilDone,  // "+ idling", an EXISTS, then waits for DONE
};

/// A well-behaved session until IDLE; NOOP answers one EXISTS.
void idleScript(FakeIMAPServer::Session& s, IdleEnding ending) {
  // The same capability text goes into the greeting, the LOGIN reply and the CAPABILITY reply, so
  // IDLE is on offer whichever of them the client reads.
  const std::string caps = "IMAP4rev1 IDLE";
  s.send("* OK [CAPABILITY " + caps + "] ready\r\n");
  for (;;) {
    std::string line;
    const std::string tag = s.readCommand(&line);
    // Must come before the parsing below: on an empty line, substr would start past the end and
    // throw.
    if (s.closed()) return;
    // Takes the word behind the tag. For "A1 LOGIN user secret" the tag has 2 characters, the next
    // space is at 8, and 8 - 2 - 1 = 5 characters give LOGIN. For "A1 IDLE" find returns npos, the
    // length becomes huge and substr stops at the end of the line.
    const std::string command = upper(line.substr(tag.size() + 1, line.find(' ', tag.size() + 1) - tag.size() - 1));
    if (command == "LOGIN") {
      s.send(tag + " OK [CAPABILITY " + caps + "] logged in\r\n");
    } else if (command == "CAPABILITY") {
      s.send("* CAPABILITY " + caps + "\r\n" + tag + " OK done\r\n");
    } else if (command == "SELECT") {
      s.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n" + tag + " OK [READ-WRITE] selected\r\n");
    } else if (command == "NOOP") {
      // SELECT reports 3 messages, IDLE 4 and NOOP 5, so a test can tell from the count alone
      // which command an Exists event came from.
      s.send("* 5 EXISTS\r\n" + tag + " OK done\r\n");
    } else if (command == "IDLE") {
      switch (ending) {
        case IdleEnding::byeAtOnce:
          s.send("+ idling\r\n* BYE going away\r\n");
          s.drop();
          return;
        case IdleEnding::taggedOKAtOnce:
          s.send("+ idling\r\n" + tag + " OK IDLE done\r\n");
          break;
        case IdleEnding::refused:
          s.send(tag + " NO not now\r\n");
          break;
        case IdleEnding::staysUntilDone:
          s.send("+ idling\r\n* 4 EXISTS\r\n");
          // Anything but DONE ends the session without a tagged reply, so a client that sent
          // another command while still in IDLE would fail the test.
          if (s.readLine() != "DONE") return;
          s.send(tag + " OK IDLE done\r\n");
          break;
      }
    } else if (command == "LOGOUT") {
      s.send("* BYE bye\r\n" + tag + " OK done\r\n");
      return;
    } else {
      s.send(tag + " OK done\r\n");
    }
  }
}

// The shared pointer is taken by value so that the coroutine frame keeps the context alive while
// run works on a reference to it. Finishing the continuation afterwards ends the event stream, so
// a reader gets an empty result instead of waiting for more.
asio::awaitable<void> runAndFinish(std::shared_ptr<IdleCycleContext> context) {
  co_await IMAPIdleRunner::run(*context);
  context->continuation.finish();
}

// Brings the connection to the state the runner starts from: logged in, with INBOX selected.
asio::awaitable<void> openAndSelect(std::shared_ptr<IMAPConnection> connection) {
  co_await connection->connect();
  co_await connection->login("user", "secret");
  SelectMailboxCommand select;
  select.mailboxName = "INBOX";
  (void)co_await connection->executeCommand(select);
}

/// One runner on a connection to the scripted server, as the server object starts it.
struct RunnerHarness {
  explicit RunnerHarness(FakeIMAPServer& server, IMAPIdleConfiguration configuration) {
    IMAPConnection::Configuration settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.transportSecurity = MailTransportSecurity::plainText;
    settings.logHandler = log;
    connection = std::make_shared<IMAPConnection>(group, settings);
    // Blocks until the mailbox is selected, so a failed login or SELECT shows up here and not as
    // odd behaviour of the runner.
    tasks.run(openAndSelect(connection));

    // The pair is split: the test reads from the first half, and the second goes into the context
    // for the runner to write to.
    auto made = net::EventStream<IMAPServerEvent>::make();
    events.emplace(std::move(made.first));
    context = std::make_shared<IdleCycleContext>(
        IdleCycleContext{connection, "INBOX", "INBOX", configuration,
                         [](IMAPConnection& c) -> asio::awaitable<void> { return c.login("user", "secret"); },
                         made.second, Logger("com.fenmorrow.Tarnwick.IdleCycle.TEST", LogLevel::debug, log), clock,
                         group.nextShared(), net::executorOf(*group.nextShared()),
                         [] { return std::uint64_t{1} << 52; }, std::make_shared<IdleRunnerCancellation>()});
    // The callback marks the runner as finished whether or not it ended with an exception. It
    // captures this, so the harness must not be destroyed before it has run.
    spawnTask(context->executor, runAndFinish(context), [this](std::exception_ptr) { finished = true; });
  }
  // Cancellation comes before the disconnect, so the runner is already told to stop when its
  // connection goes away. Errors from disconnect are swallowed because an exception leaving a
  // destructor would terminate the program, and a test may have lost the connection already. The
  // final wait keeps the members alive until the runner's callback has set the flag.
  ~RunnerHarness() {
    context->cancellation->cancel();
    try {
      tasks.run(connection->disconnect());
    } catch (...) {
    }
    waitUntil([this] { return finished.load(); });
  }

  // Declared first and so destroyed last, after the connection and the context that were made with
  // it.
  net::EventLoopGroup group{1};
  TaskThread tasks;
  std::shared_ptr<CapturingLogHandler> log = std::make_shared<CapturingLogHandler>();
  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
  std::shared_ptr<IMAPConnection> connection;
  std::optional<net::EventStream<IMAPServerEvent>> events;
  std::shared_ptr<IdleCycleContext> context;
  // Atomic because the runner's completion callback sets it while the test thread polls it.
  std::atomic<bool> finished{false};
};

// With the jitter factor at 0 the delays are exact powers of two and can be compared with
// EXPECT_EQ.
IMAPIdleConfiguration exactBackoff() {
  IMAPIdleConfiguration configuration;
  configuration.reconnectJitterFactor = 0;
  return configuration;
}

// A server that ends every IDLE at once, in whichever way, gets each re-entry only after the
// backoff, which doubles while it keeps doing so: the client never spins.
TEST(IMAPIdleRecovery, ServerEndingIdleAtOnceMakesEveryReentryWaitAGrowingBackoff) {
  for (IdleEnding ending : {IdleEnding::byeAtOnce, IdleEnding::taggedOKAtOnce, IdleEnding::refused}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Declared before the harness, so the server outlives it and is still there when the harness
    // disconnects.
    FakeIMAPServer server([ending](FakeIMAPServer::Session& s) { idleScript(s, ending); });
    RunnerHarness harness(server, exactBackoff());
    const bool armsCheckpoint = true;
    std::size_t timers = 0;
    // Round r uses timers 2r - 1 (the checkpoint) and 2r (the backoff). Five rounds use up 10, so
    // the sixth checkpoint is timer 11 and the sixth backoff is timer 12, which is timers + 2
    // after the loop.
    for (int round = 1; round <= 5; ++round) {
      if (armsCheckpoint) {
        // The renewal checkpoint is armed for a refused IDLE as well, so all three endings count
        // two timers a round.
        EXPECT_EQ(harness.clock->waitForTimer(++timers), 285.0);
      }
      const double backoff = harness.clock->waitForTimer(++timers);
      // The shift gives 1, 2, 4, 8 and 16 seconds for rounds 1 to 5.
      EXPECT_EQ(backoff, static_cast<double>(1 << (round - 1))) << "round " << round;
      // Asleep on the backoff: exactly one IDLE per round so far, and no time passed.
      EXPECT_EQ(countOf(server.received(), " IDLE\r\n"), static_cast<std::size_t>(round));
      if (ending == IdleEnding::byeAtOnce) {  // the BYE reaches the watcher before the reconnect
        auto bye = nextWithin(*harness.events);
        ASSERT_TRUE(bye && bye->is<IMAPServerEvent::Bye>());
        EXPECT_EQ(bye->get<IMAPServerEvent::Bye>()->text, "going away");
      }
      // Stops just short of the deadline: of a 16 s backoff, 15.84 s pass first and no new timer
      // may appear, then the last 0.16 s wake the runner for its next round.
      harness.clock->advance(backoff * 0.99);
      EXPECT_EQ(harness.clock->timerCount(), timers);
      harness.clock->advance(backoff * 0.01);
    }
    // Cancelled while asleep on the sixth backoff: the wait ends at once, without a reconnect.
    EXPECT_EQ(harness.clock->waitForTimer(timers + 2), 32.0);
    const int connections = server.connections();
    // The clock is not moved after this, so the runner can finish only because of the
    // cancellation, not because its 32 s ran out.
    harness.context->cancellation->cancel();
    waitUntil([&] { return harness.finished.load(); });
    EXPECT_EQ(server.connections(), connections);
  }
}

// Checkpoints: with the NOOP probe every 60 s and renewal every 285 s, the probe comes at 60,
// 120, 180 and 240 s and the renewal at 285 s; the events of IDLE and of the probe reach the
// watcher in order.
TEST(IMAPIdleCycle, NoopProbesAndRenewalComeOnTimeAndPassEventsOn) {
  FakeIMAPServer server([](FakeIMAPServer::Session& s) { idleScript(s, IdleEnding::staysUntilDone); });
  IMAPIdleConfiguration configuration;
  configuration.postIdleNoopEnabled = true;
  configuration.noopInterval = 60;
  // Without a pause between DONE and NOOP, the loop below can take timer i + 1 as checkpoint i.
  configuration.postIdleNoopDelay = 0;
  RunnerHarness harness(server, configuration);
  // Four probes use up 240 s of the 285 s window, which leaves 45 s until the renewal. The last 60
  // shows that the renewal started a fresh window.
  const std::vector<double> expected = {60, 60, 60, 60, 45, 60};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double delay = harness.clock->waitForTimer(i + 1);
    EXPECT_EQ(delay, expected[i]) << "checkpoint " << i;
    // Reading the 4 from IDLE before the clock moves, and the 5 from NOOP after it, proves the
    // order of events. The renewal at index 4 must deliver a 5 too, so it also sends a NOOP.
    auto during = nextWithin(*harness.events);
    ASSERT_TRUE(during && during->is<IMAPServerEvent::Exists>());
    EXPECT_EQ(during->get<IMAPServerEvent::Exists>()->count, 4);
    harness.clock->advance(delay);
    auto probed = nextWithin(*harness.events);
    ASSERT_TRUE(probed && probed->is<IMAPServerEvent::Exists>());
    EXPECT_EQ(probed->get<IMAPServerEvent::Exists>()->count, 5);
  }
  // The line break in front makes the search match whole DONE lines. There is one for each of the
  // six checkpoints, the renewal included.
  EXPECT_EQ(countOf(server.received(), "\r\nDONE\r\n"), expected.size());
  // Renewal leaves and re-enters IDLE on the same connection.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(harness.log->contains("Cycle 5: renewed IDLE window"));
}

TEST(IMAPIdleRecovery, BackoffDelaysFollowAttemptCapAndJitter) {
  IMAPIdleConfiguration configuration;
  // The source yields values from 0 to 2^53, which map in a straight line onto -j to +j, so 2^52
  // lands on zero jitter.
  const auto middle = [] { return std::uint64_t{1} << 52; };  // u = 0
  const auto low = [] { return std::uint64_t{0}; };           // u = -j
  const auto high = [] { return std::uint64_t{1} << 53; };    // u = +j
  struct Case {
    std::int64_t attempt;
    IdleRandomSource random;
    double expected;
  };
  // The delay doubles from 1 s and is capped at 120 s: attempt 7 gives 64, attempt 8 would give
  // 128 and gets 120. Jitter comes after the cap, so 120 * 1.2 = 144 may exceed it. Attempt 1000
  // must not overflow, and attempt 0 counts as the first.
  const std::vector<Case> cases = {
      {1, middle, 1},      {2, middle, 2}, {5, middle, 16}, {7, middle, 64}, {8, middle, 120},
      {1000, middle, 120}, {1, low, 0.8},  {1, high, 1.2},  {8, high, 144},  {0, middle, 1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(IMAPIdleRunner::reconnectBackoffDelay(c.attempt, configuration, c.random), c.expected)
        << "attempt " << c.attempt;
  }
  configuration.reconnectJitterFactor = 0;
  configuration.reconnectBaseDelay = 0;
  EXPECT_EQ(IMAPIdleRunner::reconnectBackoffDelay(3, configuration, high), 0);
}

TEST(IMAPIdleConfiguration, ValidationNamesTheFirstFailedCheck) {
  struct Case {
    std::function<void(IMAPIdleConfiguration&)> change;
    const char* message;
  };
  // Every ordered comparison with NaN is false, so a check written as "reject if <= 0" would let
  // it through; these cases pin down that it is refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {[](auto& c) { c.renewalInterval = 0; }, "IDLE renewalInterval must be greater than 0 seconds"},
      {[nan](auto& c) { c.renewalInterval = nan; }, "IDLE renewalInterval must be greater than 0 seconds"},
      {[](auto& c) { c.noopInterval = -1; }, "IDLE noopInterval must be greater than 0 seconds"},
      {[](auto& c) { c.postIdleNoopDelay = -0.1; }, "IDLE postIdleNoopDelay cannot be negative"},
      {[](auto& c) {
         c.postIdleNoopEnabled = true;
         // The post-IDLE delay is left at its default, which is longer than 0.4 s, so lowering the
         // interval is enough to break the rule.
         c.noopInterval = 0.4;
       },
       "IDLE postIdleNoopDelay must be <= noopInterval when NOOP probing is enabled"},
      {[](auto& c) { c.doneTimeout = 0; }, "IDLE doneTimeout must be greater than 0 seconds"},
      {[](auto& c) { c.reconnectBaseDelay = -1; }, "IDLE reconnectBaseDelay cannot be negative"},
      {[](auto& c) { c.reconnectMaxDelay = 0.5; }, "IDLE reconnectMaxDelay must be >= reconnectBaseDelay"},
      {[](auto& c) { c.reconnectJitterFactor = 1.5; }, "IDLE reconnectJitterFactor must be between 0 and 1"},
      {[nan](auto& c) { c.reconnectJitterFactor = nan; }, "IDLE reconnectJitterFactor must be between 0 and 1"},
      {[](auto& c) {
         // Two fields are wrong here, and the message must name renewalInterval, because it is
         // checked before doneTimeout.
         c.renewalInterval = 0;
         c.doneTimeout = 0;
       },
       "IDLE renewalInterval must be greater than 0 seconds"},
  };
  for (const auto& c : cases) {
    IMAPIdleConfiguration configuration;
    c.change(configuration);
    try {
      (void)configuration.validated();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const IMAPError& e) {
      EXPECT_EQ(e.kind(), IMAPError::Kind::invalidArgument);
      EXPECT_EQ(e.text(), c.message);
    }
  }
  EXPECT_EQ(IMAPIdleConfiguration::standard().validated(), IMAPIdleConfiguration{});
  // Zero is allowed for the delays and the jitter, and a maximum equal to the base passes; only
  // the intervals and the DONE timeout must be above zero.
  IMAPIdleConfiguration noWaits;
  noWaits.postIdleNoopEnabled = true;
  noWaits.postIdleNoopDelay = 0;
  noWaits.reconnectBaseDelay = 0;
  noWaits.reconnectMaxDelay = 0;
  noWaits.reconnectJitterFactor = 0;
  EXPECT_NO_THROW((void)noWaits.validated());
}

TEST(IMAPIdleCycle, SecondsAndTriggersPrintAsTheLogsShowThem) {
  // Whole numbers keep one decimal place, and 0.1 prints without binary rounding digits.
  EXPECT_EQ(IMAPIdleRunner::formatSeconds(300), "300.0");
  EXPECT_EQ(IMAPIdleRunner::formatSeconds(0.5), "0.5");
  EXPECT_EQ(IMAPIdleRunner::formatSeconds(1), "1.0");
  EXPECT_EQ(IMAPIdleRunner::formatSeconds(0.1), "0.1");
  EXPECT_EQ(rawValue(IdleCycleTrigger::noop), "noop");
  EXPECT_EQ(idleCycleTrigger("renewal"), IdleCycleTrigger::renewal);
  // Parsing is case-sensitive, and an unknown name gives an empty result, not an exception.
  EXPECT_EQ(idleCycleTrigger("Renewal"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::testing
