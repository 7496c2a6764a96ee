/*
 * Checks with a real server that a message added by a second client reaches the first client's
 * store through the IDLE watch. The event loop runs on a thread of its own while the test thread
 * polls for results. The order matters: the inbox is pulled first, then the watch starts, and the
 * message is appended only once the IDLE connection stands.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <thread>

#include "core/sync/engine_idle_session.hpp"
#include "core/sync/tests/dovecot_host.hpp"

namespace quenvale {
namespace idle_dovecot_test {

using std::chrono::steady_clock;
using sync_testing::DovecotHost;
using sync_testing::uniqueName;

/// Waits up to `limit` for `condition`, looking every 20 ms; true when it came true.
template <class Condition>
bool eventually(std::chrono::milliseconds limit, Condition condition) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, so that a condition that came true during the final sleep still counts.
  return condition();
}

TEST(SyncIdleDovecotTest, MailAppendedByAnotherClientIsStoredWithinThreeSeconds) {
  auto host = std::make_shared<DovecotHost>(97);
  host->inboxId = host->storedMailbox("INBOX", MailboxRole::inbox);
  host->pullHeaders("INBOX", host->inboxId);
  const int pullsBefore = host->inboxPulls;

  // Keeps `run` from returning while the loop has nothing to do; `restart` is needed before an
  // `io_context` that has already run out of work can run again.
  auto work = asio::make_work_guard(host->io);
  host->io.restart();
  const IdleTask task = startIdleTask(std::weak_ptr<DovecotHost>(host), host->account, host->io.get_executor(),
                                      std::make_shared<SteadyIdleClock>());
  std::thread loop([&] { host->io.run(); });
  // The watch is running once the server object holds its IDLE connection.
  const bool watching = eventually(std::chrono::seconds(10), [&] {
    auto server = host->imap->currentServer();
    return server && server->idleConnectionCount() > 0;
  });
  EXPECT_TRUE(watching);

  // Built with the same number as the first host, so its append lands in the watched inbox.
  DovecotHost other(97);
  const std::string subject = uniqueName("idle");
  other.append("INBOX", sync_testing::message(subject));
  const auto appended = steady_clock::now();
  const auto stored = [&] {
    return host->db->dbWriter().read([&](Database& d) {
      return d.fetchInt64("SELECT COUNT(*) FROM message WHERE subject = ?", {subject}).value_or(0) == 1;
    });
  };
  EXPECT_TRUE(eventually(std::chrono::seconds(3), stored));
  EXPECT_LT(steady_clock::now() - appended, std::chrono::seconds(3));
  EXPECT_GT(host->inboxPulls, pullsBefore);

  // Posted so that the cancellation happens on the thread that runs the loop, not on this one.
  asio::post(host->io, [task] { task.cancel(); });
  work.reset();
  loop.join();  // the task ended: nothing keeps the loop running
}

}  // namespace idle_dovecot_test
}  // namespace quenvale
