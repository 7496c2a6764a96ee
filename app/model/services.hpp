#pragma once
// What the state object uses of the services that run away from the main thread, as small
// interfaces: each operation is a coroutine that runs on the service's own strand or thread and
// completes back on the caller's executor. The application hands in adapters over the real
// services (service_adapters.hpp); tests hand in fakes.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/model/account.hpp"
#include "core/sync/account_issue.hpp"
#include "core/sync/sync_errors.hpp"

namespace kestovar {

/// The sync engine, as far as the state object drives it.
class SyncService {
 public:
  virtual ~SyncService() = default;
  /// One pass of the account; throws its failure.
  virtual asio::awaitable<void> sync(quenvale::Account account) = 0;
  /// Passes every real account (after replaying the queued server actions); the issues of the
  /// accounts whose pass failed (empty when all went well). Never throws.
  virtual asio::awaitable<std::vector<quenvale::AccountIssue>> syncAll() = 0;
  /// Stops the account's IDLE task and drops its session.
  virtual asio::awaitable<void> forget(std::int64_t accountId) = 0;
  /// Replays the queued server actions; returns how many are still queued.
  virtual asio::awaitable<std::int64_t> replayQueue() = 0;
  /// The handler of newly arrived mail, called on the engine's executor; empty removes it.
  virtual asio::awaitable<void> setNewMailHandler(
      std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)> handler) = 0;
  /// The provider of the known contact addresses, called on the engine's executor.
  virtual asio::awaitable<void> setContactAddressProvider(std::function<std::set<std::string>()> provider) = 0;
};

/// The cloud sync of the account list.
class AccountListService {
 public:
  virtual ~AccountListService() = default;
  virtual asio::awaitable<void> start() = 0;
  virtual asio::awaitable<void> fetchNow() = 0;
  virtual asio::awaitable<void> accountSaved(std::string syncId) = 0;
  virtual asio::awaitable<void> accountDeleted(std::string syncId) = 0;
  /// A filter setting was saved ("rules", "junk", "blocked", "learned"): upload it.
  virtual asio::awaitable<void> filtersSaved(std::string /*key*/) { co_return; }
};

/// The contact book as the sync engine's contact-address provider reads it. Called off the main
/// thread.
class ContactAddressSource {
 public:
  virtual ~ContactAddressSource() = default;
  virtual bool isAuthorized() const = 0;
  /// The e-mail values of every card; throws when the book cannot be read.
  virtual std::vector<std::vector<std::string>> cardEmails() const = 0;
};

}  // namespace kestovar
