/*
 * Each add helper builds a record without an id, inserts it in a write of its own and returns it
 * with the id that insertRecord filled in, so callers can dereference the id at once. Accounts
 * come first, then mailboxes, then messages, since the later ones take the earlier ids. Do not
 * call these helpers inside another write on the same store, because nested transactions throw.
 */
#pragma once
// Small helpers for the settings-side store tests: an in-memory store with accounts, mailboxes
// and messages written straight through the record mapping.

#include <memory>
#include <string>

#include "core/store/app_database.hpp"

namespace quenvale::testing {

inline Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }

inline Account addAccount(AppDatabase& store, const std::string& email, const std::string& syncId = {},
                          bool isDemo = false, MailProvider provider = MailProvider::generic) {
  Account account = Account::make(std::nullopt, email, std::nullopt, email, "", "imap.example.org", 993,
                                  ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                  AuthType::password, provider, at(1'700'000'000), isDemo);
  // An empty argument leaves the field as Account::make set it, so an account without a sync id is
  // not given an empty string.
  if (!syncId.empty()) account.syncId = syncId;
  store.dbWriter().write([&](Database& db) { insertRecord(db, account); });
  return account;
}

inline Mailbox addMailbox(AppDatabase& store, std::int64_t accountId, const std::string& path,
                          std::optional<MailboxRole> role = std::nullopt) {
  Mailbox mailbox = Mailbox::make(std::nullopt, accountId, path, std::nullopt, "/", role);
  store.dbWriter().write([&](Database& db) { insertRecord(db, mailbox); });
  return mailbox;
}

/// A message with one location in `mailboxId`; returns the message (with its id).
inline Message addMessage(AppDatabase& store, std::int64_t accountId, std::int64_t mailboxId, const std::string& from,
                          std::vector<EmailAddress> to = {}, std::vector<EmailAddress> cc = {},
                          std::optional<std::string> body = std::nullopt) {
  // Subject and date are the same for each message, so a test that depends on date order cannot
  // get it from this helper.
  Message message = Message::make(std::nullopt, accountId, std::nullopt, "Subject", EmailAddress(from), std::move(to),
                                  std::move(cc), at(1'700'000'000), std::move(body), 100, false, false);
  store.dbWriter().write([&](Database& db) {
    // The message has to go in first: the location refers to message.id, which is empty until
    // insertRecord sets it.
    insertRecord(db, message);
    MessageLocation location =
        MessageLocation::make(std::nullopt, *message.id, mailboxId, std::nullopt, false, false, false, {});
    insertRecord(db, location);
  });
  return message;
}

}  // namespace quenvale::testing
