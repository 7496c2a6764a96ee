#pragma once
// The records of the account-list sync: one "MailAccount" record per real account (named by its
// syncId) and one "MailFilters" record per synced settings group (named "filters." + key), all in
// the zone "Kestovar". Passwords, tokens, mailboxes and messages are never part of a record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/cloud_engine.hpp"
#include "core/model/account.hpp"
#include "core/store/app_database.hpp"

namespace quenvale::cloudrecords {

inline constexpr const char* zoneName = "Kestovar";
inline constexpr const char* accountType = "MailAccount";
inline constexpr const char* filtersType = "MailFilters";
inline constexpr const char* filtersPrefix = "filters.";

inline cloud::RecordID recordID(std::string name) { return {zoneName, std::move(name)}; }

/// Where an account's stored credentials go: the password is kept under the user name and the IMAP
/// host, and the IMAP and SMTP connections both send it.
struct ConnectionSettings {
  std::string imapHost;
  std::int64_t imapPort = 0;
  ConnectionSecurity imapSecurity = ConnectionSecurity::tls;
  std::string smtpHost;
  std::int64_t smtpPort = 0;
  ConnectionSecurity smtpSecurity = ConnectionSecurity::tls;

  static ConnectionSettings of(const Account& account);
  void applyTo(Account& account) const;
  bool operator==(const ConnectionSettings&) const = default;
};

/// Whether the stored credentials may follow a move from `from` to `to` only once the user has
/// confirmed it: a host (compared without regard to case) or a port changes, or a connection's
/// security is lowered (TLS, then STARTTLS, then none).
bool needsConfirmation(const ConnectionSettings& from, const ConnectionSettings& to);

/// Connection settings that a downloaded record proposed for an account and that wait for the
/// user's confirmation; until then the account keeps the settings it had.
struct PendingConnectionChange {
  std::string syncId;
  ConnectionSettings proposed;
  bool operator==(const PendingConnectionChange&) const = default;
};

/// Where the pending changes are kept (a JSON object by syncId, in table syncState).
inline constexpr const char* pendingConnectionsKey = "accounts.pendingConnections";

/// The pending changes of existing accounts, in syncId order. Throws StoreError.
std::vector<PendingConnectionChange> pendingConnectionChanges(const AppDatabase& db);
/// Gives the account with `syncId` the settings its pending change proposed and forgets the change,
/// in one write transaction; returns the updated account, or nothing when there was no pending
/// change or no account. Throws StoreError.
std::optional<Account> confirmConnectionChange(const AppDatabase& db, std::string_view syncId);
/// Forgets the pending change of `syncId`; the account keeps its settings. Throws StoreError.
void declineConnectionChange(const AppDatabase& db, std::string_view syncId);

/// The record to upload for a record ID, or nothing (no such account, a demo account, a settings
/// group without content). Throws StoreError when a read fails.
std::optional<cloud::Record> record(const AppDatabase& db, const cloud::RecordID& id);

/// Applies a downloaded "MailAccount" record in one write transaction: updates the account with
/// its syncId, or creates one (removing the demo accounts) unless a real account for the same
/// address and IMAP host exists under another syncId. Returns the account when it was created.
/// A record without text in "email", "imapHost" or "smtpHost" is ignored. Throws StoreError.
///
/// A record never moves stored credentials on its own: when its connection settings need
/// confirmation (see needsConfirmation) against those of the account it updates, or of the
/// account whose credentials a new account would use (the same user name and IMAP host), the
/// account keeps (or takes) those settings and the record's wait as a PendingConnectionChange.
/// A record whose settings need no confirmation replaces any change still pending.
std::optional<Account> applyAccountRecord(const AppDatabase& db, const cloud::Record& record, Date now);

/// The account whose syncId is `syncId`, in the caller's transaction.
std::optional<Account> accountWithSyncId(Database& db, std::string_view syncId);

}  // namespace quenvale::cloudrecords
