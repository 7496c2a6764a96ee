#include "core/support/regex.hpp"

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
