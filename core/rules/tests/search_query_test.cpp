#include "core/rules/search_query.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

using Term = SearchQuery::Term;
using Token = SearchQuery::Token;

TEST(SearchQuery, EmptyQueryIsNoSearch) {
  EXPECT_TRUE(SearchQuery{}.isEmpty());
  SearchQuery q;
  q.isUnread = false;
  EXPECT_FALSE(q.isEmpty());
  EXPECT_FALSE(SearchQuery{}.ftsPattern());
}

TEST(SearchQuery, FtsPatternQuotesPrefixesAndDropsPunctuation) {
  struct Case {
    const char* name;
    std::vector<Term> terms;
    const char* separator;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"word-and-phrase", {{"budget", false}, {"annual report", true}}, " ", R"("budget"* "annual report")"},
      {"excluded-or", {{"spam", false}, {"ad", false}}, " OR ", R"("spam"* OR "ad"*)"},
      {"inner-quote-doubled", {{R"(say "yo")", false}}, " ", R"("say ""yo"""*)"},
      {"dotless-i-both-ways",
       {{"bakim", false}, {"kahvaltı saati", true}},
       " ",
       R"(("bakim"* OR "bakım"*) ("kahvaltı saati" OR "kahvalti saati" OR "kahvalti saatı" OR "kahvaltı saatı"))"},
      {"capital-i-as-the-index-folds-it", {{"KAHVALTI", false}}, " OR ", R"(("KAHVALTI"* OR "KAHVALTı"*))"},
      {"punctuation-only-dropped", {{"-", false}, {"...", false}, {"&", false}}, " ", std::nullopt},
      {"non-latin-letters-kept", {{"çay", false}, {"-", false}, {"٣", false}}, " ", R"("çay"* "٣"*)"},
      {"empty-list", {}, " ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchQuery::ftsPattern(c.terms, c.separator), c.expected) << c.name;
  }
}

TEST(SearchQuery, DotlessIVariantsVaryTheFirstFourIsAndNothingElse) {
  EXPECT_EQ(SearchQuery::dotlessIVariants("budget"), (std::vector<std::string>{"budget"}));
  EXPECT_EQ(SearchQuery::dotlessIVariants("İzmir"), (std::vector<std::string>{"İzmir", "ızmir", "izmır", "ızmır"}));
  // Five places: the fifth stays as typed, so sixteen spellings at most.
  const auto many = SearchQuery::dotlessIVariants("iiiii");
  EXPECT_EQ(many.size(), 16u);
  for (const std::string& each : many) EXPECT_EQ(each.substr(each.size() - 1), "i") << each;
}

TEST(SearchQuery, TokensSplitOutsideQuotes) {
  EXPECT_EQ(
      SearchQuery::tokens("report \"from:sales team\"  -draft\tis:unread\n"),
      (std::vector<Token>{{"report", false}, {"from:sales team", true}, {"-draft", false}, {"is:unread", false}}));
  EXPECT_EQ(SearchQuery::tokens("from:\"sales team\""), (std::vector<Token>{{"from:sales team", true}}));
  EXPECT_EQ(SearchQuery::tokens("a \"\" b"), (std::vector<Token>{{"a", false}, {"", true}, {"b", false}}));
  EXPECT_EQ(SearchQuery::tokens("\"unclosed quote"), (std::vector<Token>{{"unclosed quote", true}}));
  EXPECT_TRUE(SearchQuery::tokens(" \t\u3000 ").empty());
}

}  // namespace
}  // namespace quenvale
