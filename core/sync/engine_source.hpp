#pragma once
// What every on-demand fetch of the sync engine begins with: where a stored message is fetched
// from (its account, mailbox and UID) and the account's session.
//
// The engine's operations of this folder (bodies, attachments, backfill, folders, mbox export,
// IDLE) are written against a host: the engine itself, or a test's stand-in. A host offers
//   AppDatabase& database();
//   std::shared_ptr<Session> session(const Account&);   // throws SyncError::missingAccount
//   asio::awaitable<void> changed();                     // the engine's change callback
// and, for attachment downloads, std::set<std::filesystem::path>& activePartials(); for the
// backfill, asio::any_io_executor blockingExecutor() (store writes run there) and
// std::shared_ptr<engine_backfill::Ahead>& backfillAhead(const Account&) (the batch being fetched
// ahead for the account).

#include <cstdint>
#include <memory>
#include <optional>

#include "core/model/account.hpp"
#include "core/store/app_database.hpp"
#include "mailproto/types/message_identifier.hpp"

namespace quenvale {

/// A stored message's place on the server and the session to reach it.
template <class Session>
struct SessionSource {
  MessageSource source;
  Account account;
  std::shared_ptr<Session> session;
  tarnwick::UID uid;
};

/// The source steps: the message's preferred location with a UID, its account, the account's
/// session. Nothing when the message, a location with a UID or the account is missing, and also
/// for a stored UID that no server message can have (outside 1 to 4294967295). The session's
/// error propagates.
template <class Host>
auto sessionSource(Host& host, std::int64_t messageId)
    -> std::optional<SessionSource<typename decltype(host.session(std::declval<const Account&>()))::element_type>> {
  using Session = typename decltype(host.session(std::declval<const Account&>()))::element_type;
  AppDatabase& db = host.database();
  auto source = db.dbWriter().read([&](Database& d) { return AppDatabase::sourceLocation(d, messageId); });
  if (!source) return std::nullopt;
  auto account = db.account(source->accountId);
  if (!account) return std::nullopt;
  if (source->uid < 1 || source->uid > 4294967295LL) return std::nullopt;
  std::shared_ptr<Session> session = host.session(*account);
  return SessionSource<Session>{*source, *account, std::move(session), tarnwick::UID::fromInteger(source->uid)};
}

}  // namespace quenvale
