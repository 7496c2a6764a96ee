/*
 * Checks how a tree of search criteria becomes IMAP search text, and which questions can be asked
 * of the tree beforehand. Rendering produces a sequence of parts that separates protocol text from
 * user strings, or a single joined text. Dates depend on the calendar passed in, so most tests use
 * UTC through a helper. Interval validation, the invalid keyword check and the charset need each
 * look through nested criteria.
 */
#include <gtest/gtest.h>

#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/search_criteria.hpp"

namespace tarnwick {
namespace {

using S = SearchCriteria;
using namespace std::chrono;

std::string key(const S& c) { return c.searchKeyText(SearchCalendar::utc()); }

// Turns the outcome into text so that cases compare in one line: the error's message, or "valid"
// if nothing was thrown. Another exception type is not caught and fails the test.
std::string withinError(const S& c) {
  try {
    c.validateWithin();
  } catch (const IMAPError& e) {
    EXPECT_EQ(e.kind(), IMAPError::Kind::invalidArgument);
    return e.text();
  }
  return "valid";
}

TEST(SearchCriteria, RendersKeysWithGrouping) {
  // Quotes and backslashes in strings are escaped. Non-ASCII text becomes a literal whose length
  // counts bytes: five letters, two of them two bytes long, give {7}. Keywords that cannot be sent
  // as they stand turn into CUSTOM, and the largest 32-bit UID is written as "*". Top-level AND
  // terms are joined by spaces without an outer pair of parentheses, which appears only under an
  // operator such as NOT; an AND of one term collapses to that term.
  const std::vector<std::pair<S, std::string>> cases = {
      {S::seen(), "SEEN"},
      {S::new_(), "NEW"},
      {S::from("Ann \"A\" \\ B"), "FROM \"Ann \\\"A\\\" \\\\ B\""},
      {S::subject("Gr\u00FC\u00DFe"), "SUBJECT {7}\r\nGr\u00FC\u00DFe"},
      {S::header("List-ID", "x"), "HEADER List-ID \"x\""},
      {S::header("Odd Name", "x"), "HEADER \"Odd Name\" \"x\""},
      {S::keyword("$Junk"), "KEYWORD $Junk"},
      {S::keyword("my flag"), "KEYWORD CUSTOM"},
      {S::unkeyword(""), "UNKEYWORD CUSTOM"},
      {S::keyword("a]b"), "KEYWORD a]b"},
      {S::larger(0), "LARGER 0"},
      {S::younger(-5), "YOUNGER -5"},
      {S::uid(42), "UID 42"},
      {S::uid(4294967295LL), "UID *"},
      {S::modSeq({620162338, {{"\\Draft", SearchModSequence::EntryType::all}}}),
       "MODSEQ \"/flags/\\\\Draft\" all 620162338"},
      {S::modSeq({7, {}}), "MODSEQ 7"},
      {S::not_(S::and_({S::seen()})), "NOT SEEN"},
      {S::not_(S::not_(S::seen())), "NOT (NOT SEEN)"},
      {S::and_({}), "()"},
      {S::or_(S::not_(S::seen()), S::flagged()), "OR (NOT SEEN) FLAGGED"},
      {S::not_(S::or_(S::seen(), S::flagged())), "NOT (OR SEEN FLAGGED)"},
      {S::and_({S::or_(S::seen(), S::draft()), S::unseen()}), "(OR SEEN DRAFT) UNSEEN"},
      {S::not_(S::and_({S::seen(), S::draft()})), "NOT (SEEN DRAFT)"},
      {S::not_(S::and_({S::or_(S::seen(), S::draft())})), "NOT (OR SEEN DRAFT)"},
  };
  for (const auto& [criterion, expected] : cases) EXPECT_EQ(key(criterion), expected);
}

TEST(SearchCriteria, KeyPartsSeparateStringsFromProtocolText) {
  // Neighbouring protocol text is merged into one part, spaces included, while the user's string
  // stays separate and unquoted. That makes three parts for two criteria.
  auto parts = S::or_(S::to("a@b"), S::all()).searchKey(SearchCalendar::utc());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], (SearchKeyPart{SearchKeyPart::Kind::atoms, "OR TO "}));
  EXPECT_EQ(parts[1], (SearchKeyPart{SearchKeyPart::Kind::string, "a@b"}));
  EXPECT_EQ(parts[2], (SearchKeyPart{SearchKeyPart::Kind::atoms, " ALL"}));
  EXPECT_TRUE(S::and_({S::keyword("ok"), S::not_(S::keyword("bad one"))}).containsInvalidKeyword());
  EXPECT_FALSE(S::keyword("$Forwarded").containsInvalidKeyword());
}

