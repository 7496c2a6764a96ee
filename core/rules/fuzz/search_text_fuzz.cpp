// Search text arrives from the search field and from the tool and intent interfaces: reading it
// as query syntax or as a plain-language request, writing it back and merging two readings must
// not crash on any bytes, and the canonical text of a query must read back as a query again. The
// full-text patterns of its terms are ones FTS5 takes (run against a table of the message
// index's tokenizer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/rules/natural_search.hpp"
#include "core/rules/search_query.hpp"

using namespace quenvale;

namespace {

// Runs `pattern` as a MATCH; false when FTS5 refuses it.
bool matches(const std::string& pattern) {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open(":memory:", &opened) != SQLITE_OK ||
        sqlite3_exec(opened,
                     "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
                     "INSERT INTO t(body) VALUES ('fatura istanbul ıstanbul')",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    return opened;
  }();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &statement, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(statement, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SearchCalendar calendar = SearchCalendar::gregorian("Europe/Istanbul", 2);
  static const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'710'000'000));
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const SearchQuery query = SearchQuery::parsing(text, calendar);
  const std::string canonical = query.text(calendar);
  const SearchQuery again = SearchQuery::parsing(canonical, calendar);
  // Writing back is stable after one round.
  if (again.text(calendar) != SearchQuery::parsing(again.text(calendar), calendar).text(calendar)) std::abort();
  for (const auto& pattern : {query.ftsPattern(), query.excludedFTSPattern()})
    if (pattern && !matches(*pattern)) std::abort();

  const SearchQuery reading = NaturalSearch::interpret(text, now, calendar);
  (void)NaturalSearch::looksNatural(text, now, calendar);
  (void)NaturalSearch::merge(query, reading, std::string(text));
  (void)NaturalSearch::merge(reading, query, std::nullopt);
  return 0;
}
