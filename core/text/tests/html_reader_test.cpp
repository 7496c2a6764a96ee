/*
 * Runs HTMLReader::readableText on small inputs and compares the whole result, so one stray space
 * or line break fails a row. The table passes false as the second argument and holds the HTML
 * rules; the two tests after it pass true, for input that comes from a plain-text source. The two
 * modes part ways at a tag that is never closed: HTML input loses everything after it, plain text
 * loses just the remainder of that line.
 */
#include "core/text/html_reader.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

struct Case {
  const char* name;
  std::string html;
  std::string text;
};

TEST(HTMLReader, ReadableText) {
  // Some literals are split right after a hex escape because the next letter, such as c or e, is
  // itself a hex digit and would be read as part of the escape.
  const Case cases[] = {
      {"empty", "", ""},
      {"style only", "<style>p { color: red }</style>", ""},
      {"unclosed style drops the rest", "Hi<style>p{}", "Hi"},
      {"skipped element closing tag in any case", "a<SCRIPT>x<y</Script >b", "ab"},
      {"skipped element closed by a longer name", "a<title>t</titles>b", "ab"},
      {"whole document", "<html><head><title>T</title><meta charset=utf-8></head><body><p>Body</p></body></html>",
       "Body"},
      {"paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"many blocks give one empty line", "<div><p>One</p></div><div><ul><li>Two</li></ul></div>", "One\n\nTwo"},
      {"cells", "<td>a</td><td>b</td>", "a b"},
      {"line breaks", "a<br>b", "a\nb"},
      {"self-closing upper-case line break", "a<BR/>b", "a\nb"},
      {"inline elements vanish", "x<span>y</span>", "xy"},
      {"source line feeds are spaces", "a\nb\r\n\tc", "a b c"},
      {"quoted greater-than", "<a title=\"1 > 0\">x</a>", "x"},
      {"quote not after equals", "<a \"x>y", "y"},
      {"spaces before the quote", "<a title = '>'>x</a>", "x"},
      {"unbalanced quote", "<a href='x>y<b>z", "yz"},
      {"web address in brackets", "<https://host/path>", "<https://host/path>"},
      {"mail address in brackets", "<name@host>", "<name@host>"},
      {"host name in brackets", "see <www.host.example> now", "see <www.host.example> now"},
      {"closing tag with dot is a tag", "a</b.c>d", "ad"},
      {"comparison", "a < b and c<3", "a < b and c<3"},
      {"closing bracket without name", "</ x", "</ x"},
      {"lone bracket at end", "x<", "x<"},
      {"comment", "<!-- note -->text", "text"},
      {"comment with tags inside", "a<!-- <p>x</p> -->b", "ab"},
      {"short comment opener is a declaration", "a<!->b", "ab"},
      {"unterminated comment", "a<!-- note", "a"},
      {"doctype", "<!DOCTYPE html>x", "x"},
      {"processing instruction", "<?xml version=\"1.0\"?>x", "x"},
      {"unterminated processing instruction", "a<?xml", "a"},
      {"unclosed tag in HTML drops the rest", "Dear reader <unfinished\nnext line", "Dear reader"},
      {"references decode once", "&amp;lt;", "&lt;"},
      {"escaped tag stays text", "&lt;b&gt;", "<b>"},
      {"no-break spaces",
       "a&nbsp;&nbsp;b\xC2\xA0"
       "c",
       "a b c"},
      {"blank runs", "a  \t b", "a b"},
      {"spaces around line breaks", "a <br> b", "a\nb"},
      {"blank lines trimmed", "<p><p>x<p><p>", "x"},
      {"links keep text, images vanish", "<a href=\"https://h/\">Link</a><img src=x alt=y>", "Link"},
      {"list items only break lines", "<ul><li>a<li>b</ul>", "a\nb"},
      {"non-ASCII text",
       "<p>Gr\xC3\xBC\xC3\x9F"
       "e</p>",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"table rows", "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1 2\n\n3"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLReader::readableText(c.html, false), c.text) << c.name;
}

TEST(HTMLReader, PlainTextSourceKeepsTheLineAfterAnUnclosedTag) {
  // The table above expects just "Dear reader" for this same input. Here the text after the line
  // feed survives, and the line feed becomes the single space before "next".
  EXPECT_EQ(HTMLReader::readableText("Dear reader <unfinished\nnext line", true), "Dear reader next line");
  // Each unclosed tag gives up at its own line end, so c and e are kept; the last one has no line
  // feed after it and runs to the end of the input.
  EXPECT_EQ(HTMLReader::readableText("a <b\nc <d\ne <f", true), "a c e");
  // A tag that is closed is still a tag.
  EXPECT_EQ(HTMLReader::readableText("x <b>y</b>\nz", true), "x y z");
}

TEST(HTMLReader, ManyUnclosedTagsInPlainTextStayLinear) {
  // Every unclosed tag would otherwise rescan the rest of the input.
  std::string text;
  for (int i = 0; i < 50'000; ++i) text += "x <a\n";
  text += "y <b title='>";
  std::string read = HTMLReader::readableText(text, true);
  // Each of the 50,000 lines leaves "x" and one space, 100,000 characters in all, and the final
  // "y" makes 100,001.
  EXPECT_EQ(read.size(), 100'001u);
  EXPECT_EQ(read.substr(read.size() - 5), "x x y");
}

}  // namespace
}  // namespace quenvale
