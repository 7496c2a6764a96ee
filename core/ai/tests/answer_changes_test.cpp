// Answers handed over as changes: what the reader shows after each piece, the final answer, and
// the bytes it costs.
#include "core/ai/answer_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenvale {
namespace {

struct Reader {
  ShownAnswer writer;
  AnswerText text;
  std::size_t handed = 0;
  /// What the reader shows after each piece that changed it.
  std::vector<std::string> feed(const std::vector<std::string>& pieces) {
    std::vector<std::string> shown;
    for (const auto& piece : pieces) {
      if (auto change = writer.append(piece)) {
        handed += change->added.size();
        text.apply(*change);
        EXPECT_EQ(text.text(), writer.shown());
        shown.push_back(text.text());
      }
    }
    return shown;
  }
};

TEST(AnswerChanges, WhatTheReaderShowsAfterEachPiece) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"pieces-add-up", {"Hel", "lo"}, {"Hel", "Hello"}},
      {"white-space-at-the-end-waits-for-what-follows", {"Hello ", "  ", "world\n"}, {"Hello", "Hello   world"}},
      {"white-space-at-the-start-never-shows", {" \n", "\xC2\xA0", " Hi"}, {"Hi"}},
      {"unicode-white-space-waits-too", {"Hi\xE2\x80\x83", "there"}, {"Hi", "Hi\xE2\x80\x83there"}},
      {"thinking-never-shows", {"<think>the plan", "</think>", " Hi "}, {"Hi"}},
      {"a-possible-tag-start-waits", {"a <thi", "s>b"}, {"a", "a <this>b"}},
      {"a-tag-cut-in-pieces-is-removed", {"x<", "think>y</th", "ink>z"}, {"x", "xz"}},
      {"a-character-cut-between-pieces",
       {"Gr\xC3",
        "\xBC\xC3\x9F"
        "e"},
       {"Gr",
        "Gr\xC3\xBC\xC3\x9F"
        "e"}},
  };
  for (const auto& c : cases) {
    Reader reader;
    EXPECT_EQ(reader.feed(c.pieces), c.shown) << c.name;
  }
}

TEST(AnswerChanges, RoundsJoinWithABlankLineAndTheFinalAnswerReplacesWhatDiffers) {
  Reader reader;
  reader.writer.startRound("");
  EXPECT_EQ(reader.feed({"Looking", ".", "  "}), (std::vector<std::string>{"Looking", "Looking."}));
  // The tool chat hands the next round the earlier answer as it finished it.
  reader.writer.startRound("Looking.  ");
  EXPECT_EQ(reader.feed({"Found ", "it."}), (std::vector<std::string>{"Looking.\n\nFound", "Looking.\n\nFound it."}));
  const auto same = reader.writer.replace("Looking.\n\nFound it.");
  EXPECT_EQ(same, (AnswerChange{19, ""}));
  // A final answer that differs keeps only what both share.
  const auto final = reader.writer.replace("Looking.\n\nFound them.");
  EXPECT_EQ(final, (AnswerChange{16, "them."}));
  reader.text.apply(same);
  reader.text.apply(final);
  EXPECT_EQ(reader.text.text(), "Looking.\n\nFound them.");

  // A round that starts after text the reader showed differently (a held-back start of a tag
  // that the first round kept as text) is set right once, at its first text.
  Reader other;
  other.feed({"Wait <", "b"});
  other.writer.startRound("Wait <b");
  const auto change = other.writer.append("More");
  ASSERT_TRUE(change);
  other.text.apply(*change);
  EXPECT_EQ(other.text.text(), "Wait <b\n\nMore");
}

// A 256 KB answer in 16-byte pieces costs the reader 256 KB, not the answer again at each piece.
TEST(AnswerChanges, TheBytesHandedOverGrowWithTheAnswer) {
  Reader reader;
  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 16384; ++i) {
    std::string piece = (i % 7 == 6) ? "<think>a</think>"
                                     : "word gr\xC3\xBC\xC3\x9F"
                                       "e ";
    piece.resize(16, '.');
    pieces.push_back(piece);
    whole += piece;
  }
  for (const auto& piece : pieces) {
    if (auto change = reader.writer.append(piece)) {
      reader.handed += change->added.size();
      reader.text.apply(*change);
    }
  }
  EXPECT_EQ(reader.text.text(), reader.writer.shown());
  EXPECT_LE(reader.handed, whole.size());
  EXPECT_GE(reader.handed, whole.size() / 2);
  const std::string final = AIChat::trimmed(AIChat::stripThinking(whole));
  const auto last = reader.writer.replace(final);
  EXPECT_LT(last.added.size(), 64u);
  reader.text.apply(last);
  EXPECT_EQ(reader.text.text(), final);
}

}  // namespace
}  // namespace quenvale
