#pragma once
// QueueReplay: carries the queued server actions (table pendingOp) out on the mail servers, in
// the order they were queued, through the server-side actions of the sync engine.
//
// Each row ends done (deleted), waiting (kept for a later replay, its attempts one higher) or
// dropped (deleted, its local-only effects undone, its account synced again from the server).
// Rows wait on passing failures (no network, server down, no password in the secret store) and
// are dropped on any other failure, and always on a move whose outcome on the server is unknown.
// Which is which is decided by the failure's type and kind, never by its text.
//
// Order holds per account: a waiting row holds back the later rows of its own account only, so
// one account that cannot be reached never holds back the others. An account whose row waited is
// not tried again before its back-off ends (30 seconds, doubling per failure in a row, at most
// 30 minutes; measured on the injected clock), so a server that stays down is not asked on every
// pass. Rows whose payload does not decode are set aside by the store with a log line: they never
// stop the others and do not count as queued.
//
// The replay is an actor: it runs on its own strand, at most one replay at a time; a call made
// while one runs returns the number of queued rows at once.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/mailrules/server_actions.hpp"
#include "core/model/account.hpp"
#include "core/offline/server_action_runner.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

class QueueReplay : public ServerActionQueue, public std::enable_shared_from_this<QueueReplay> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Environment {
    std::shared_ptr<AppDatabase> db;
    /// The server-side actions (the sync engine's).
    std::shared_ptr<ServerActionRunner> runner;
    /// One sync pass of an account that had a row dropped; its failure is ignored.
    std::function<asio::awaitable<void>(Account)> sync;
    /// Tells the application to reload; called once at the end of every replay that ran.
    std::function<asio::awaitable<void>()> onChange;
    /// The time of the back-off; the system clock when empty.
    Clock now;
  };

  static constexpr std::chrono::seconds firstBackoff{30};
  static constexpr std::chrono::seconds longestBackoff{30 * 60};

  static std::shared_ptr<QueueReplay> make(asio::any_io_executor executor, Environment environment);

  /// Replays the queue; returns the number of rows still queued. Never fails.
  asio::awaitable<std::int64_t> replay();

  /// Whether a failure is a passing one (the row waits) or not (the row is dropped).
  static bool isTransient(std::exception_ptr failure);

  // The queue the rules on arriving mail and the application's message operations hand their
  // server actions to.
  void enqueue(const ServerAction& action, const std::vector<ServerLocation>& locations) override;
  asio::awaitable<void> drainQueue() override;

  /// The same action written with the queue's own action type.
  static PendingAction pendingAction(const ServerAction& action);

 private:
  QueueReplay(asio::any_io_executor executor, Environment environment);

  struct Backoff {
    int failures = 0;
    std::chrono::system_clock::time_point until;
  };

  std::chrono::system_clock::time_point now() const;
  asio::awaitable<void> run(const PendingOp& op);
  std::int64_t queuedCount() const;

  asio::strand<asio::any_io_executor> strand_;
  Environment environment_;
  bool isDraining_ = false;
  std::map<std::int64_t, Backoff> backoff_;  ///< by account id
};

}  // namespace quenvale
