#pragma once
// The engine as the host of the operations in engine_*.hpp: its store, its account sessions, its
// change report and its set of partial attachment files.

#include "core/sync/sync_engine.hpp"

namespace quenvale {

struct SyncEngine::OperationsHost {
  SyncEngine& engine;

  AppDatabase& database() { return *engine.db; }
  std::shared_ptr<Session> session(const Account& account) { return engine.session(account); }
  /// The session that pulls `mailbox`: the account's own for the inbox, the folders' one (when
  /// the pass opened it) for the others, so that work on them leaves the inbox selected on the
  /// account's connection for the next pass.
  std::shared_ptr<Session> sessionFor(const Account& account, const Mailbox& mailbox) {
    if (mailbox.role != MailboxRole::inbox && account.id && !engine.folderConnectionRefused.contains(*account.id))
      if (auto found = engine.folderSessions.find(*account.id); found != engine.folderSessions.end() && found->second)
        return found->second;
    return engine.session(account);
  }
  asio::awaitable<void> changed() { return engine.notifyChange(); }
  std::set<std::filesystem::path>& activePartials() { return engine.activePartials; }
  asio::any_io_executor blockingExecutor() { return engine.environment_.blockingExecutor; }
  std::shared_ptr<engine_backfill::Ahead>& backfillAhead(const Account& account) {
    return engine.backfillAhead[account.id.value_or(0)];
  }
};

}  // namespace quenvale
