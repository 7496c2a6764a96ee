// The history backfill's bookkeeping: which mailbox comes next, whether a mailbox is complete,
// the server's count of each, and the progress summed over all of them.

#include "core/store/app_database.hpp"

namespace quenvale {

// Tracks how far each mailbox's history is stored, through the backfillDone and serverCount
// columns of the mailbox table. nextBackfillMailbox offers a mailbox until a write flags it done,
// and saveBackfillBatch stores headers together with the state they lead to. Overloads that take a
// Database run inside the caller's transaction, while the others open their own read or write.
std::optional<Mailbox> AppDatabase::mailbox(std::int64_t id) const {
  return dbWriter_->read([&](Database& db) { return fetchRecordById<Mailbox>(db, id); });
}

// A mailbox without a role still qualifies: it falls to the ELSE branch and is ordered by path
// after the four named roles. With the inbox done, 'sent' therefore comes before any role-less
// folder, whatever its path.
std::optional<Mailbox> AppDatabase::nextBackfillMailbox(std::int64_t accountId) const {
  return dbWriter_->read([&](Database& db) {
    return fetchRecord<Mailbox>(
        db,
        "SELECT * FROM mailbox\n"
        "WHERE accountId = ? AND backfillDone = 0 AND uidValidity IS NOT NULL\n"
        "  AND (role IS NULL OR role NOT IN ('all', 'trash', 'junk'))\n"
        "ORDER BY CASE role WHEN 'inbox' THEN 0 WHEN 'sent' THEN 1 WHEN 'archive' THEN 2 WHEN 'drafts' THEN 3 "
        "ELSE 4 END, path\n"
        "LIMIT 1",
        {accountId});
  });
}

bool AppDatabase::backfillDone(std::int64_t mailboxId) const {
  return dbWriter_->read([&](Database& db) { return backfillDone(db, mailboxId); });
}

bool AppDatabase::backfillDone(Database& db, std::int64_t mailboxId) {
  // An id without a row reads as not done.
  return db.fetchInt64("SELECT backfillDone FROM mailbox WHERE id = ?", {mailboxId}).value_or(0) != 0;
}

void AppDatabase::setBackfillState(std::int64_t mailboxId, std::int64_t serverCount, bool done) const {
  dbWriter_->write([&](Database& db) { setBackfillState(db, mailboxId, serverCount, done); });
}

void AppDatabase::setBackfillState(Database& db, std::int64_t mailboxId, std::int64_t serverCount, bool done) {
  db.execute("UPDATE mailbox SET serverCount = ?, backfillDone = ? WHERE id = ?", {serverCount, done, mailboxId});
}

void AppDatabase::saveBackfillBatch(const std::vector<SyncedHeader>& headers, std::int64_t accountId,
                                    std::int64_t mailboxId, std::int64_t serverCount, bool done) const {
  dbWriter_->write([&](Database& db) {
    // An empty batch still reaches the state update, so a mailbox with nothing left to fetch can
    // be marked done.
    if (!headers.empty()) saveHeaders(db, headers, accountId, mailboxId);
    setBackfillState(db, mailboxId, serverCount, done);
  });
}

std::optional<std::int64_t> AppDatabase::lowestUID(std::int64_t mailboxId) const {
  return dbWriter_->read([&](Database& db) { return lowestUID(db, mailboxId); });
}

DownloadProgress AppDatabase::downloadProgress() const {
  return dbWriter_->read([&](Database& db) {
    DownloadProgress progress;
    // Each mailbox's local count is capped at its serverCount, so a surplus in one cannot hide a
    // gap in another. With 120 local of 100 and 30 of 50, the sums are 130 of 150; uncapped they
    // would read 150 of 150.
    db.forEach(
        "SELECT COALESCE(SUM(MIN(local, serverCount)), 0) AS downloaded, COALESCE(SUM(serverCount), 0) AS total,\n"
        "       COALESCE(SUM(CASE WHEN backfillDone = 0 THEN 1 ELSE 0 END), 0) AS remaining\n"
        "FROM (SELECT b.serverCount, b.backfillDone,\n"
        "             (SELECT COUNT(*) FROM messageLocation l WHERE l.mailboxId = b.id) AS local\n"
        "      FROM mailbox b JOIN account a ON a.id = b.accountId\n"
        "      WHERE a.isDemo = 0 AND b.uidValidity IS NOT NULL\n"
        "        AND (b.role IS NULL OR b.role NOT IN ('all', 'trash', 'junk')))",
        {}, [&](const Row& row) {
          progress.downloaded = row.isNull(0) ? 0 : row.int64(0);
          progress.total = row.isNull(1) ? 0 : row.int64(1);
          progress.remainingMailboxes = row.isNull(2) ? 0 : row.int64(2);
        });
    return progress;
  });
}

}  // namespace quenvale
