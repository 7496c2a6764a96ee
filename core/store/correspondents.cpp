// Correspondents: the people of the stored mail, ranked by how often they appear. The ranking
// reads the tables the store keeps in step with every message (migration v40-correspondents), so
// a look-up walks the correspondents in rank order, or the few a trigram index finds for a search
// text, instead of every message and recipient list.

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

namespace {

/// Correspondents a search first tests in rank order before it turns to the trigram indexes: a
/// text that many correspondents hold finds its few best among the first ones.
constexpr std::int64_t rankedFirst = 1000;

/// Whether the pattern of `text` holds three characters in a row that are not LIKE wildcards,
/// so that the trigram indexes can narrow the search.
bool hasTrigram(std::string_view text) {
  int run = 0;
  for (char32_t c : unicode::toUtf32(text)) {
    run = c == U'%' || c == U'_' ? 0 : run + 1;
    if (run >= 3) return true;
  }
  return false;
}

Correspondent correspondentFrom(const Row& row) {
  Correspondent c;
  c.address = row.text("address");
  c.name = row.optionalText("name");
  c.messages = row.int64("n");
  c.lastSeen = row.date("last");
  return c;
}

}  // namespace

std::vector<Correspondent> AppDatabase::correspondents(const std::optional<std::string>& matching,
                                                       std::int64_t limit) const {
  return dbWriter_->read([&](Database& db) {
    const std::vector<std::string> own =
        db.fetchAll<std::string>("SELECT lower(email) FROM account", {}, [](const Row& row) { return row.text(0); });
    const bool searching = matching && matching->find_first_not_of(" \t") != std::string::npos;
    // The text goes into the pattern as typed (its "%" and "_" match like LIKE's own); it is
    // bound, never part of the statement.
    const std::string pattern = searching ? "%" + *matching + "%" : "";
    const bool plainText = searching && matching->find_first_of("%_\n") == std::string::npos;

    // One statement over the correspondents of `from` that meet `condition`: own addresses left
    // out, the pattern tested, the best `limit` of them.
    const auto ranked = [&](const std::string& from, const std::string& condition, Arguments arguments) {
      // The name is looked up for the rows of the result alone (a result column of the
      // ranking itself would be computed for every row it sorts).
      std::string sql =
          "SELECT r.address, r.n, r.last,\n"
          "       (SELECT cn.name FROM correspondentName cn WHERE cn.address = r.address\n"
          "        ORDER BY cn.n DESC LIMIT 1) AS name\n"
          "  FROM (SELECT c.address, c.n, c.last FROM " +
          from + "\n WHERE " + condition;
      if (!own.empty()) {
        sql += " AND c.address NOT IN (";
        for (std::size_t i = 0; i < own.size(); ++i) {
          sql += i == 0 ? "?" : ",?";
          arguments.append(own[i]);
        }
        sql += ")";
      }
      if (searching && plainText) {
        // Without wildcards a match never spans two lines of the search text, so it lies
        // in the address or in one name.
        sql += " AND c.searchText LIKE ?";
        arguments.append(pattern);
      } else if (searching) {
        sql +=
            " AND (c.address LIKE ? OR EXISTS (SELECT 1 FROM correspondentName cn\n"
            "      WHERE cn.address = c.address AND cn.name LIKE ?))";
        arguments.append(pattern);
        arguments.append(pattern);
      }
      sql += " ORDER BY c.n DESC, c.last DESC LIMIT ?) r ORDER BY r.n DESC, r.last DESC";
      arguments.append(limit);
      return db.fetchAll<Correspondent>(sql, arguments, correspondentFrom);
    };

    if (!searching) return ranked("correspondent c", "1", {});
    // The best correspondents first: when enough of them hold the text, they are the answer.
    // The walk stops at the rank of the `rankedFirst`th correspondent (ties included), so
    // every correspondent it leaves out ranks lower than all it found.
    if (limit >= 0 && limit <= rankedFirst) {
      std::optional<std::pair<std::int64_t, SQLValue>> bound;
      db.forEach("SELECT n, last FROM correspondent ORDER BY n DESC, last DESC LIMIT 1 OFFSET ?",
                 {toSQL(rankedFirst - 1)}, [&](const Row& row) { bound.emplace(row.int64(0), row.value(1)); });
      if (!bound) return ranked("correspondent c", "1", {});
      auto found = ranked("correspondent c", "(c.n, c.last) >= (?, ?)", {toSQL(bound->first), bound->second});
      if (static_cast<std::int64_t>(found.size()) == limit) return found;
    }
    if (!hasTrigram(*matching)) return ranked("correspondent c", "1", {});
    // Few correspondents hold the text: those whose search text holds its trigrams, read
    // first (CROSS JOIN keeps that order; walking the ranking would test every correspondent).
    return ranked("correspondent_ft f CROSS JOIN correspondent c ON c.rowid = f.rowid", "f.searchText LIKE ?",
                  {toSQL(pattern)});
  });
}

}  // namespace quenvale
