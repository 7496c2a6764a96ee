// The queue of server actions made locally: one pendingOp row per account and action, read back
// in id order by the replay. A row whose payload no longer decodes (corrupt, or written by a newer
// version with an action this one does not know) is set aside: left in the table, named in a log
// line by the reads that walk the whole queue, and not counted as queued, so that one bad row
// neither stops the others nor keeps the queue from ever looking empty.

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/logger.hpp"

namespace quenvale {

namespace {

const Logger& log() {
  static const Logger logger("com.brennacott.kestovar", "queue");
  return logger;
}

/// Calls `each` with every row that decodes, by id; the others are left out (and logged when
/// `logSetAside`).
void forEachDecodableRow(Database& db, bool logSetAside, const std::function<void(PendingOp)>& each) {
  db.forEach("SELECT * FROM pendingOp ORDER BY id", {}, [&](const Row& row) {
    std::optional<PendingOp> op;
    try {
      op = RecordTraits<PendingOp>::decode(row);
    } catch (const StoreError& error) {
      if (error.kind() != StoreError::Kind::decoding) throw;
      if (logSetAside)
        log().error("Queued change {} set aside: {}", {pub(row.optionalInt64("id").value_or(0)), priv(error.what())});
    }
    if (op) each(std::move(*op));
  });
}

/// Every row, by id, leaving out (and logging) those that do not decode.
std::vector<PendingOp> decodableRows(Database& db) {
  std::vector<PendingOp> rows;
  forEachDecodableRow(db, true, [&](PendingOp op) { rows.push_back(std::move(op)); });
  return rows;
}

}  // namespace

void AppDatabase::writePendingOps(Database& db, const PendingAction& action,
                                  const std::vector<ServerLocation>& locations, const std::function<Date()>& now) {
  for (auto& [accountId, group] : groupedByAccount(locations)) {
    PendingOp op{std::nullopt,
                 accountId,
                 std::string(action.kind()),
                 PendingPayload{action, std::move(group)},
                 0,
                 now ? now() : std::chrono::system_clock::now()};
    insertRecord(db, op);
  }
}

void AppDatabase::enqueue(const PendingAction& action, const std::vector<ServerLocation>& locations) const {
  if (locations.empty()) return;
  dbWriter().write([&](Database& db) { writePendingOps(db, action, locations); });
}

std::int64_t AppDatabase::pendingOpCount() const {
  return dbWriter().read([](Database& db) {
    std::int64_t count = 0;
    forEachDecodableRow(db, false, [&](const PendingOp&) { ++count; });
    return count;
  });
}

std::vector<PendingOp> AppDatabase::pendingOps() const {
  return dbWriter().read([](Database& db) { return decodableRows(db); });
}

std::optional<PendingOp> AppDatabase::pendingOp(std::int64_t id) const {
  return dbWriter().read([&](Database& db) { return fetchRecordById<PendingOp>(db, id); });
}

bool AppDatabase::deletePendingOp(std::int64_t id) const {
  return dbWriter().write([&](Database& db) {
    db.execute("DELETE FROM pendingOp WHERE id = ?", {id});
    return db.changesCount() > 0;
  });
}

void AppDatabase::countAttempt(std::int64_t id) const {
  dbWriter().write(
      [&](Database& db) { db.execute("UPDATE pendingOp SET attempts = attempts + 1 WHERE id = ?", {id}); });
}

void AppDatabase::removeMovedLocations(const std::vector<ServerLocation>& moved, std::int64_t pendingOpId) const {
  dbWriter().write([&](Database& db) {
    auto op = fetchRecordById<PendingOp>(db, pendingOpId);
    if (!op) return;
    std::set<std::int64_t> movedIds;
    for (const auto& location : moved) movedIds.insert(location.locationId);
    auto& locations = op->payload.locations;
    std::erase_if(locations, [&](const ServerLocation& location) { return movedIds.contains(location.locationId); });
    std::erase_if(op->payload.copying, [&](std::int64_t id) { return movedIds.contains(id); });
    updateRecord(db, *op);
  });
}

void AppDatabase::noteCopying(const std::vector<ServerLocation>& copied, std::int64_t pendingOpId) const {
  dbWriter().write([&](Database& db) {
    auto op = fetchRecordById<PendingOp>(db, pendingOpId);
    if (!op) return;
    std::set<std::int64_t> ids(op->payload.copying.begin(), op->payload.copying.end());
    for (const auto& location : copied)
      if (ids.insert(location.locationId).second) op->payload.copying.push_back(location.locationId);
    updateRecord(db, *op);
  });
}

void AppDatabase::revertDropped(const std::vector<ServerLocation>& locations) const {
  dbWriter().write([&](Database& db) {
    std::set<std::int64_t> stillQueued;
    for (const auto& op : decodableRows(db))
      for (const auto& location : op.payload.locations) stillQueued.insert(location.locationId);
    std::vector<std::int64_t> ids;
    for (const auto& location : locations)
      if (!stillQueued.contains(location.locationId)) ids.push_back(location.locationId);
    store::forEachIdGroup(ids, [&](const std::string& marks, const Arguments& arguments) {
      db.execute("DELETE FROM messageLocation WHERE id IN (" + marks + ") AND uid IS NULL", arguments);
    });
    std::set<std::int64_t> accounts;
    for (const auto& location : locations) accounts.insert(location.accountId);
    for (auto accountId : accounts)
      db.execute("UPDATE mailbox SET highestModSeq = NULL WHERE accountId = ?", {accountId});
  });
}

std::set<std::int64_t> AppDatabase::pendingUIDs(std::int64_t accountId, std::string_view mailboxPath) const {
  return dbWriter().read([&](Database& db) {
    std::set<std::int64_t> uids;
    for (const auto& op : decodableRows(db)) {
      if (op.accountId != accountId) continue;
      for (const auto& location : op.payload.locations)
        if (location.mailboxPath == mailboxPath) uids.insert(location.uid);
    }
    return uids;
  });
}

}  // namespace quenvale
