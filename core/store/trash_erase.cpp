// Erasing confirmed Trash locations for good: which of some locations lie in a mailbox of a
// role, how many of them need a server action, and their removal while they are still exactly
// what the user confirmed.

#include <algorithm>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"

namespace quenvale {

// Ids that do not exist or lie in a mailbox of another role are left out. The result follows the
// groups and the query, so it need not keep the order of the input.
std::vector<std::int64_t> AppDatabase::locationIds(const std::vector<std::int64_t>& locationIds,
                                                   MailboxRole inRole) const {
  if (locationIds.empty()) return {};
  return dbWriter_->read([&](Database& db) {
    std::vector<std::int64_t> found;
    store::forEachIdGroup(locationIds, [&](const std::string& marks, Arguments ids) {
      // The role is bound first because its question mark stands before those of the IN list. Each
      // group starts a fresh argument list, so the ids of an earlier group do not carry over.
      Arguments arguments{std::string(rawValue(inRole))};
      for (const auto& value : ids.values()) arguments.appendValue(value);
      for (std::int64_t id :
           db.fetchInt64s("SELECT messageLocation.id FROM messageLocation JOIN mailbox ON mailbox.id = "
                          "messageLocation.mailboxId\n"
                          "WHERE mailbox.role = ? AND messageLocation.id IN (" +
                              marks + ")",
                          arguments))
        found.push_back(id);
    });
    return found;
  });
}

// Locations of accounts marked isDemo are not counted, and an id without a location adds nothing
// because the joins find no row for it.
std::int64_t AppDatabase::serverBoundCount(const std::vector<std::int64_t>& locationIds) const {
  if (locationIds.empty()) return 0;
  return dbWriter_->read([&](Database& db) {
    std::int64_t count = 0;
    store::forEachIdGroup(locationIds, [&](const std::string& marks, Arguments arguments) {
      count += db.fetchInt64(
                     "SELECT COUNT(*) FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId JOIN account a "
                     "ON a.id = b.accountId\n"
                     "WHERE a.isDemo = 0 AND l.id IN (" +
                         marks + ")",
                     arguments)
                   .value_or(0);
    });
    return count;
  });
}

// The checks and the removal share one write call. Each return of false comes before the first
// DELETE, so a refusal leaves the store as it was.
bool AppDatabase::eraseLocations(const std::vector<std::int64_t>& locationIds,
                                 const std::vector<ServerLocation>& confirmed) const {
  if (locationIds.empty()) return false;
  return dbWriter_->write([&](Database& db) {
    std::int64_t inTrash = 0;
    store::forEachIdGroup(locationIds, [&](const std::string& marks, Arguments arguments) {
      inTrash += db.fetchInt64(
                       "SELECT COUNT(*) FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId\n"
                       "WHERE b.role = 'trash' AND l.id IN (" +
                           marks + ")",
                       arguments)
                     .value_or(0);
    });
    // All or nothing: if two of three given locations are in Trash, 2 differs from 3 and none is
    // erased.
    if (inTrash != static_cast<std::int64_t>(locationIds.size())) return false;

    std::vector<ServerLocation> current = serverLocations(db, locationIds);
    // In IMAP a UID names a message only together with the UIDVALIDITY of its mailbox. A location
    // without one cannot be matched with certainty to what was confirmed, so the whole call is
    // refused.
    for (const auto& location : current)
      if (!location.uidValidity) return false;
    std::vector<ServerLocation> expected = confirmed;
    const auto byId = [](const ServerLocation& a, const ServerLocation& b) { return a.locationId < b.locationId; };
    // Vectors compare element by element. Sorting both by location id keeps a mere difference in
    // order from counting as a change.
    std::sort(current.begin(), current.end(), byId);
    std::sort(expected.begin(), expected.end(), byId);
    if (current != expected) return false;

    // Only the messages of these locations can have lost their last place: they alone are
    // checked, rather than every message of the store.
    std::vector<std::int64_t> messages;
    // Must run before the DELETE below, which removes the rows that link locations to messages.
    // DISTINCT works within one group, so a message with locations in two groups can be listed
    // twice.
    store::forEachIdGroup(locationIds, [&](const std::string& marks, Arguments arguments) {
      for (std::int64_t id :
           db.fetchInt64s("SELECT DISTINCT messageId FROM messageLocation WHERE id IN (" + marks + ")", arguments))
        messages.push_back(id);
    });
    store::forEachIdGroup(locationIds, [&](const std::string& marks, Arguments arguments) {
      db.execute("DELETE FROM messageLocation WHERE id IN (" + marks + ")", arguments);
    });
    // Comes after the DELETE, since a message counts as placeless only once its location rows are
    // gone.
    deletePlacelessMessages(db, std::move(messages));
    return true;
  });
}

}  // namespace quenvale
