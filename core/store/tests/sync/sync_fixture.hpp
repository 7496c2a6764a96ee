/*
 * Gives the sync tests a store that starts empty, and default values for accounts, headers and
 * attachments, so that a test spells out just what it is about. SyncStore writes accounts and
 * mailboxes and hands back their stored ids; a mailbox needs an account id first. Headers are
 * saved through the arrow operator, which reaches the AppDatabase itself. The reading methods go
 * through the same writer as the writes, so they see what the last write left.
 */
#pragma once
// An in-memory store with accounts and mailboxes for the sync-side tests, and builders of the
// values the sync engine hands over.

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/store/app_database.hpp"

namespace quenvale::testing {

inline Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }

inline Account makeAccount(const std::string& email, MailProvider provider = MailProvider::generic, bool isDemo = false,
                           const std::string& imapHost = "imap.example.org") {
  return Account::make(std::nullopt, email, std::nullopt, email, "", imapHost, 993, ConnectionSecurity::tls,
                       "smtp.example.org", 465, ConnectionSecurity::tls, AuthType::password, provider,
                       at(1'700'000'000), isDemo);
}

/// Every row `sql` gives, each as one line of its values ("'text'", numbers, NULL), sorted: two
/// stores that must hold the same rows compare equal whatever order they were written in.
inline std::vector<std::string> sortedRows(Database& db, const std::string& sql) {
  // A row of the text a, the number 1 and NULL becomes 'a'|1|NULL|. The quotes keep the text 1
  // apart from the number 1. Blobs show as <blob> whatever they hold, so a difference inside one
  // goes unseen. Duplicate rows stay, so the number of copies counts too.
  std::vector<std::string> rows;
  db.forEach(sql, {}, [&](const Row& row) {
    std::string line;
    for (int i = 0; i < row.columnCount(); ++i) {
      const SQLValue value = row.value(i);
      if (const auto* number = std::get_if<std::int64_t>(&value))
        line += std::to_string(*number);
      else if (const auto* real = std::get_if<double>(&value))
        line += std::to_string(*real);
      else if (const auto* text = std::get_if<std::string>(&value))
        line += "'" + *text + "'";
      else if (std::holds_alternative<std::nullptr_t>(value))
        line += "NULL";
      else
        line += "<blob>";
      line += "|";
    }
    rows.push_back(line);
  });
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct SyncStore {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();

  AppDatabase* operator->() const { return store.get(); }

  Account account(const std::string& email, MailProvider provider = MailProvider::generic, bool isDemo = false) {
    Account a = makeAccount(email, provider, isDemo);
    // insertRecord fills in the id, which is why the account is returned after the write and
    // callers can use its id.
    store->dbWriter().write([&](Database& db) { insertRecord(db, a); });
    return a;
  }
  std::int64_t mailbox(std::int64_t accountId, const std::string& path,
                       std::optional<MailboxRole> role = std::nullopt) {
    Mailbox m = Mailbox::make(std::nullopt, accountId, path, std::nullopt, "/", role);
    store->dbWriter().write([&](Database& db) { insertRecord(db, m); });
    return *m.id;
  }

  template <class T>
  T scalar(const std::string& sql, const Arguments& arguments = {}) const {
    // Each row overwrites the one before, so the last wins; a query should give just one. Types
    // other than std::string are read as an integer. No row is an error and not a default, so a
    // query that finds nothing cannot pass as 0.
    return store->dbWriter().read([&](Database& db) {
      std::optional<T> out;
      db.forEach(sql, arguments, [&](const Row& row) {
        if constexpr (std::is_same_v<T, std::string>)
          out = row.text(0);
        else
          out = row.int64(0);
      });
      if (!out) throw std::runtime_error("no row for " + sql);
      return *out;
    });
  }
  std::int64_t count(const std::string& table) const { return scalar<std::int64_t>("SELECT COUNT(*) FROM " + table); }

  std::optional<Message> message(std::int64_t id) const {
    return store->dbWriter().read([&](Database& db) { return fetchRecordById<Message>(db, id); });
  }
  std::vector<MessageLocation> places(std::int64_t mailboxId) const {
    return store->dbWriter().read([&](Database& db) {
      return fetchRecords<MessageLocation>(db, "SELECT * FROM messageLocation WHERE mailboxId = ? ORDER BY uid",
                                           {mailboxId});
    });
  }
  std::optional<MessageLocation> place(std::int64_t mailboxId, std::int64_t uid) const {
    return store->dbWriter().read([&](Database& db) {
      // Empty when nothing lies there, and also for a location whose uid is NULL, since = never
      // matches NULL.
      return fetchRecord<MessageLocation>(db, "SELECT * FROM messageLocation WHERE mailboxId = ? AND uid = ?",
                                          {mailboxId, uid});
    });
  }
  /// The message id at a place; throws when there is none.
  std::int64_t messageAt(std::int64_t mailboxId, std::int64_t uid) const {
    auto p = place(mailboxId, uid);
    if (!p) throw std::runtime_error("no place for uid " + std::to_string(uid));
    return p->messageId;
  }
  std::int64_t threadOf(std::int64_t messageId) const {
    // A message without a threadId counts as its own thread and gives its own id.
    return scalar<std::int64_t>("SELECT COALESCE(threadId, id) FROM message WHERE id = ?", {messageId});
  }
  std::int64_t removalVersion(std::int64_t mailboxId) const {
    return store->dbWriter().read([&](Database& db) {
      // A mailbox without a row here reads as version 0.
      return db.fetchInt64("SELECT version FROM mailboxRemovals WHERE mailboxId = ?", {mailboxId}).value_or(0);
    });
  }
};

inline SyncedHeader header(std::int64_t uid, std::optional<std::string> messageId,
                           const std::string& from = "ann@example.org", const std::string& subject = "Hello") {
  SyncedHeader h;
  h.uid = uid;
  h.messageIdHeader = std::move(messageId);
  h.subject = subject;
  h.from = EmailAddress("Ann", from);
  h.to = {EmailAddress("bob@example.org")};
  // Date and size follow the UID, so the headers of one batch differ and higher UIDs are newer:
  // UID 2 gives second 1,700,000,002 and size 1002.
  h.date = at(1'700'000'000 + uid);
  h.size = 1000 + uid;
  return h;
}

inline SyncedHeader reply(std::int64_t uid, std::string messageId, std::optional<std::string> inReplyTo,
                          std::vector<std::string> references = {}, const std::string& from = "bob@example.org") {
  // Date, size and recipient come from header(); the two fields set after it are what links the
  // message to earlier ones.
  SyncedHeader h = header(uid, std::move(messageId), from, "Re: Hello");
  h.inReplyTo = std::move(inReplyTo);
  h.references = std::move(references);
  return h;
}

inline SyncedAttachment part(const std::string& filename, bool isInline = false, const std::string& section = "2") {
  return SyncedAttachment{filename, "application/pdf", 1234, std::nullopt, isInline, section, "base64"};
}

}  // namespace quenvale::testing
