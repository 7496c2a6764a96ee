// The sync engine's writes of an account's folder list and of each folder's server state, and
// the clean-up of messages that no longer lie in any mailbox.

#include <algorithm>
#include <set>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"

namespace quenvale {

namespace {

using store::idGroupSize;
using store::placeholders;

}  // namespace

void AppDatabase::deleteOrphanMessages(Database& db) {
  db.execute("DELETE FROM message WHERE id NOT IN (SELECT messageId FROM messageLocation)");
}

void AppDatabase::deletePlacelessMessages(Database& db, std::vector<std::int64_t> messageIds) {
  std::sort(messageIds.begin(), messageIds.end());
  messageIds.erase(std::unique(messageIds.begin(), messageIds.end()), messageIds.end());
  store::forEachIdGroup(messageIds, [&](const std::string& marks, Arguments arguments) {
    db.execute("DELETE FROM message WHERE id IN (" + marks +
                   ")\n"
                   "AND NOT EXISTS (SELECT 1 FROM messageLocation l WHERE l.messageId = message.id)",
               arguments);
  });
}

std::vector<Mailbox> AppDatabase::saveMailboxes(Database& db, const std::vector<Mailbox>& mailboxes,
                                                std::int64_t accountId) {
  if (!mailboxes.empty()) {
    // Which folders are gone is decided here rather than with one NOT IN list, so a server
    // listing more folders than SQLite binds in one statement still syncs.
    std::set<std::string, std::less<>> listed;
    for (const auto& mailbox : mailboxes) listed.insert(mailbox.path);
    std::vector<std::int64_t> gone;
    db.forEach("SELECT id, path FROM mailbox WHERE accountId = ?", {accountId}, [&](const Row& row) {
      if (!listed.contains(row.text("path"))) gone.push_back(row.int64("id"));
    });
    for (std::size_t start = 0; start < gone.size(); start += idGroupSize) {
      const std::size_t count = std::min(idGroupSize, gone.size() - start);
      Arguments arguments;
      for (std::size_t i = start; i < start + count; ++i) arguments.append(gone[i]);
      db.execute("DELETE FROM mailbox WHERE id IN (" + placeholders(count) + ")", arguments);
    }
    if (!gone.empty()) deleteOrphanMessages(db);

    for (const auto& entry : mailboxes) {
      auto stored = fetchRecord<Mailbox>(db, "SELECT * FROM mailbox WHERE accountId = ? AND path = ?",
                                         {accountId, toSQL(entry.path)});
      if (!stored) {
        Mailbox inserted = entry;
        insertRecord(db, inserted);
        continue;
      }
      stored->name = entry.name;
      stored->delimiter = entry.delimiter;
      stored->role = entry.role;
      updateRecord(db, *stored);
    }
  }
  return fetchRecords<Mailbox>(db, "SELECT * FROM mailbox WHERE accountId = ?", {accountId});
}

void AppDatabase::saveMailboxState(Database& db, std::int64_t mailboxId, const SyncedMailboxState& state, Date now) {
  auto mailbox = fetchRecordById<Mailbox>(db, mailboxId);
  if (!mailbox) return;
  // A new UIDVALIDITY (RFC 3501 section 2.3.1.1) invalidates every stored UID of the mailbox.
  // The messages stay: the next header sync finds them again by Message-ID. The history below
  // the new window is fetched again too, so the backfill starts over.
  if (mailbox->uidValidity && *mailbox->uidValidity != state.uidValidity) {
    db.execute("DELETE FROM messageLocation WHERE mailboxId = ?", {mailboxId});
    db.execute("UPDATE mailbox SET backfillDone = 0 WHERE id = ?", {mailboxId});
  }
  mailbox->uidValidity = state.uidValidity;
  mailbox->uidNext = state.uidNext;
  mailbox->highestModSeq = state.highestModSeq;
  mailbox->lastSyncAt = now;
  updateRecord(db, *mailbox);
}

std::optional<std::int64_t> AppDatabase::lowestUID(Database& db, std::int64_t mailboxId) {
  return db.fetchInt64("SELECT MIN(uid) FROM messageLocation WHERE mailboxId = ? AND uid IS NOT NULL", {mailboxId});
}

}  // namespace quenvale