TEST(SearchCriteria, DatesFollowTheCalendarsLocalDay) {
  // 2026-02-28 23:30 UTC.
  const auto instant = sys_days{year{2026} / February / 28} + hours{23} + minutes{30};
  EXPECT_EQ(S::searchDate(instant, SearchCalendar::utc()), (SearchDate{2026, 2, 28}));
  // Zone names of this form have an inverted sign: Etc/GMT-2 is two hours ahead of UTC. 23:30 on
  // 28 February is therefore 01:30 on 1 March there.
  EXPECT_EQ(S::searchDate(instant, SearchCalendar("Etc/GMT-2")), (SearchDate{2026, 3, 1}));
  EXPECT_EQ(S::since(instant).searchKeyText(SearchCalendar("Etc/GMT-2")), "SINCE 1-Mar-2026");
  EXPECT_EQ(key(S::sentBefore(sys_days{year{1999} / December / 31})), "SENTBEFORE 31-Dec-1999");
  const auto early = sys_days{year{1850} / January / 1};
  // Values that cannot be expressed are rejected while rendering, not when the criterion is
  // created. For UIDs, that means -1 and 2^32, just past the 32-bit range.
  EXPECT_THROW(key(S::on(early)), IMAPError);
  EXPECT_THROW(key(S::uid(-1)), IMAPError);
  EXPECT_THROW(key(S::uid(4294967296LL)), IMAPError);
}

TEST(SearchCriteria, WithinValidationAndUse) {
  EXPECT_EQ(withinError(S::older(0)), "WITHIN interval must be a positive integer (got 0)");
  EXPECT_EQ(withinError(S::younger(-5)), "WITHIN interval must be a positive integer (got -5)");
  EXPECT_EQ(withinError(S::older(1)), "valid");
  // Validation descends through AND and NOT, so a bad interval cannot hide inside a group.
  EXPECT_EQ(withinError(S::and_({S::all(), S::not_(S::younger(0))})),
            "WITHIN interval must be a positive integer (got 0)");
  // Both branches are invalid; the left one is reported because it is visited first.
  EXPECT_EQ(withinError(S::or_(S::older(0), S::younger(-1))), "WITHIN interval must be a positive integer (got 0)");
  EXPECT_TRUE(S::not_(S::and_({S::seen(), S::younger(60)})).usesWithin());
  EXPECT_FALSE(S::and_({}).usesWithin());
  EXPECT_FALSE(S::larger(5).usesWithin());
}

TEST(SearchCriteria, CharsetNeeds) {
  EXPECT_TRUE(S::subject("M\u00FCller").requiresUTF8());
  // Only the header's value decides here; a non-ASCII header name does not ask for UTF-8, and
  // neither does a keyword.
  EXPECT_FALSE(S::header("X-M\u00FCller", "ascii").requiresUTF8());
  EXPECT_TRUE(S::header("X", "\u00FC").requiresUTF8());
  EXPECT_FALSE(S::keyword("\u00FC").requiresUTF8());
  EXPECT_TRUE(S::or_(S::seen(), S::not_(S::body("\u00E9"))).requiresUTF8());
  // No charset is named unless at least one criterion in the list needs it.
  EXPECT_FALSE(S::charset({}).has_value());
  EXPECT_FALSE(S::charset({S::seen(), S::flagged()}).has_value());
  EXPECT_EQ(S::charset({S::seen(), S::from("J\u00F6rg")}), "UTF-8");
}

}  // namespace
}  // namespace tarnwick
