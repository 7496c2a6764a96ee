// The engine's IDLE tasks: one per account after its first successful pass, each watching the
// account's inbox and pulling it one second after the last change the server reported (see
// engine_idle_session.hpp for the task itself).
//
// The tasks run on the engine's strand but hold the engine only through IdleHost, and that only
// weakly: a task never keeps the engine alive, and once the engine is gone the task ends at its
// next look. The engine's destructor cancels the tasks still running, so their IDLE sessions end
// too.

#include <asio/post.hpp>

#include <stdexcept>
#include <vector>

#include "core/store/mailbox_for_role.hpp"
#include "core/sync/engine_idle_session.hpp"
#include "core/sync/pull_server_step.hpp"
#include "core/sync/sync_engine.hpp"

namespace quenvale {

struct SyncEngine::IdleHost {
  std::weak_ptr<SyncEngine> engine;
  std::shared_ptr<AppDatabase> db;

  AppDatabase& database() { return *db; }
  std::shared_ptr<Session> session(const Account& account) {
    const std::shared_ptr<SyncEngine> held = engine.lock();
    if (!held) throw std::logic_error("The sync engine has ended");
    return held->session(account);
  }
  asio::awaitable<void> syncInbox(const Account& account) {
    const std::shared_ptr<SyncEngine> held = engine.lock();
    if (!held) co_return;
    co_await held->syncInbox(account);
  }
};

SyncEngine::~SyncEngine() {
  if (idleTasks.empty()) return;
  std::vector<IdleTask> tasks;
  for (const auto& [id, task] : idleTasks) tasks.push_back(task);
  // A task's cancellation is emitted where the task runs.
  asio::post(strand_, [tasks] {
    for (const IdleTask& task : tasks) task.cancel();
  });
}

asio::awaitable<void> SyncEngine::startIdle(Account account) {
  auto self = shared_from_this();
  auto body = [self, account]() -> asio::awaitable<void> {
    self->startIdleOnEngine(account);
    co_return;
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::stopIdle(std::int64_t accountId) {
  auto self = shared_from_this();
  auto body = [self, accountId]() -> asio::awaitable<void> {
    self->stopIdleOnEngine(accountId);
    co_return;
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::syncInbox(Account account) {
  auto self = shared_from_this();
  auto body = [self, account]() -> asio::awaitable<void> { co_await self->syncInboxOnEngine(account); };
  co_await onEngine<void>(std::move(body));
}

void SyncEngine::startIdleOnEngine(const Account& account) {
  if (!account.id || idleTasks.contains(*account.id)) return;
  if (!idleHost_) idleHost_ = std::make_shared<IdleHost>(IdleHost{weak_from_this(), db});
  idleTasks.emplace(*account.id, startIdleTask(std::weak_ptr<IdleHost>(idleHost_), account,
                                               asio::any_io_executor(strand_), environment_.idleClock));
}

std::optional<IdleTask> SyncEngine::stopIdleOnEngine(std::int64_t accountId) {
  const auto found = idleTasks.find(accountId);
  if (found == idleTasks.end()) return std::nullopt;
  IdleTask stopped = found->second;
  idleTasks.erase(found);
  stopped.cancel();
  return stopped;
}

asio::awaitable<void> SyncEngine::syncInboxOnEngine(Account account) {
  if (!account.id) co_return;
  const std::int64_t id = *account.id;
  if (syncing.contains(id)) co_return;
  const std::optional<Mailbox> inbox =
      db->dbWriter().read([id](Database& reader) { return mailboxForRole(reader, MailboxRole::inbox, id); });
  if (!inbox) co_return;
  const PassMark running(syncing, id);
  co_await waitForMailboxPull(id);
  std::shared_ptr<Session> accountSession = session(account);
  auto asking = [](tarnwick::IMAPServer& server) { return mailbox_pull::calls::capabilities(server); };
  const ServerCapabilities capabilities = co_await accountSession->withServer(true, std::move(asking));
  co_await pullOnEngine(*inbox, accountSession, id, capabilities);
  co_await notifyChange();
}

}  // namespace quenvale
