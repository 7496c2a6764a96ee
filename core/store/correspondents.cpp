// Correspondents: the people of the stored mail, ranked by how often they appear. The ranking is
// kept in tables brought up to date in bulk (refreshCorrespondents), from the messages stored
// since the last refresh and those changed or deleted, never per stored message: storing mail
// stays as cheap as it was, and a look-up walks the ranked correspondents, or the few a trigram
// index finds for a search text, instead of every message and recipient list.

#include <algorithm>
#include <optional>
#include <utility>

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

/// Correspondents a search first tests in rank order before it turns to the trigram index: a text
/// that many correspondents hold finds its few best among the first ones.
constexpr std::int64_t rankedFirst = 1000;

/// The text as the trigram index holds it: ASCII letters in lower case, as LIKE compares them;
/// every other byte as it stands (the index folds no letter).
std::string indexed(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

/// The full-text query that finds, through the trigram index, every correspondent whose search
/// text the LIKE pattern of `text` can match: each run of three characters or more between the
/// wildcards "%" and "_", as a phrase of its trigrams (all of them must be there). Empty when no
/// run is that long, or when `text` holds a NUL, which ends a pattern for LIKE but not here.
/// Characters are counted as the index's tokenizer reads them: a byte from 0xC0 up takes the
/// continuation bytes after it, any other byte stands alone.
std::string trigramQuery(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return {};
  std::string query;
  std::size_t start = 0, characters = 0;
  const auto endRun = [&](std::size_t end) {
    if (characters >= 3) {
      if (!query.empty()) query += " AND ";
      query += '"';
      for (char c : indexed(text.substr(start, end - start))) {
        if (c == '"') query += '"';
        query += c;
      }
      query += '"';
    }
    start = end + 1;
    characters = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%' || byte == '_') {
      endRun(i);
      ++i;
      continue;
    }
    ++i;
    if (byte >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++characters;
  }
  endRun(text.size());
  return query;
}

/// For a text of one or two characters, well-formed UTF-8 without a wildcard, NUL or a character
/// the index writes as U+FFFD (U+FFFE, U+FFFF): the bounds of the trigram index's terms that
/// begin with it, the first included, the second not. Every character of a correspondent's
/// indexed text starts a term (the text ends in two line feeds), so these terms name every
/// correspondent holding the text.
std::optional<std::pair<std::string, std::string>> shortTextTerms(std::string_view text) {
  if (text.empty() || text.size() > 8 || !unicode::isValidUtf8(text)) return std::nullopt;
  const std::u32string characters = unicode::toUtf32(text);
  if (characters.size() > 2) return std::nullopt;
  for (char32_t c : characters)
    if (c == 0 || c == U'%' || c == U'_' || c == 0xFFFE || c == 0xFFFF) return std::nullopt;
  std::string first = indexed(text);
  // The last byte of a character is below 0xC0, so one more stays a byte.
  std::string end = first;
  end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return std::pair(first, end);
}

/// Correspondents a short text may hold, counted over the trigram terms that begin with it,
/// beyond which testing every correspondent in rank order costs less than reading them all from
/// the index.
constexpr std::int64_t shortTextMostHolders = 20'000;

Correspondent correspondentFrom(const Row& row) {
  Correspondent c;
  c.address = row.text("address");
  c.name = row.optionalText("name");
  c.messages = row.int64("n");
  c.lastSeen = row.date("last");
  return c;
}

/// Every appearance of an address (holding "@", in lower case) in the messages of `from` that
/// meet `condition`: the sender, and each object entry of the To and Cc lists (a list that is not
/// JSON names nobody); an empty name counts as none.
std::string appearances(const std::string& from, const std::string& condition) {
  const auto recipients = [&](const char* column) {
    return std::string("    SELECT m.id, lower(json_extract(j.value, '$.address')), ") +
           "NULLIF(json_extract(j.value, '$.name'), ''), m.date\n      FROM " + from +
           ", json_each(CASE WHEN json_valid(m." + column + ") THEN m." + column + " ELSE '[]' END) j\n" +
           "     WHERE " + condition + " AND j.type = 'object'\n";
  };
  return "SELECT messageId, address, name, date FROM (\n"
         "    SELECT m.id AS messageId, lower(m.fromAddress) AS address, NULLIF(m.fromName, '') AS name, "
         "m.date AS date\n      FROM " +
         from + " WHERE " + condition + "\n    UNION ALL\n" + recipients("toAddresses") + "    UNION ALL\n" +
         recipients("ccAddresses") + ") WHERE address LIKE '%@%'";
}

bool rankingStale(Database& db) {
  return db.fetchInt64(
               "SELECT (SELECT highWater FROM correspondentState) < (SELECT COALESCE(MAX(id), 0) FROM message)\n"
               "    OR EXISTS (SELECT 1 FROM correspondentChange)")
             .value_or(0) != 0;
}

/// Takes what the changed and deleted messages said before out of the counts (the temporary
/// tables of refreshCorrespondents are there). Gives the number of correspondents left with no
/// message.
std::int64_t uncount(Database& db) {
  // What the changed and deleted messages said before leaves the counts.
  db.execute(
      "INSERT INTO temp.correspondentGone (address, name, date)\n"
      "SELECT address, name, date FROM correspondentSeen WHERE messageId IN (SELECT messageId FROM "
      "correspondentChange)");
  db.execute("DELETE FROM correspondentSeen WHERE messageId IN (SELECT messageId FROM correspondentChange)");
  db.execute(
      "UPDATE correspondent SET n = correspondent.n - g.k\n"
      "FROM (SELECT address, count(*) AS k FROM temp.correspondentGone GROUP BY address) g\n"
      "WHERE correspondent.address = g.address");
  db.execute("DELETE FROM correspondent WHERE n <= 0 AND address IN (SELECT address FROM temp.correspondentGone)");
  const std::int64_t removed = db.changesCount();
  db.execute(
      "UPDATE correspondent SET last = (SELECT max(s.date) FROM correspondentSeen s WHERE s.address = "
      "correspondent.address)\n"
      "WHERE address IN (SELECT address FROM temp.correspondentGone)");
  db.execute(
      "UPDATE correspondentName SET n = correspondentName.n - g.k\n"
      "FROM (SELECT address, name, count(*) AS k FROM temp.correspondentGone WHERE name IS NOT NULL GROUP BY 1, 2) g\n"
      "WHERE correspondentName.address = g.address AND correspondentName.name = g.name");
  db.execute(
      "INSERT OR IGNORE INTO temp.correspondentRenamed (address)\n"
      "SELECT cn.address FROM temp.correspondentGone g\n"
      "JOIN correspondentName cn ON cn.address = g.address AND cn.name = g.name WHERE cn.n <= 0");
  db.execute("DELETE FROM correspondentName WHERE n <= 0 AND address IN (SELECT address FROM temp.correspondentGone)");
  return removed;
}

/// Correspondents a refresh must add, rename or remove, at the least, before it merges the
/// trigram index: a search reads every segment of the index for each trigram of its text, and a
/// refresh adds a segment (and marks removed rows in it). One merge costs about a second for
/// 100,000 correspondents; the refresh after a batch of mail touches a few hundred, whose small
/// segments the index merges by itself.
constexpr std::int64_t mergeAfterTouched = 1000;

}  // namespace

