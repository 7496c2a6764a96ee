#include "core/support/regex.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenvale {
namespace {

TEST(Regex, ReplaceAllUsesGroupsAndWorksLeftToRight) {
  static const Regex tag("<(b|i)>");
  EXPECT_EQ(tag.replaceAll("<b>bold</b> <i>x", "[$1]"), "[b]bold</b> [i]x");
}

TEST(Regex, OffsetsAreUtf8Bytes) {
  static const Regex word("w\\w+");
  auto match = word.firstMatch("äöü wörld");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->begin, 7u);  // three two-byte letters and a space
  EXPECT_EQ(*match->groups[0], "wörld");
}

// Every ill-formed sequence: the offsets still point into the text at the bytes matched, so
// that callers may slice it with them. "." tiles the text; "x" finds each x where it stands.
TEST(Regex, OffsetsStayInTheTextForInvalidUtf8) {
  static const Regex any(".", Regex::dotMatchesLineSeparators);
  static const Regex ex("x");
  static const Regex reference("&([a-z]+);");
  const std::vector<std::string> bad = {
      "\x80",              // a lone continuation byte
      "\xBF\xBF\xBF",      // several
      "\xC3",              // a two-byte lead and nothing after
      "\xE2\x82",          // a three-byte sequence cut short
      "\xF0\x9F\x98",      // a four-byte sequence cut short
      "\xC0\x80",          // an overlong NUL
      "\xE0\x80\xAF",      // an overlong slash
      "\xED\xA0\x80",      // a UTF-16 surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\xFF\xFE",      // bytes never in UTF-8
      "\xF0\x9F\x98\x80",  // well-formed (an emoji), for comparison
  };
  for (const auto& piece : bad) {
    const std::string text = piece + "x" + piece + piece + "x" + piece;
    SCOPED_TRACE(::testing::PrintToString(text));
    std::size_t at = 0;
    for (const auto& m : any.allMatches(text)) {
      EXPECT_EQ(m.begin, at);
      EXPECT_GT(m.end, m.begin);
      at = m.end;
    }
    EXPECT_EQ(at, text.size());
    const auto xs = ex.allMatches(text);
    ASSERT_EQ(xs.size(), 2u);
    for (const auto& m : xs) {
      ASSERT_LT(m.begin, text.size());
      EXPECT_EQ(text[m.begin], 'x');
      EXPECT_EQ(m.end, m.begin + 1);
    }
  }
  // The five bytes that had an entity's match end past the text.
  const std::string five = "\xB0&nb;";
  const auto match = reference.firstMatch(five);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->begin, 1u);
  EXPECT_EQ(match->end, 5u);
  EXPECT_EQ(*match->groups[1], "nb");
}

TEST(Regex, CaseInsensitiveCountAndOptionalGroups) {
  static const Regex pattern("(x)?style", Regex::caseInsensitive);
  EXPECT_EQ(pattern.count("STYLE style xStyle"), 3u);
  auto matches = pattern.allMatches("style");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_FALSE(matches[0].groups[1].has_value());
}

TEST(Regex, InvalidPatternThrows) { EXPECT_THROW(Regex("(unclosed"), std::invalid_argument); }

}  // namespace
}  // namespace quenvale
