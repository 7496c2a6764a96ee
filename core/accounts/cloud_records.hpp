#pragma once
// The records of the account-list sync: one "MailAccount" record per real account (named by its
// syncId) and one "MailFilters" record per synced settings group (named "filters." + key), all in
// the zone "Kestovar". Passwords, tokens, mailboxes and messages are never part of a record.

#include <optional>

#include "core/accounts/cloud_engine.hpp"
#include "core/model/account.hpp"
#include "core/store/app_database.hpp"

namespace quenvale::cloudrecords {

inline constexpr const char* zoneName = "Kestovar";
inline constexpr const char* accountType = "MailAccount";
inline constexpr const char* filtersType = "MailFilters";
inline constexpr const char* filtersPrefix = "filters.";

inline cloud::RecordID recordID(std::string name) { return {zoneName, std::move(name)}; }

/// The record to upload for a record ID, or nothing (no such account, a demo account, a settings
/// group without content). Throws StoreError when a read fails.
std::optional<cloud::Record> record(const AppDatabase& db, const cloud::RecordID& id);

/// Applies a downloaded "MailAccount" record in one write transaction: updates the account with
/// its syncId, or creates one (removing the demo accounts) unless a real account for the same
/// address and IMAP host exists under another syncId. Returns the account when it was created.
/// A record without text in "email", "imapHost" or "smtpHost" is ignored. Throws StoreError.
std::optional<Account> applyAccountRecord(const AppDatabase& db, const cloud::Record& record, Date now);

/// The account whose syncId is `syncId`, in the caller's transaction.
std::optional<Account> accountWithSyncId(Database& db, std::string_view syncId);

}  // namespace quenvale::cloudrecords
