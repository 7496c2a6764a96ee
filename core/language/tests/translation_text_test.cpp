/*
 * Checks the clean-up of message text and its cutting into chunks. Long inputs are generated
 * sentences of a known length, so the packing sums can be compared as piece lengths; short inputs
 * with limits such as 5 and 6 show the wording of each cut.
 */
#include "core/language/translation_text.hpp"

#include <gtest/gtest.h>

#include "core/assistant/characters.hpp"

namespace quenvale::translation {
namespace {

std::vector<std::size_t> lengths(const std::vector<std::string>& pieces) {
  std::vector<std::size_t> out;
  for (const auto& piece : pieces) out.push_back(characters::count(piece));
  return out;
}

TEST(TranslationText, StripsLinkTargetsThatFollowAWordAndFoldsBlankRuns) {
  // A target goes only when a non-space character stands right before the angle bracket. An
  // opening parenthesis counts as one, hence the empty pair left in the mailto case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Read it here<https://example.com/a?b=c> today", "Read it here today"},
      {"Read it here <https://example.com/a> today", "Read it here <https://example.com/a> today"},
      {"<https://example.com/a> at the start", "<https://example.com/a> at the start"},
      {"Write (<mailto:someone@example.com>) to us", "Write () to us"},
      {"Plain link<http://example.com/x>.", "Plain link."},
      {"Spaces inside stay<https://example.com/a b>", "Spaces inside stay<https://example.com/a b>"},
      {"Other schemes stay<ftp://example.com/a>", "Other schemes stay<ftp://example.com/a>"},
      {"one\n\n\n\n\ntwo", "one\n\ntwo"},
      {"one\n\ntwo", "one\n\ntwo"},
      {"one\n\n\ntwo", "one\n\ntwo"},
      {"  \n text \n\n ", "text"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(stripLinkTargets(text), expected) << text;
}

TEST(TranslationText, ParagraphsSplitAtBlankLinesWithCRLFReadAsLF) {
  // The four line feeds after Two enclose an empty paragraph, which is dropped. Three keeps its
  // two spaces because only line breaks are trimmed.
  EXPECT_EQ(paragraphs("One\r\n\r\nTwo\n\n\n\nThree  \n"), (std::vector<std::string>{"One", "Two", "Three  "}));
  EXPECT_EQ(paragraphs("\n\n\n"), std::vector<std::string>{});
  EXPECT_EQ(chunks("One\r\n\r\nTwo", 100), chunks("One\n\nTwo", 100));
  EXPECT_EQ(chunks("One\r\n\r\nTwo", 100), std::vector<std::string>{"One\n\nTwo"});
}

// The capital at the start matters: ICU's rules see no sentence end at a full stop followed by a
// lower-case word. For 100, "Ab" and 24 times " abc" make 98, one "d" makes 99 and the full stop
// 100.
std::string sentence(std::size_t length) {
  // "Word word ... word." of exactly `length` characters.
  std::string out = "Ab";
  while (out.size() + 4 < length) out += " abc";
  while (out.size() + 1 < length) out += "d";
  return out + ".";
}

TEST(TranslationText, PacksSentencesAndCutsOverlongWords) {
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += (i ? " " : "") + sentence(100);
  // Twenty-four sentences and 23 spaces make 2423; a twenty-fifth would make 2524, past 2500. The
  // two sentences left over give 201.
  EXPECT_EQ(lengths(sentenceChunks(fifty, 2500)), (std::vector<std::size_t>{2423, 2423, 201}));

  const std::string longWord(6000, 'x');
  EXPECT_EQ(lengths(sentenceChunks(longWord, 2500)), (std::vector<std::size_t>{2500, 2500, 1000}));

  // Words of an overlong sentence stay whole where they fit; a cut word begins a new piece.
  EXPECT_EQ(sentenceChunks("aa bb cccccccc dd", 5), (std::vector<std::string>{"aa bb", "ccccc", "ccc", "dd"}));
  // A paragraph within the limit comes back as it is.
  EXPECT_EQ(sentenceChunks("  Short one. Two.  ", 100), std::vector<std::string>{"  Short one. Two.  "});
  // Characters, not bytes: a six-character word of two-byte letters fits a limit of 6.
  EXPECT_EQ(sentenceChunks("äöüäöü äöü", 6), (std::vector<std::string>{"äöüäöü", "äöü"}));
}

TEST(TranslationText, ChunksJoinParagraphsUpToTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::vector<std::size_t> expected;
  };
  const std::string p1500 = sentence(1500);
  const std::string p1250 = sentence(1250);
  // Two paragraphs of 1250 share a chunk since 1250 + 1250 is not above 2500, though the result
  // measures 2502; two of 1500 would make 3000 and stay apart.
  const std::vector<Case> cases = {
      {"two of 1500", p1500 + "\n\n" + p1500, 2500, {1500, 1500}},
      {"two of 1250: the joiners are not counted", p1250 + "\n\n" + p1250, 2500, {2502}},
      {"three of 1250", p1250 + "\n\n" + p1250 + "\n\n" + p1250, 2500, {2502, 1250}},
      {"empty", "", 2500, {}},
      {"line breaks only", "\n\r\n\n", 2500, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengths(chunks(c.text, c.limit)), c.expected);
  }
  // A single line feed does not end a paragraph, so the one before "third" survives inside the
  // chunk.
  EXPECT_EQ(chunks("\nFirst\n\n\n\nSecond line\nthird\n", 2500),
            std::vector<std::string>{"First\n\nSecond line\nthird"});
}

}  // namespace
}  // namespace quenvale::translation