void AppDatabase::refreshCorrespondents(Database& db) {
  if (!rankingStale(db)) return;
  const std::int64_t counted = db.fetchInt64("SELECT highWater FROM correspondentState").value_or(0);
  const std::int64_t top = db.fetchInt64("SELECT COALESCE(MAX(id), 0) FROM message").value_or(0);
  db.execute(
      "CREATE TEMP TABLE IF NOT EXISTS correspondentArrived (messageId INTEGER NOT NULL, address TEXT NOT NULL, "
      "name TEXT, date NOT NULL)");
  db.execute("CREATE TEMP TABLE IF NOT EXISTS correspondentGone (address TEXT NOT NULL, name TEXT, date NOT NULL)");
  db.execute("CREATE TEMP TABLE IF NOT EXISTS correspondentRenamed (address TEXT PRIMARY KEY) WITHOUT ROWID");
  db.execute("DELETE FROM temp.correspondentArrived");
  db.execute("DELETE FROM temp.correspondentGone");
  db.execute("DELETE FROM temp.correspondentRenamed");

  const auto lastRow = [&db] { return db.fetchInt64("SELECT COALESCE(MAX(rowid), 0) FROM correspondent").value_or(0); };
  const std::int64_t lastBefore = lastRow();
  const bool changed = db.fetchInt64("SELECT EXISTS (SELECT 1 FROM correspondentChange)").value_or(0) != 0;
  const std::int64_t removed = changed ? uncount(db) : 0;

  // The new messages, and what the changed ones say now, come in.
  const std::string real = "message m JOIN account a ON a.id = m.accountId";
  db.execute("INSERT INTO temp.correspondentArrived (messageId, address, name, date)\n" +
                 appearances(real, "a.isDemo = 0 AND m.id > ?1"),
             {counted});
  if (changed)
    db.execute("INSERT INTO temp.correspondentArrived (messageId, address, name, date)\n" +
               appearances(real, "a.isDemo = 0 AND m.id IN (SELECT messageId FROM correspondentChange)"));
  db.execute(
      "INSERT INTO correspondentSeen (messageId, address, name, date)\n"
      "SELECT messageId, address, name, date FROM temp.correspondentArrived");
  db.execute(
      "INSERT OR IGNORE INTO temp.correspondentRenamed (address)\n"
      "SELECT a.address FROM temp.correspondentArrived a\n"
      "WHERE a.name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM correspondentName cn WHERE cn.address = a.address AND "
      "cn.name = a.name)");
  db.execute(
      "INSERT INTO correspondent (address, n, last, searchText)\n"
      "SELECT address, count(*), max(date), address FROM temp.correspondentArrived WHERE true GROUP BY address\n"
      "ON CONFLICT (address) DO UPDATE SET n = n + excluded.n, last = max(last, excluded.last)");
  db.execute(
      "INSERT INTO correspondentName (address, name, n)\n"
      "SELECT address, name, count(*) FROM temp.correspondentArrived WHERE name IS NOT NULL GROUP BY address, name\n"
      "ON CONFLICT (address, name) DO UPDATE SET n = n + excluded.n");
  // Names that came or went change what a search finds.
  db.execute(
      "UPDATE correspondent SET searchText = address || coalesce((SELECT group_concat(char(10) || cn.name, '')\n"
      "    FROM correspondentName cn WHERE cn.address = correspondent.address), '')\n"
      "WHERE address IN (SELECT address FROM temp.correspondentRenamed)");

  // New correspondents take rowids past the last one; renamed ones were written again.
  const std::int64_t lastAfter = lastRow();
  const std::int64_t touched = std::max<std::int64_t>(0, lastAfter - lastBefore) + removed +
                               db.fetchInt64("SELECT COUNT(*) FROM temp.correspondentRenamed").value_or(0);
  if (touched >= std::max(mergeAfterTouched, lastAfter / 50))
    db.execute("INSERT INTO correspondent_ft (correspondent_ft) VALUES ('optimize')");

  db.execute("DELETE FROM correspondentChange");
  db.execute("UPDATE correspondentState SET highWater = max(highWater, ?)", {top});
  db.execute("DELETE FROM temp.correspondentArrived");
  db.execute("DELETE FROM temp.correspondentGone");
  db.execute("DELETE FROM temp.correspondentRenamed");
}

