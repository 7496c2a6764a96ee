/*
 * Covers SnippetText in two layers: decodeEntities by itself, then clean, which decodes first and
 * afterwards strips links, tags, styles and invisible characters. Because clean puts spaces where
 * it removes things, one table compares its output exactly and another passes it through collapsed
 * first. The remaining tests fix how much input clean reads and which text the patterns of
 * SnippetText, HTMLReader and BodyTagPatterns match.
 */
#include "core/text/snippet_text.hpp"

#include <gtest/gtest.h>

#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/html_reader.hpp"

namespace quenvale {
namespace {

TEST(SnippetText, DecodeEntities) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&AMP;", "&"},            // lower-cased look-up in the named table
      {"&EACUTE;", "&EACUTE;"},  // the Latin-1 table is looked up only with case
      {"&Eacute;&eacute;", "\xC3\x89\xC3\xA9"},
      {"a&shy;b", "ab"},  // the named table wins over Latin-1's U+00AD
      {"&nbsp;", " "},
      {"x&zwj;&lrm;&zwnj;&rlm;y", "xy"},
      {"&#233;&#xE9;&#Xe9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;", "&#1114112;"},
      {"&#12345678;", "&#12345678;"},  // eight digits do not match
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&frac12; &sup2;", "&frac12; &sup2;"},  // names with digits do not match
      {"&amp;lt;", "&lt;"},                    // one pass
      {"&lt;b&gt;", "<b>"},
      {"&quot;&apos;&hellip;&euro;&Yuml;&Idot;", "\"'\xE2\x80\xA6\xE2\x82\xAC\xC5\xB8\xC4\xB0"},
      {"&iexcl;&yuml;&divide;&THORN;", "\xC2\xA1\xC3\xBF\xC3\xB7\xC3\x9E"},
      {"&unknown; & &amp", "&unknown; & &amp"},
      {"no references", "no references"},
      {"\xB0&nb;", "\xB0&nb;"},  // bad UTF-8: its bytes stay, references are found where they are
      {"\xC0\x80\xED\xA0\x80&amp;\xF4\x90\x80\x80&eacute;\xC3", "\xC0\x80\xED\xA0\x80&\xF4\x90\x80\x80\xC3\xA9\xC3"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(SnippetText::decodeEntities(input), expected) << input;
  // The expected result is a single zero byte, so the string is built from a count; a "\0" literal
  // in the table would become an empty string.
  EXPECT_EQ(SnippetText::decodeEntities("&#0;"), std::string(1, '\0'));
}

// Folds each run of white space into one space and drops it at both ends, so "  A  B " gives "A
// B".
std::string collapsed(const std::string& text) {
  std::string out;
  bool space = false;
  for (char32_t c : unicode::toUtf32(text)) {
    if (unicode::isWhiteSpace(c)) {
      // A run at the start leaves this false because nothing has been written yet, which is what
      // trims the front.
      space = !out.empty();
      continue;
    }
    // The space is written late, when another character follows it, so a run at the end is
    // dropped.
    if (space) out.push_back(' ');
    space = false;
    unicode::appendUtf8(out, c);
  }
  return out;
}

TEST(SnippetText, Clean) {
  const std::pair<std::string, std::string> exact[] = {
      {"Read [the guide](https://host/guide) today", "Read the guide today"},
      {"Read [the guide]( MAILTO:x@host ) today", "Read the guide today"},
      {"see (https://host/x) now", "see   now"},
      {"see <mailto:a@b> [http://x/y]", "see    "},
      {"go to https://host/a?b=c now", "go to   now"},
      {"www.example.com/x. y", "  y"},
      {"a=====b", "a b"},
      {"a----b", "a----b"},
      {"a\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94"
       "b",
       "a b"},  // five em dashes
      {"a\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
       "b",
       "a b"},  // box drawing
      {"a-=-=-b", "a-=-=-b"},
      {"[cid:image001.png@01D9]", " "},
      {"[CID:x]", " "},
      {"Text <b>bold</b>", "Text  bold "},
      {"x <p class=\"a\">y", "x  y"},
      {"<html><body>x</body></html>", "  x  "},
      {"<o:p></o:p>z", "  z"},
      {"a < b > c", "a < b > c"},
      {"()[ ]< >", "   "},
      {"\xC2\xAD"
       "a\xE2\x80\x8B"
       "b\xEF\xBB\xBF"
       "c\xE2\x80\xAE",
       "abc"},
      {"a\xC2\xA0"
       "b",
       "a b"},
      {"a&nbsp;b &amp; c", "a b & c"},
      {"&lt;b&gt;x", " x"},  // decoded first, so an escaped tag is removed as a tag
  };
  for (const auto& [input, expected] : exact) EXPECT_EQ(SnippetText::clean(input), expected) << input;

  // These rows fix which words survive the style steps, not how many spaces the removal leaves.
  // Braces alone are not enough to count as a style: "Price {negotiable}" stays, while "div.x > p
  // { color: red; }" goes.
  const std::pair<std::string, std::string> afterCollapse[] = {
      {"@media screen { p { color: red } } p { margin: 0 }", ""},
      {"@import url(x.css); p { margin: 0 } Hello", "Hello"},
      {"@import url(x.css); Hello", "@import url(x.css); Hello"},  // no "{": style steps skipped
      {"div.x > p { color: red; } Hi", "Hi"},
      {"Price {negotiable}", "Price {negotiable}"},
      {"<div style=\"color:red\">A</div><br/>B", "A B"},
  };
  for (const auto& [input, expected] : afterCollapse) {
    EXPECT_EQ(collapsed(SnippetText::clean(input)), expected) << input;
  }
}

TEST(SnippetText, CleanReadsOnlyTheFirst20000Characters) {
  // "e" plus a combining acute accent is one character of two code points.
  std::string text;
  // Each round adds three bytes, two code points and one character, so the three ways of counting
  // give different totals.
  for (int i = 0; i < 30'000; ++i) text += "e\xCC\x81";
  std::string cleaned = SnippetText::clean(text);
  EXPECT_EQ(unicode::characterCount(cleaned), 20'000u);
  // 20,000 characters of three bytes each are 60,000 bytes. A limit counted in code points would
  // keep 10,000 characters, and one counted in bytes fewer still.
  EXPECT_EQ(cleaned.size(), 60'000u);
}

TEST(SnippetText, PatternsMatchWhatTheStoreRemoves) {
  // The tag has no closing ">" and still matches as a whole; the next line shows that an unquoted
  // attribute value does not match.
  EXPECT_TRUE(BodyTagPatterns::attributeTagPattern().matchesWhole("<a href='x' target=\"_blank\" data-x"));
  EXPECT_FALSE(BodyTagPatterns::attributeTagPattern().matchesAnywhere("<a href=x>"));
  EXPECT_TRUE(BodyTagPatterns::documentTagPattern().matchesWhole("</HEAD>"));
  // The tag name has to end where the pattern's name ends, so "<header>" is not taken for
  // "<head>". The "<bold>" check below does the same for "<b>".
  EXPECT_FALSE(BodyTagPatterns::documentTagPattern().matchesAnywhere("<header>"));
  EXPECT_TRUE(BodyTagPatterns::formattingTagPattern().matchesWhole("<BR />"));
  EXPECT_TRUE(BodyTagPatterns::formattingTagPattern().matchesWhole("<h6 id=x>"));
  EXPECT_FALSE(BodyTagPatterns::formattingTagPattern().matchesAnywhere("<bold>"));
  EXPECT_TRUE(SnippetText::cssAtRulePattern().matchesWhole("@FONT-FACE { font-family: x; }"));
  EXPECT_TRUE(HTMLReader::cssRulePattern().matchesWhole("td.a, th[b=\"c\"] {color:red}"));
  // Any change to the pattern's length fails here, even if the match above still holds.
  EXPECT_EQ(HTMLReader::cssRulePattern().pattern().size(), 57u);
}

}  // namespace
}  // namespace quenvale
