// The engine's IDLE tasks against the test Dovecot: after a pass the account's inbox is watched,
// and mail appended by another client reaches the store through the engine's own IDLE pull;
// stopping IDLE, forgetting the account and releasing the engine each end the IDLE connection;
// the inbox pull of an IDLE report stays out of a running pass.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sync/tests/engine_support.hpp"
#include "mailproto/imapcmd/message_commands.hpp"

namespace quenvale {
namespace engine_idle_dovecot_test {

using namespace engine_testing;
using std::chrono::steady_clock;

// Pool users test100 to test104 belong to these tests.
constexpr int appendUser = 99;
constexpr int stopUser = 100;
constexpr int releaseUser = 101;
constexpr int passUser = 102;

/// Waits up to `limit` for `condition`, looking every 10 ms; true when it came true.
template <class Condition>
bool idleEventually(std::chrono::milliseconds limit, Condition condition) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

/// How many IDLE commands the engine's connections have sent (the IDLE connection's too).
std::size_t idleCommands(Harness& harness) {
  std::size_t count = 0;
  for (const std::string& line : harness.commands->lines())
    if (line.find(" IDLE") != std::string::npos) ++count;
  return count;
}

/// The server object of the account's session, taken while nothing else runs on the loop.
std::shared_ptr<tarnwick::IMAPServer> serverOf(Harness& harness, const Account& account) {
  return harness.engine->session(account)->currentServer();
}

TEST(SyncEngineIdle, MailAppendedByAnotherClientIsStoredWithinThreeSeconds) {
  Harness harness(AppDatabase::inMemory(), {}, std::make_shared<SteadyIdleClock>());
  Maildir(appendUser).deliver("", 1);
  const Account account = harness.addAccount(appendUser, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  const auto server = serverOf(harness, account);
  ASSERT_TRUE(server);

  asio::io_context otherIo;
  SecondClient other(otherIo, appendUser);
  LoopThread loop(harness);
  // Watching once the IDLE command went out on the IDLE connection.
  ASSERT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return idleCommands(harness) > 0; }));
  EXPECT_EQ(server->idleConnectionCount(), 1u);
  const int changesBefore = harness.changes;

  // Three messages one after another, each waited for: every one is in the store within three
  // seconds of its APPEND, through the IDLE pull alone (no pass is asked for).
  for (int n = 0; n < 3; ++n) {
    const std::string subject = "idle-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    other.appendToInbox(subject);
    const auto appended = steady_clock::now();
    EXPECT_TRUE(idleEventually(std::chrono::seconds(3), [&] { return storedOnce(*harness.db, subject); })) << subject;
    EXPECT_LT(steady_clock::now() - appended, std::chrono::seconds(3)) << subject;
  }
  EXPECT_GT(harness.changes, changesBefore);
  EXPECT_EQ(server->idleConnectionCount(), 1u);
}

TEST(SyncEngineIdle, StoppingIdleEndsItsConnectionAndTheNextPassStartsItAgain) {
  Harness harness(AppDatabase::inMemory(), {}, std::make_shared<SteadyIdleClock>());
  Maildir(stopUser).deliver("", 1);
  const Account account = harness.addAccount(stopUser, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  const auto server = serverOf(harness, account);
  ASSERT_TRUE(server);

  LoopThread loop(harness);
  ASSERT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return server->idleConnectionCount() == 1; }));
  // A second start and another pass keep the running task: one stop ends the only connection.
  loop.call(harness.engine->startIdle(account));
  loop.call(harness.engine->sync(account));
  loop.call(harness.engine->stopIdle(*account.id));
  EXPECT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return server->idleConnectionCount() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server->idleConnectionCount(), 0u) << "a second task watches the inbox";

  // Stopping an account without a task changes nothing; the next pass starts a new task.
  loop.call(harness.engine->stopIdle(*account.id));
  loop.call(harness.engine->sync(account));
  EXPECT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return server->idleConnectionCount() == 1; }));

  // Forgetting the account ends it too (and closes the session).
  loop.call(harness.engine->forget(*account.id));
  EXPECT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return server->idleConnectionCount() == 0; }));
}

TEST(SyncEngineIdle, AReleasedEngineEndsItsIdleTasks) {
  Harness harness(AppDatabase::inMemory(), {}, std::make_shared<SteadyIdleClock>());
  Maildir(releaseUser).deliver("", 1);
  const Account account = harness.addAccount(releaseUser, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  const auto server = serverOf(harness, account);
  ASSERT_TRUE(server);
  std::weak_ptr<SyncEngine> released = harness.engine;

  LoopThread loop(harness);
  ASSERT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return server->idleConnectionCount() == 1; }));
  // The engine's last owner lets go: the tasks, which hold it only weakly, do not keep it.
  auto dropping = [&harness]() -> asio::awaitable<void> {
    harness.engine.reset();
    co_return;
  };
  loop.call(asio::co_spawn(harness.io, dropping, asio::use_awaitable));
  EXPECT_TRUE(released.expired());
  EXPECT_TRUE(idleEventually(std::chrono::seconds(10), [&] { return server->idleConnectionCount() == 0; }));
}

TEST(SyncEngineIdle, TheInboxPullOfAReportStaysOutOfARunningPass) {
  Harness harness;
  Maildir maildir(passUser);
  maildir.deliver("", 1);
  const Account account = harness.addAccount(passUser, Extensions::condstoreOnly);

  // Before the first pass there is no stored inbox: nothing to pull.
  run(harness.io, harness.engine->syncInbox(account));
  EXPECT_EQ(harness.changes, 0);
  Account unsaved = account;
  unsaved.id.reset();
  run(harness.io, harness.engine->syncInbox(unsaved));
  EXPECT_EQ(harness.changes, 0);

  run(harness.io, harness.engine->sync(account));
  const int onePass = harness.changes;

  // New mail: the pull alone brings it, with one change report.
  maildir.deliver("", 2);
  harness.changes = 0;
  run(harness.io, harness.engine->syncInbox(account));
  EXPECT_EQ(harness.changes, 1);
  EXPECT_TRUE(storedOnce(*harness.db, "Message 2"));

  // Asked for while a pass runs, it returns at once: only the pass reports.
  maildir.deliver("", 3);
  harness.changes = 0;
  auto guard = asio::make_work_guard(harness.io);
  int done = 0;
  auto finish = [&done](std::exception_ptr error) {
    EXPECT_FALSE(error);
    ++done;
  };
  asio::co_spawn(harness.io, harness.engine->sync(account), finish);
  asio::co_spawn(harness.io, harness.engine->syncInbox(account), finish);
  harness.io.restart();
  while (done < 2) harness.io.run_one();
  EXPECT_EQ(harness.changes, onePass);
  EXPECT_TRUE(storedOnce(*harness.db, "Message 3"));
}

}  // namespace engine_idle_dovecot_test
}  // namespace quenvale
