/*
 * Looks up where stored copies live on the server with one query, binding an argument for each id.
 */
#include "core/mailrules/server_actions.hpp"

namespace quenvale {

std::vector<ServerLocation> serverLocations(const AppDatabase& db, const std::vector<std::int64_t>& locationIds) {
  if (locationIds.empty()) return {};
  std::string sql =
      "SELECT l.id, b.accountId, b.path, l.uid, b.uidValidity FROM messageLocation l\n"
      "JOIN mailbox b ON b.id = l.mailboxId JOIN account a ON a.id = b.accountId\n"
      "WHERE l.id IN (";
  Arguments arguments;
  for (std::size_t i = 0; i < locationIds.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    arguments.append(locationIds[i]);
  }
  // Copies without a UID or in demo accounts drop out, so three ids may give two places; match
  // results by location id, not by position.
  sql += ") AND l.uid IS NOT NULL AND a.isDemo = 0";
  return db.dbWriter().read([&](Database& d) {
    return d.fetchAll<ServerLocation>(sql, arguments, [](const Row& row) {
      return ServerLocation{row.int64(0), row.int64(1), row.text(2), row.int64(3), row.optionalInt64(4)};
    });
  });
}

}  // namespace quenvale
