// Where local message locations live on the server, and the UID rewrite after a server move.

#include <algorithm>
#include <set>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"

namespace quenvale {

std::vector<ServerLocation> AppDatabase::serverLocations(Database& db, const std::vector<std::int64_t>& locationIds) {
  // An id given twice yields its row once, also when the two fall in different groups.
  const std::set<std::int64_t> unique(locationIds.begin(), locationIds.end());
  const std::vector<std::int64_t> ids(unique.begin(), unique.end());
  std::vector<ServerLocation> found;
  store::forEachIdGroup(ids, [&](const std::string& marks, const Arguments& arguments) {
    db.forEach(
        "SELECT l.id, b.accountId, b.path, l.uid, b.uidValidity FROM messageLocation l\n"
        "JOIN mailbox b ON b.id = l.mailboxId JOIN account a ON a.id = b.accountId\n"
        "WHERE l.id IN (" +
            marks + ") AND l.uid IS NOT NULL AND a.isDemo = 0",
        arguments, [&](const Row& row) {
          found.push_back({row.int64(0), row.int64(1), row.text(2), row.int64(3), row.optionalInt64(4)});
        });
  });
  return found;
}

std::vector<ServerLocation> AppDatabase::serverLocations(const std::vector<std::int64_t>& locationIds) const {
  if (locationIds.empty()) return {};
  return dbWriter().read([&](Database& db) { return serverLocations(db, locationIds); });
}

void AppDatabase::setLocationUID(Database& db, std::int64_t uid, std::int64_t locationId) {
  db.execute("UPDATE messageLocation SET uid = ? WHERE id = ?", {uid, locationId});
}

}  // namespace quenvale