void AppDatabase::refreshCorrespondents() const {
  if (dbWriter_->read([](Database& db) { return rankingStale(db); }))
    dbWriter_->write([](Database& db) { refreshCorrespondents(db); });
}

std::vector<Correspondent> AppDatabase::correspondents(const std::optional<std::string>& matching,
                                                       std::int64_t limit) const {
  refreshCorrespondents();
  return dbWriter_->read([&](Database& db) {
    const std::vector<std::string> own =
        db.fetchAll<std::string>("SELECT lower(email) FROM account", {}, [](const Row& row) { return row.text(0); });
    const bool searching = matching && matching->find_first_not_of(" \t") != std::string::npos;
    // The text goes into the pattern as typed (its "%" and "_" match as LIKE's own); it is bound,
    // never part of the statement.
    const std::string pattern = searching ? "%" + *matching + "%" : "";
    const bool plainText = searching && matching->find_first_of("%_\n") == std::string::npos;

    // One statement over the correspondents of `from` that meet `condition`: own addresses left
    // out, the pattern tested, the best `limit` of them.
    const auto ranked = [&](const std::string& from, const std::string& condition, Arguments arguments) {
      // The name is looked up for the rows of the result alone (a result column of the ranking
      // itself would be computed for every row it sorts).
      std::string sql =
          "SELECT r.address, r.n, r.last,\n"
          "       (SELECT cn.name FROM correspondentName cn WHERE cn.address = r.address\n"
          "        ORDER BY cn.n DESC, cn.name LIMIT 1) AS name\n"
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
        // Without wildcards a match never spans two lines of the search text, so it lies in the
        // address or in one name.
        sql += " AND c.searchText LIKE ?";
        arguments.append(pattern);
      } else if (searching) {
        sql +=
            " AND (c.address LIKE ? OR EXISTS (SELECT 1 FROM correspondentName cn\n"
            "      WHERE cn.address = c.address AND cn.name LIKE ?))";
        arguments.append(pattern);
        arguments.append(pattern);
      }
      sql +=
          " ORDER BY c.n DESC, c.last DESC, c.address LIMIT ?) r\n"
          "ORDER BY r.n DESC, r.last DESC, r.address";
      arguments.append(limit);
      return db.fetchAll<Correspondent>(sql, arguments, correspondentFrom);
    };

    if (!searching) return ranked("correspondent c", "1", {});
    // The best correspondents first: when enough of them hold the text, they are the answer. The
    // walk stops at the rank of the `rankedFirst`th correspondent (ties included), so every
    // correspondent it leaves out ranks lower than all it found.
    if (limit >= 0 && limit <= rankedFirst) {
      std::optional<std::pair<std::int64_t, SQLValue>> bound;
      db.forEach("SELECT n, last FROM correspondent ORDER BY n DESC, last DESC LIMIT 1 OFFSET ?",
                 {toSQL(rankedFirst - 1)}, [&](const Row& row) { bound.emplace(row.int64(0), row.value(1)); });
      if (!bound) return ranked("correspondent c", "1", {});
      auto found = ranked("correspondent c", "(c.n, c.last) >= (?, ?)", {toSQL(bound->first), bound->second});
      if (static_cast<std::int64_t>(found.size()) == limit) return found;
    }
    // Few correspondents hold the text: those the trigram index finds, read first (CROSS JOIN
    // keeps that order; walking the ranking would test every correspondent). A MATCH, not the
    // pattern itself, asks the index: for a pattern it would read every row it finds back from
    // its own copy of the text to test it, and the row of `correspondent` is tested anyway.
    const auto fromIndex = [&](const std::string& query) {
      return ranked("correspondent_ft f CROSS JOIN correspondent c ON c.rowid = f.rowid", "correspondent_ft MATCH ?",
                    {toSQL(query)});
    };
    if (std::string trigrams = trigramQuery(*matching); !trigrams.empty()) return fromIndex(trigrams);
    if (const auto bounds = shortTextTerms(*matching)) {
      // Any of the terms that begin with the text.
      std::string terms;
      std::int64_t holders = 0;
      bool written = true;  // a term holding NUL cannot be written in a query
      db.forEach("SELECT term, doc FROM correspondent_trigram WHERE term >= ? AND term < ?",
                 {bounds->first, bounds->second}, [&](const Row& row) {
                   terms += terms.empty() ? "\"" : " OR \"";
                   for (char c : row.textView(0)) {
                     if (c == '"') terms += '"';
                     if (c == '\0') written = false;
                     terms += c;
                   }
                   terms += '"';
                   holders += row.int64(1);
                 });
      if (terms.empty()) return std::vector<Correspondent>{};
      if (written && holders <= shortTextMostHolders) return fromIndex(terms);
    }
    return ranked("correspondent c", "1", {});
  });
}

}  // namespace quenvale
