#include "core/support/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenvale::unicode {
namespace {

TEST(UnicodeText, CaseMappingIsFullAndLocaleFree) {
  EXPECT_EQ(lowercased("ÀÉÎ İ"), "àéî i̇");  // dotted capital I keeps its dot (no Turkish rule)
  EXPECT_EQ(uppercased("straße"), "STRASSE");
  EXPECT_EQ(caseFolded("Straße"), caseFolded("STRASSE"));
}

TEST(UnicodeText, WidthFoldingTouchesOnlyWideAndNarrowForms) {
  EXPECT_EQ(widthFolded("ＡＢＣ１２３"), "ABC123");
  EXPECT_EQ(widthFolded("ｶﾀｶﾅ"), "カタカナ");
  EXPECT_EQ(widthFolded("ﬁ é"), "ﬁ é");  // ligatures and accents are not width forms
}

TEST(UnicodeText, SearchFoldingOfASCIIIsTheFullFoldingsResult) {
  // Every ASCII character alone and amid others (NUL included), and text past ASCII, against
  // the three foldings run one after another.
  std::vector<std::string> texts = {
      "",           "Invoice-2024_Q3.PDF", "KELVIN kelvin", std::string("a\0B", 3), "ISTANBUL.txt",
      "Straße.doc", "ＲＥＰＯＲＴ.pdf",    "DİYARBAKIR ıi"};
  for (int c = 0; c < 0x80; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    texts.push_back("x" + std::string(1, static_cast<char>(c)) + "Y");
  }
  for (const auto& text : texts) EXPECT_EQ(searchFolded(text), dotlessIFolded(widthFolded(caseFolded(text)))) << text;
}

TEST(UnicodeText, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("e\xCC\x81", "\xC3\xA9"));
  EXPECT_FALSE(canonicallyEqual("e", "\xC3\xA9"));
}

TEST(UnicodeText, PropertiesAndClusters) {
  EXPECT_TRUE(isBlank(U'\t'));
  EXPECT_TRUE(isBlank(U'\u00A0'));
  EXPECT_FALSE(isBlank(U'\n'));
  EXPECT_TRUE(isWhiteSpace(U'\n'));
  EXPECT_TRUE(isLetterOrDigit(U'ß'));
  EXPECT_FALSE(isLetterOrDigit(U'-'));
  EXPECT_EQ(characterCount("e\xCC\x81👍🏽a"), 3u);
  EXPECT_EQ(prefixCharacters("e\xCC\x81👍🏽a", 2), "e\xCC\x81👍🏽");
  EXPECT_EQ(prefixCharacters("e\xCC\x81👍🏽a", 3), "e\xCC\x81👍🏽a");
  EXPECT_EQ(prefixCharacters("e\xCC\x81👍🏽a", 12), "e\xCC\x81👍🏽a") << "as many bytes as the limit";
  EXPECT_EQ(trimmedWhiteSpace("\u2003 hi \n"), "hi");
  EXPECT_EQ(trimmedBlanks("\u2003\t hi\u00A0\u202F"), "hi");
  EXPECT_EQ(trimmedBlanks(" \nhi\n "), "\nhi\n") << "line breaks stay";
  EXPECT_EQ(trimmedBlanks("\u3000 \t"), "");
}

TEST(UnicodeText, InvalidUtf8ReadsAsReplacement) {
  EXPECT_FALSE(isValidUtf8("a\xFF"));
  EXPECT_TRUE(isValidUtf8("ä"));
  EXPECT_EQ(toUtf8(toUtf32("a\xFF"
                           "b")),
            "a\uFFFD"
            "b");
  // A short text is mended the same way as a long one when it is cut.
  EXPECT_EQ(prefixCharacters("a\xFF", 5), "a\uFFFD");
}

}  // namespace
}  // namespace quenvale::unicode
