#pragma once
// The state object's service interfaces (services.hpp) over the real core services. The
// callbacks that the services take come from the model: SyncEngine's change callback is
// AppModel::syncChangeCallback(), AccountSync's is AppModel::accountListChangeCallback().

#include <memory>

#include "app/model/start/factory.hpp"
#include "app/model/services.hpp"
#include "core/accounts/account_sync.hpp"
#include "core/mailrules/server_actions.hpp"
#include "core/store/app_database.hpp"
#include "core/sync/sync_engine.hpp"

namespace kestovar {

class EngineSyncService final : public SyncService {
 public:
  /// `queue` is the queue of server actions the engine replays (may be null: nothing to replay).
  EngineSyncService(std::shared_ptr<quenvale::SyncEngine> engine, std::shared_ptr<quenvale::ServerActionQueue> queue,
                    std::shared_ptr<quenvale::AppDatabase> db);
  asio::awaitable<void> sync(quenvale::Account account) override;
  asio::awaitable<std::vector<quenvale::AccountIssue>> syncAll() override;
  asio::awaitable<void> forget(std::int64_t accountId) override;
  asio::awaitable<std::int64_t> replayQueue() override;
  asio::awaitable<void> setContactAddressProvider(std::function<std::set<std::string>()> provider) override;
  asio::awaitable<void> setNewMailHandler(
      std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)> handler) override;

  const std::shared_ptr<quenvale::SyncEngine>& engine() const { return engine_; }

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
  std::shared_ptr<quenvale::ServerActionQueue> queue_;
  std::shared_ptr<quenvale::AppDatabase> db_;
};

class CloudAccountList final : public AccountListService {
 public:
  explicit CloudAccountList(std::shared_ptr<quenvale::AccountSync> sync) : sync_(std::move(sync)) {}
  asio::awaitable<void> start() override { return sync_->start(); }
  asio::awaitable<void> fetchNow() override { return sync_->fetchNow(); }
  asio::awaitable<void> accountSaved(std::string syncId) override { return sync_->accountSaved(std::move(syncId)); }
  asio::awaitable<void> accountDeleted(std::string syncId) override { return sync_->accountDeleted(std::move(syncId)); }
  asio::awaitable<void> filtersSaved(std::string key) override { return sync_->filtersSaved(std::move(key)); }

 private:
  std::shared_ptr<quenvale::AccountSync> sync_;
};

/// The demo data (SampleData::build) and the screenshot data (ScreenshotData::build at 09:41:00
/// of the launch's day in the user's calendar), as the factory writes them.
StoreSeeders standardStoreSeeders();

}  // namespace kestovar
