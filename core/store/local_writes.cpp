// The user's flag changes and moves, applied to the store at once; the queued server actions
// follow separately.

#include <algorithm>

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

std::vector<MessageLocation> locationsById(Database& db, const std::vector<std::int64_t>& ids) {
    std::vector<MessageLocation> found;
    forEachGroup(ids, [&](const std::vector<std::int64_t>& group, const std::string& list) {
        Arguments arguments;
        for (auto id : group) arguments.append(id);
        auto rows = fetchRecords<MessageLocation>(db, "SELECT * FROM messageLocation WHERE id IN " + list, arguments);
        found.insert(found.end(), rows.begin(), rows.end());
    });
    return found;
}

void moveTo(Database& db, MessageLocation& location, std::int64_t mailboxId) {
    location.mailboxId = mailboxId;
    location.uid.reset();
    if (!updateRecord(db, location))
        throw StoreError(StoreError::Kind::sqlite, 0, "The location being moved is no longer stored");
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
    std::int64_t moved = 0;
    for (auto& location : locationsById(db, locationIds)) {
        if (location.mailboxId == toMailbox) continue;
        auto current = fetchRecordById<Mailbox>(db, location.mailboxId);
        // A location never moves to another account's mailbox.
        if (!current || current->accountId != target->accountId) continue;
        moveTo(db, location, toMailbox);
        ++moved;
    }
    return moved;
}

std::int64_t AppDatabase::move(Database& db, const std::vector<std::int64_t>& locationIds, MailboxRole toRole) {
    std::int64_t moved = 0;
    for (auto& location : locationsById(db, locationIds)) {
        auto current = fetchRecordById<Mailbox>(db, location.mailboxId);
        if (!current) continue;
        auto target = mailboxForRole(db, toRole, current->accountId);
        if (!target || !target->id || *target->id == location.mailboxId) continue;
        moveTo(db, location, *target->id);
        ++moved;
    }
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
