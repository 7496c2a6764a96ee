// The terms a prefix search matches, read from the index's vocabulary: the union of their own
// matches must be exactly what the prefix query finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/store/app_database.hpp"
#include "core/store/full_text_terms.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale::testing {
namespace {

using Terms = std::optional<std::vector<std::string>>;

// The pattern is bound as a value but still parsed as full-text query syntax, so callers put each
// term in double quotes. Ascending rowids let the result be compared directly with a sorted list.
std::vector<std::int64_t> matches(Database& db, const std::string& pattern) {
  return db.fetchInt64s("SELECT rowid FROM message_ft WHERE message_ft MATCH ? ORDER BY rowid", {pattern});
}

TEST(FullTextPrefixTerms, AreTheTermsThePrefixQueryMerges) {
  TempFolder folder;
  auto store = AppDatabase::openShared(folder.path());
  // Index rows written straight into the message table's index (the tests read only rowids).
  const std::vector<std::string> texts = {"meet",     "Meeting at noon", "two meetings", "MÉETINGROOM booked",
                                          "meet2023", "meetup",          "Straße",       "die Straßen",
                                          "über",     "uber alles",      "日本語 text",  "me too"};
  // Rowids are the position in the list plus one, so "meet" is row 1 and "me too", which shares
  // only its first letters with "meet", is row 12.
  store->dbWriter().write([&](Database& db) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      db.execute(
          "INSERT INTO message_ft (rowid, subject, fromName, fromAddress, bodyText)\n"
          "VALUES (?, ?, '', '', '')",
          {static_cast<std::int64_t>(i + 1), texts[i]});
  });
  struct Case {
    std::string text;
    std::size_t most;
    // An empty list means that no term begins with the text; nullopt means that the function gives
    // no list at all.
    Terms expected;
  };
  // Six terms begin with "meet": a limit of 6 still returns them all, while 5 gives nullopt rather
  // than the first five.
  const std::vector<Case> cases = {
      {"meet", 16, std::vector<std::string>{"meet", "meet2023", "meeting", "meetingroom", "meetings", "meetup"}},
      {"MEETING", 16, std::vector<std::string>{"meeting", "meetingroom", "meetings"}},
      {"méeting", 16, std::vector<std::string>{"meeting", "meetingroom", "meetings"}},
      {"meetings", 16, std::vector<std::string>{"meetings"}},
      {"straß", 16, std::vector<std::string>{"straße", "straßen"}},
      {"Über", 16, std::vector<std::string>{"uber"}},
      {"日本", 16, std::vector<std::string>{"日本語"}},
      {"zzz", 16, std::vector<std::string>{}},
      {"meet", 6, std::vector<std::string>{"meet", "meet2023", "meeting", "meetingroom", "meetings", "meetup"}},
      // Left to the prefix query: more terms than asked for, two tokens, no token.
      {"meet", 5, std::nullopt},
      {"meet up", 16, std::nullopt},
      {"ANNUAL-Budg", 16, std::nullopt},
      {"!!", 16, std::nullopt},
  };
  store->dbWriter().read([&](Database& db) {
    for (const Case& c : cases) {
      const Terms terms = store::fullTextPrefixTerms(db, c.text, c.most);
      EXPECT_EQ(terms, c.expected) << c.text;
      // An empty list goes on, so "zzz" also checks that the prefix query finds no row.
      if (!terms) continue;
      std::vector<std::int64_t> joined;
      for (const std::string& term : *terms) {
        // Without a star the quoted term matches only itself: "meet" finds row 1 but not "meetup"
        // in row 6.
        auto each = matches(db, "\"" + term + "\"");
        joined.insert(joined.end(), each.begin(), each.end());
      }
      // Rows arrive term by term: "MEETING" gathers 2, 4, 3, which becomes 2, 3, 4. Sorting must
      // come first because unique drops only adjacent repeats, which arise when one row holds
      // several of the terms.
      std::sort(joined.begin(), joined.end());
      joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
      // The star stands outside the quotes, which makes the text a prefix.
      EXPECT_EQ(joined, matches(db, "\"" + c.text + "\"*")) << c.text;
    }
  });
}

}  // namespace
}  // namespace quenvale::testing
