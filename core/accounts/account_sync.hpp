#pragma once
// AccountSync: keeps the account list and six settings groups the same on all machines of the
// user through a record engine (cloud_engine.hpp). It marks records for upload after local
// changes, builds them when the engine asks, applies downloaded records to the store, and keeps
// the bookkeeping of what was uploaded (each row's archived system fields, the engine's state).
//
// An actor: every operation runs on the object's strand; while one awaits the engine or the
// change callback, others may run. Nothing throws to the caller; failures are logged or dropped.
//
// Beyond the plain protocol, four safeguards:
// - marks made before start() are kept and handed to the engine when it starts;
// - an account deleted here is not brought back by a downloaded version of its record that is
//   not newer than the deletion (the deletion is remembered in syncState);
// - a downloaded record that moves an account's servers, or lowers a connection's security, waits
//   for the user's confirmation before the stored credentials follow it;
// - log lines name records by kind and count only; addresses stay private.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/accounts/cloud_engine.hpp"
#include "core/accounts/cloud_records.hpp"
#include "core/accounts/oauth.hpp"
#include "core/model/account.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

class AccountSync final : public cloud::EngineDelegate, public std::enable_shared_from_this<AccountSync> {
 public:
  /// Awaited after a batch of downloaded changes was applied, with the accounts it created.
  using OnChange = std::function<asio::awaitable<void>(std::vector<Account>)>;

  static constexpr const char* containerIdentifier = "iCloud.com.brennacott.kestovar";
  static constexpr const char* stateKey = "accounts.production";
  /// Where the deletions made on this machine are remembered (syncId to time).
  static constexpr const char* deletionsKey = "accounts.deletions";
  static const std::vector<std::string> syncedFilterKeys;

  static std::shared_ptr<AccountSync> make(asio::any_io_executor executor, std::shared_ptr<AppDatabase> db,
                                           OnChange onChange, cloud::EngineFactory engineFactory,
                                           NowFunction now = systemNow);

  /// Creates and starts the engine; does nothing when one exists.
  asio::awaitable<void> start();
  /// Asks the engine to send and fetch now (the check loop's first step).
  asio::awaitable<void> fetchNow();
  /// Drops the engine and the bookkeeping, starts again and fetches.
  asio::awaitable<void> restartFromScratch();
  asio::awaitable<void> accountSaved(std::string syncId);
  asio::awaitable<void> accountDeleted(std::string syncId);
  asio::awaitable<void> filtersSaved(std::string key);

  /// Downloaded connection settings that wait for the user (see cloudrecords::applyAccountRecord):
  /// the application asks about each before the account's credentials may go to the new servers.
  asio::awaitable<std::vector<cloudrecords::PendingConnectionChange>> pendingConnectionChanges();
  /// The user confirmed: the account takes the proposed settings. Gives the updated account, or
  /// nothing when no change was pending for `syncId`.
  asio::awaitable<std::optional<Account>> confirmConnectionChange(std::string syncId);
  /// The user declined: the account keeps its settings and the proposal is forgotten.
  asio::awaitable<void> declineConnectionChange(std::string syncId);

  // The engine's delegate.
  asio::awaitable<void> handleEvent(const cloud::Event& event, cloud::Engine& engine) override;
  asio::awaitable<std::optional<cloud::RecordZoneChangeBatch>> nextRecordZoneChangeBatch(
      cloud::Engine& engine) override;

  /// The engine, when started (tests drive it).
  std::shared_ptr<cloud::Engine> engine() const { return engine_; }

 private:
  AccountSync(asio::any_io_executor executor, std::shared_ptr<AppDatabase> db, OnChange onChange,
              cloud::EngineFactory engineFactory, NowFunction now);

  void startEngine();
  void queueEverything();
  void resetSyncBookkeeping();
  void mark(cloud::PendingRecordZoneChange change);
  asio::awaitable<void> fetched(const cloud::FetchedRecordZoneChanges& changes, cloud::Engine& engine);
  void sent(const cloud::SentRecordZoneChanges& changes, cloud::Engine& engine);
  void storeSystemFields(const std::string& recordName, const std::optional<Blob>& systemFields);
  std::map<std::string, std::int64_t> deletions();
  void saveDeletions(const std::map<std::string, std::int64_t>& deletions);

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<AppDatabase> db_;
  OnChange onChange_;
  cloud::EngineFactory engineFactory_;
  NowFunction now_;
  std::shared_ptr<cloud::Engine> engine_;
  std::vector<cloud::PendingRecordZoneChange> early_;
};

}  // namespace quenvale
