// Correspondents: the people of the stored mail, ranked by how often they appear, read by one
// statement over every message and recipient list. Tables kept in step with each stored message
// made a look-up fast but made storing mail about four times slower, which the first sync of a
// large mailbox cannot afford; a ranking kept up to date in bulk after sync is still to come.

#include <algorithm>

#include "core/store/app_database.hpp"
#include "core/store/correspondent.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

const std::vector<std::string_view>& automatedLocalParts() {
  static const std::vector<std::string_view> parts = {"noreply",       "no-reply",     "donotreply",    "do-not-reply",
                                                      "notifications", "notification", "mailer-daemon", "postmaster",
                                                      "bounce",        "bounces",      "newsletter",    "news",
                                                      "info",          "support",      "hello",         "team"};
  return parts;
}

bool Correspondent::isAutomated() const {
  std::string local;
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t at = std::min(address.find('@', start), address.size());
    if (at > start) {
      local = unicode::lowercased(std::string_view(address).substr(start, at - start));
      break;
    }
    start = at + 1;
  }
  for (std::string_view part : automatedLocalParts()) {
    if (local == part) return true;
    if (local.size() > part.size() && local.compare(0, part.size(), part) == 0) {
      const char next = local[part.size()];
      if (next == '+' || next == '-' || next == '.') return true;
    }
  }
  return false;
}

std::vector<Correspondent> AppDatabase::correspondents(const std::optional<std::string>& matching,
                                                       std::int64_t limit) const {
  return dbWriter_->read([&](Database& db) {
    const std::vector<std::string> own =
        db.fetchAll<std::string>("SELECT lower(email) FROM account", {}, [](const Row& row) { return row.text(0); });
    // Recipient lists that are not JSON, and entries that are not objects, name nobody: one
    // damaged row must not make every look-up fail.
    const auto recipients = [](const char* column) {
      return std::string(
                 "    SELECT lower(json_extract(j.value, '$.address')), NULLIF(json_extract(j.value, '$.name'), ''), "
                 "m.date\n      FROM message m JOIN account a ON a.id = m.accountId, json_each(CASE WHEN "
                 "json_valid(m.") +
             column + ") THEN m." + column + " ELSE '[]' END) j\n     WHERE a.isDemo = 0 AND j.type = 'object'\n";
    };
    std::string sql =
        "WITH seen(address, name, date) AS (\n"
        "    SELECT lower(m.fromAddress), NULLIF(m.fromName, ''), m.date\n"
        "      FROM message m JOIN account a ON a.id = m.accountId WHERE a.isDemo = 0\n"
        "    UNION ALL\n" +
        recipients("toAddresses") + "    UNION ALL\n" + recipients("ccAddresses") +
        ")\n"
        "SELECT address, count(*) AS n, max(date) AS last,\n"
        "       (SELECT s2.name FROM seen s2 WHERE s2.address = s.address AND s2.name IS NOT NULL\n"
        "        GROUP BY s2.name ORDER BY count(*) DESC, s2.name LIMIT 1) AS name\n"
        "  FROM seen s\n"
        " WHERE address LIKE '%@%'";
    Arguments arguments;
    if (!own.empty()) {
      sql += " AND address NOT IN (";
      for (std::size_t i = 0; i < own.size(); ++i) {
        sql += i ? ",?" : "?";
        arguments.append(own[i]);
      }
      sql += ")";
    }
    // The text goes into the pattern as typed (its "%" and "_" match as LIKE's own); it is bound,
    // never part of the statement.
    if (matching && matching->find_first_not_of(" \t") != std::string::npos) {
      sql += " AND (address LIKE ? OR address IN (SELECT address FROM seen WHERE name LIKE ?))";
      arguments.append("%" + *matching + "%");
      arguments.append("%" + *matching + "%");
    }
    sql += " GROUP BY address ORDER BY n DESC, last DESC, address LIMIT ?";
    arguments.append(limit);
    return db.fetchAll<Correspondent>(sql, arguments, [](const Row& row) {
      Correspondent c;
      c.address = row.text("address");
      c.name = row.optionalText("name");
      c.messages = row.int64("n");
      c.lastSeen = row.date("last");
      return c;
    });
  });
}

}  // namespace quenvale
