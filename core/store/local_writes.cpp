// The user's flag changes and moves, applied to the store at once; the queued server actions
// follow separately.

#include <algorithm>
#include <map>
#include <set>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"
#include "core/store/mailbox_for_role.hpp"

namespace quenvale {

namespace {

// A selection of tens of thousands of messages must not exceed SQLite's limit on bound
// arguments, so id lists go in groups (all inside the one transaction).
using store::idGroupSize;
using store::placeholders;

/// Calls `body` with each group of ids and its "(?,...)" list.
void forEachGroup(const std::vector<std::int64_t>& ids, const auto& body) {
  for (std::size_t start = 0; start < ids.size(); start += idGroupSize) {
    const std::size_t count = std::min(idGroupSize, ids.size() - start);
    std::vector<std::int64_t> group(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                    ids.begin() + static_cast<std::ptrdiff_t>(start + count));
    std::string list = placeholders(count);
    list.insert(list.begin(), '(');
    list.push_back(')');
    body(group, list);
  }
}

/// A location with the mailbox and account it is in now.
struct Placed {
  std::int64_t id = 0;
  std::int64_t mailboxId = 0;
  std::int64_t accountId = 0;
};

/// The stored locations among `ids`, each once, read in groups.
std::vector<Placed> placedLocations(Database& db, const std::vector<std::int64_t>& ids) {
  const std::set<std::int64_t> unique(ids.begin(), ids.end());
  std::vector<Placed> found;
  forEachGroup(std::vector<std::int64_t>(unique.begin(), unique.end()),
               [&](const std::vector<std::int64_t>& group, const std::string& list) {
                 Arguments arguments;
                 for (auto id : group) arguments.append(id);
                 db.forEach(
                     "SELECT l.id, l.mailboxId, b.accountId FROM messageLocation l\n"
                     "JOIN mailbox b ON b.id = l.mailboxId WHERE l.id IN " +
                         list,
                     arguments, [&](const Row& row) {
                       found.push_back({row.int64(0), row.int64(1), row.int64(2)});
                     });
               });
  return found;
}

/// Puts the locations into `mailboxId` without their UIDs (the server gives new ones): one
/// statement per group of ids, so a selection of tens of thousands costs tens of statements.
/// The number moved.
std::int64_t moveAll(Database& db, const std::vector<std::int64_t>& ids, std::int64_t mailboxId) {
  std::int64_t moved = 0;
  forEachGroup(ids, [&](const std::vector<std::int64_t>& group, const std::string& list) {
    Arguments arguments{mailboxId};
    for (auto id : group) arguments.append(id);
    db.execute("UPDATE messageLocation SET mailboxId = ?, uid = NULL WHERE id IN " + list, arguments);
    moved += db.changesCount();
  });
  return moved;
}

}  // namespace

void AppDatabase::setLocationColumn(Database& db, const std::vector<std::int64_t>& locationIds, bool value,
                                    std::string_view column) {
  // The column name is written into the SQL text, so only the two known names pass.
  if (column != "isSeen" && column != "isFlagged")
    throw StoreError(StoreError::Kind::misuse, 0, "Not a location flag column: " + std::string(column));
  forEachGroup(locationIds, [&](const std::vector<std::int64_t>& group, const std::string& list) {
    Arguments arguments{value};
    for (auto id : group) arguments.append(id);
    db.execute("UPDATE messageLocation SET " + std::string(column) + " = ? WHERE id IN " + list, arguments);
  });
}

void AppDatabase::setFlagColor(Database& db, FlagColor color, const std::vector<std::int64_t>& locationIds) {
  forEachGroup(locationIds, [&](const std::vector<std::int64_t>& group, const std::string& list) {
    Arguments arguments{rawValue(color)};
    for (auto id : group) arguments.append(id);
    db.execute("UPDATE messageLocation SET isFlagged = 1, flagColor = ? WHERE id IN " + list, arguments);
  });
}

std::int64_t AppDatabase::move(Database& db, const std::vector<std::int64_t>& locationIds, std::int64_t toMailbox) {
  auto target = fetchRecordById<Mailbox>(db, toMailbox);
  if (!target) return 0;
  std::vector<std::int64_t> moving;
  for (const auto& location : placedLocations(db, locationIds))
    // A location never moves to another account's mailbox.
    if (location.mailboxId != toMailbox && location.accountId == target->accountId) moving.push_back(location.id);
  return moveAll(db, moving, toMailbox);
}

std::int64_t AppDatabase::move(Database& db, const std::vector<std::int64_t>& locationIds, MailboxRole toRole) {
  // Each account's mailbox of the role, looked up once per account.
  std::map<std::int64_t, std::optional<std::int64_t>> targets;
  std::map<std::int64_t, std::vector<std::int64_t>> moving;
  for (const auto& location : placedLocations(db, locationIds)) {
    auto [entry, added] = targets.try_emplace(location.accountId);
    if (added)
      if (auto target = mailboxForRole(db, toRole, location.accountId)) entry->second = target->id;
    if (!entry->second || *entry->second == location.mailboxId) continue;
    moving[*entry->second].push_back(location.id);
  }
  std::int64_t moved = 0;
  for (const auto& [target, ids] : moving) moved += moveAll(db, ids, target);
  return moved;
}

void AppDatabase::setSeen(bool seen, const std::vector<std::int64_t>& locationIds) const {
  dbWriter_->write([&](Database& db) { setLocationColumn(db, locationIds, seen, "isSeen"); });
}

void AppDatabase::setFlagged(bool flagged, const std::vector<std::int64_t>& locationIds) const {
  dbWriter_->write([&](Database& db) { setLocationColumn(db, locationIds, flagged, "isFlagged"); });
}

void AppDatabase::setFlagColor(FlagColor color, const std::vector<std::int64_t>& locationIds) const {
  dbWriter_->write([&](Database& db) { setFlagColor(db, color, locationIds); });
}

std::int64_t AppDatabase::move(const std::vector<std::int64_t>& locationIds, std::int64_t toMailbox) const {
  return dbWriter_->write([&](Database& db) { return move(db, locationIds, toMailbox); });
}

std::int64_t AppDatabase::move(const std::vector<std::int64_t>& locationIds, MailboxRole toRole) const {
  return dbWriter_->write([&](Database& db) { return move(db, locationIds, toRole); });
}

}  // namespace quenvale
