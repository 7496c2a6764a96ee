/*
 * Pins down how tool results are cut to a character budget and how a conversation is folded into
 * one prompt text. The budget tests compare the kept prefix, the marker added after a cut and the
 * reported cost, counting characters as a reader sees them rather than bytes or code points. The
 * transcript test covers the labels, the limit and which messages are dropped.
 */
#include <gtest/gtest.h>

#include "core/ai/ai_chat.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

const std::string marker(AIChat::cutShortMarker);

TEST(ToolBudgetTest, MarkerIs78Characters) { EXPECT_EQ(unicode::characterCount(marker), 78u); }

TEST(ToolBudgetTest, CutsCountUserPerceivedCharacters) {
  const std::string family = "👨‍👩‍👧‍👦";  // one character, seven code points, 25 bytes
  const std::string flag = "🇩🇪";
  const std::string accented = "e\u0301";
  const std::string hangul = "\u1100\u1161\u11a8";  // one syllable of three jamo
  struct Row {
    const char* name;
    std::string text;
    long budget;
    std::string sent;
    std::size_t cost;
  };
  // The marker comes on top of the budget: "abcdef" with budget 2 keeps "ab" and costs 2 + 78 =
  // 80. An empty text fits a budget of 0, but a negative budget yields the marker even then.
  std::vector<Row> rows = {
      {"fits", "abc", 5, "abc", 3},
      {"exactly", "abc", 3, "abc", 3},
      {"cut", "abcdef", 2, "ab" + marker, 2 + 78},
      {"zero-budget-empty-text", "", 0, "", 0},
      {"zero-budget", "x", 0, marker, 78},
      {"negative-empty", "", -78, marker, 78},
      {"family-fits", family + family, 2, family + family, 2},
      {"family-cut", family + family + family, 2, family + family + marker, 80},
      {"flags", flag + flag + flag, 1, flag + marker, 79},
      {"combining", accented + accented, 1, accented + marker, 79},
      {"hangul", hangul + hangul, 1, hangul + marker, 79},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AIChat::CutResult cut = AIChat::cutToBudget(row.text, row.budget);
    EXPECT_EQ(cut.text, row.sent);
    EXPECT_EQ(cut.characters, row.cost);
    // Recounts the joined text, which also shows that the marker does not merge with the last kept
    // character.
    EXPECT_EQ(cut.characters, unicode::characterCount(cut.text));
  }
}

TEST(ToolBudgetTest, NeverSplitsAClusterOrAUTF8Sequence) {
  // Every budget over a text of mixed clusters: what is kept is a whole-cluster prefix.
  std::string text =
      "a👨‍👩‍👧é🇩🇪\u1100\u1161\u11a8x\xF0\x9F\x98"
      "z";  // ends with a cut-off sequence
  std::size_t total = unicode::characterCount(text);
  for (long budget = 0; budget <= static_cast<long>(total); ++budget) {
    AIChat::CutResult cut = AIChat::cutToBudget(text, budget);
    // At the full budget nothing is cut and no marker is there to remove, so the whole text counts
    // as kept.
    std::string kept = cut.text.ends_with(marker) ? cut.text.substr(0, cut.text.size() - marker.size()) : cut.text;
    EXPECT_TRUE(text.starts_with(kept)) << budget;
    EXPECT_EQ(unicode::characterCount(kept), static_cast<std::size_t>(budget)) << budget;
    if (budget < static_cast<long>(total) - 2) {  // before the cut-off sequence of the input itself
      EXPECT_TRUE(unicode::isValidUtf8(kept)) << budget;
    }
  }
}

TEST(ToolBudgetTest, LongResultCostsOnlyItsKeptPrefix) {
  std::string huge(64 << 20, 'a');
  AIChat::CutResult cut = AIChat::cutToBudget(huge, 15000);
  // Sizes are in bytes, so the marker's byte size is added here, while the cost below uses its 78
  // characters: 15,000 + 78 = 15,078.
  EXPECT_EQ(cut.text.size(), 15000 + marker.size());
  EXPECT_EQ(cut.characters, 15078u);
}

TEST(TranscriptTest, FoldsTheConversationWithinTheLimit) {
  using Role = AIMessage::Role;
  EXPECT_EQ(AIChat::transcript({}, 100), "");
  // A single message is sent bare, with no heading or label, and is still cut to the limit.
  EXPECT_EQ(AIChat::transcript({{Role::user, "abcdef"}}, 3), "abc");
  EXPECT_EQ(AIChat::transcript({{Role::user, "A"}, {Role::assistant, "B"}, {Role::user, "C"}}, 100),
            "Conversation so far:\nUser: A\n\nYou: B\n\nUser: C");
  std::string twenty(20, 'x');
  // The newest message alone is over the limit of 10, so its first 10 characters are kept and the
  // older ones are dropped.
  EXPECT_EQ(AIChat::transcript({{Role::user, twenty}, {Role::assistant, twenty}, {Role::user, "question asked"}}, 10),
            "question a");
  // An older short message is dropped once a newer one did not fit.
  EXPECT_EQ(AIChat::transcript({{Role::user, "hi"}, {Role::assistant, twenty}, {Role::user, "q"}}, 12), "q");
}

}  // namespace
}  // namespace quenvale
