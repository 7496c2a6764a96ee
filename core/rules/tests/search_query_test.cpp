/*
 * Checks how search text is cut into tokens and how terms become an FTS5 MATCH pattern. Patterns
 * are first compared as text, then run against an in-memory SQLite table to see which rows they
 * find, since a pattern can look right and still be refused or mean something else. Spelling
 * variants for i and ı tie the two together: they are tested alone and again inside the patterns.
 */
#include "core/rules/search_query.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <set>

namespace quenvale {
namespace {

using Term = SearchQuery::Term;
using Token = SearchQuery::Token;

TEST(SearchQuery, EmptyQueryIsNoSearch) {
  EXPECT_TRUE(SearchQuery{}.isEmpty());
  SearchQuery q;
  // False is a set value that asks for read mail, so it counts as a criterion; an unset field does
  // not.
  q.isUnread = false;
  EXPECT_FALSE(q.isEmpty());
  // Without terms there is no pattern at all, so a caller must leave out the MATCH rather than
  // bind an empty string.
  EXPECT_FALSE(SearchQuery{}.ftsPattern());
}

// A plain word gets a star after its closing quote and matches by prefix; a phrase gets none.
// Quotes inside a term are doubled, which is how FTS5 escapes them.
TEST(SearchQuery, FtsPatternQuotesPrefixesAndDropsPunctuation) {
  struct Case {
    const char* name;
    std::vector<Term> terms;
    // A space joins terms with an explicit AND, which FTS5 needs beside a parenthesised group of
    // spellings.
    const char* separator;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"word-and-phrase", {{"budget", false}, {"annual report", true}}, " ", R"("budget"* AND "annual report")"},
      {"excluded-or", {{"spam", false}, {"ad", false}}, " OR ", R"("spam"* OR "ad"*)"},
      {"inner-quote-doubled", {{R"(say "yo")", false}}, " ", R"("say ""yo"""*)"},
      {"dotless-i-both-ways",
       {{"bakim", false}, {"kahvaltı saati", true}},
       " ",
       R"(("bakim"* OR "bakım"*) AND ("kahvaltı saati" OR "kahvalti saati" OR "kahvalti saatı" OR "kahvaltı saatı"))"},
      {"capital-i-as-the-index-folds-it", {{"KAHVALTI", false}}, " OR ", R"(("KAHVALTI"* OR "KAHVALTı"*))"},
      {"punctuation-only-dropped", {{"-", false}, {"...", false}, {"&", false}}, " ", std::nullopt},
      {"non-latin-letters-kept", {{"çay", false}, {"-", false}, {"٣", false}}, " ", R"("çay"* AND "٣"*)"},
      {"empty-list", {}, " ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchQuery::ftsPattern(c.terms, c.separator), c.expected) << c.name;
  }
}

// The pattern against a real FTS5 table with the message index's tokenizer: every pattern is one
// FTS5 takes, and it finds the rows its terms mean.
TEST(SearchQuery, FtsPatternIsValidFTS5AndMeansItsTerms) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Closes the connection on every way out after this point, including a failed assertion.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(db, &sqlite3_close);
  // The tokenizer removes accents but keeps ı apart from i, so rows 1 and 2 differ in the index
  // and a search must name both spellings.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
                         "INSERT INTO t(rowid, body) VALUES (1, 'fatura istanbul'), (2, 'fatura ıstanbul'), "
                         "(3, 'fatura'), (4, 'istanbul'), (5, 'ab cd'), (6, 'abcd'), (7, 'say \"yo\" now'), "
                         "(8, 'fatura ab cd')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // Returns nothing when SQLite rejects the pattern, which keeps an error distinct from a search
  // that finds no rows.
  auto rows = [&](const std::string& pattern) -> std::optional<std::set<std::int64_t>> {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &statement, nullptr) != SQLITE_OK)
      return std::nullopt;
    // Passes the length explicitly, so a NUL inside the pattern would not cut it short.
    sqlite3_bind_text(statement, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    std::set<std::int64_t> found;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) found.insert(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    // FTS5 parses the pattern while stepping, so a syntax error shows up here and not when the
    // statement is prepared.
    if (rc != SQLITE_DONE) return std::nullopt;
    return found;
  };
  struct Case {
    const char* name;
    std::vector<Term> terms;
    const char* separator;
    std::set<std::int64_t> rows;
  };
  // A NUL must act as a gap between words: "ab", NUL, "cd" finds rows 5 and 8, which hold "ab cd",
  // but not row 6 with "abcd". The strings are given lengths because a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"a word, then one of several spellings", {{"fatura", false}, {"istanbul", false}}, " ", {1, 2}},
      {"one of several spellings, then a word", {{"istanbul", false}, {"fatura", false}}, " ", {1, 2}},
      {"several spellings, any of them", {{"fatura", false}, {"istanbul", false}}, " OR ", {1, 2, 3, 4, 8}},
      {"a NUL between two words", {{std::string("ab\0cd", 5), false}}, " ", {5, 8}},
      {"a NUL in a phrase beside a word", {{"fatura", false}, {std::string("ab\0cd", 5), true}}, " ", {8}},
      {"a NUL at the end", {{std::string("ab\0", 3), false}}, " ", {5, 6, 8}},
      {"an inner quote", {{R"(say "yo")", true}}, " ", {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pattern = SearchQuery::ftsPattern(c.terms, c.separator);
    // Stops the test here, because the next line dereferences the pattern.
    ASSERT_TRUE(pattern);
    EXPECT_EQ(rows(*pattern), std::optional<std::set<std::int64_t>>(c.rows)) << *pattern << ": " << sqlite3_errmsg(db);
  }
}

TEST(SearchQuery, DotlessIVariantsVaryTheFirstFourIsAndNothingElse) {
  EXPECT_EQ(SearchQuery::dotlessIVariants("budget"), (std::vector<std::string>{"budget"}));
  // The typed spelling comes first. Two places with two choices each make four spellings.
  EXPECT_EQ(SearchQuery::dotlessIVariants("İzmir"), (std::vector<std::string>{"İzmir", "ızmir", "izmır", "ızmır"}));
  // Five places: the fifth stays as typed, so sixteen spellings at most.
  const auto many = SearchQuery::dotlessIVariants("iiiii");
  EXPECT_EQ(many.size(), 16u);
  // In UTF-8 the dotless ı takes two bytes, so a last byte of "i" proves the fifth place was not
  // varied.
  for (const std::string& each : many) EXPECT_EQ(each.substr(each.size() - 1), "i") << each;
}

TEST(SearchQuery, TokensSplitOutsideQuotes) {
  EXPECT_EQ(
      SearchQuery::tokens("report \"from:sales team\"  -draft\tis:unread\n"),
      (std::vector<Token>{{"report", false}, {"from:sales team", true}, {"-draft", false}, {"is:unread", false}}));
  EXPECT_EQ(SearchQuery::tokens("from:\"sales team\""), (std::vector<Token>{{"from:sales team", true}}));
  EXPECT_EQ(SearchQuery::tokens("a \"\" b"), (std::vector<Token>{{"a", false}, {"", true}, {"b", false}}));
  EXPECT_EQ(SearchQuery::tokens("\"unclosed quote"), (std::vector<Token>{{"unclosed quote", true}}));
  // The ideographic space, U+3000, separates tokens just as ASCII blanks do.
  EXPECT_TRUE(SearchQuery::tokens(" \t\u3000 ").empty());
}

}  // namespace
}  // namespace quenvale
