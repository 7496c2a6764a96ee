// The text routines over stored HTML: clean-up, character references, "cid:" references in
// markup and style sheets, the loose scan and the missing-images marker.
#include <gtest/gtest.h>

#include "app/model/compose/quoted_html.hpp"

namespace kestovar::testing {
namespace {

using Ids = std::vector<std::string>;

TEST(QuotedHTML, CleaningAStoredMessage) {
  struct Case {
    const char* name;
    const char* html;
    const char* expected;
  };
  // If there is a body element, just its content is kept, up to the last end tag: an earlier
  // </body> stays in the text. Without one the whole input is kept. An event handler is removed
  // together with the blank before it, whether its value is quoted or not, and a script goes with
  // its content.
  const Case cases[] = {
      {"body with a handler", "<html><BODY onload='go()'><p>Hi</p></BODY></html>", "<p>Hi</p>"},
      {"unquoted handler goes too", "<p onclick=go()>x</p>", "<p>x</p>"},
      {"double-quoted handler", "<img src=\"a\" onerror = \"x()\">", "<img src=\"a\">"},
      {"no body: whole, without scripts", "<p>a</p><SCRIPT type=x>bad()</script><p>b</p>", "<p>a</p><p>b</p>"},
      {"body without end", "<body><p>a</p>", "<p>a</p>"},
      {"the last end of body", "<body>a</body>b</body>", "a</body>b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedBodyHTML(c.html), c.expected) << c.name;
}

TEST(QuotedHTML, CharacterReferences) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A reference that can't be decoded stays as written: D800 is a surrogate, 1234567 lies above
  // the last code point 1114111, &copy; is not among the names handled, and &#65 lacks its
  // semicolon. Decoding runs once, so &amp;lt; becomes &lt; and not a bracket.
  const Case cases[] = {
      {"&#x41;", "A"},        {"&AMP;", "&"},       {"&#xD800;", "&#xD800;"}, {"&#1234567;", "&#1234567;"},
      {"&copy;", "&copy;"},   {"&amp;lt;", "&lt;"}, {"&nbsp;", "\xC2\xA0"},   {"a &#233; b", "a \xC3\xA9 b"},
      {"no refs", "no refs"}, {"&#65", "&#65"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHTMLEntities(c.text), c.expected) << c.text;
  // The expected string is built with a length, because a literal would end at the null character
  // and compare as empty.
  EXPECT_EQ(decodeHTMLEntities("&#0;"), std::string(1, '\0'));
  // Bad UTF-8 before a reference: its bytes stay as they are, and the reference is found in place.
  EXPECT_EQ(decodeHTMLEntities("\xB0&nb;"), "\xB0&nb;");
  // The bytes around the two references are cut-off UTF-8 sequences and a lone FF. Passing them
  // through a decoder that substitutes bad input would change them and shift positions.
  EXPECT_EQ(decodeHTMLEntities("\xE2\x82\xE2&amp;\xF0\x9F&lt;\xFF"), "\xE2\x82\xE2&\xF0\x9F<\xFF");
}

TEST(QuotedHTML, ContentIdOfAURL) {
  EXPECT_EQ(cidContentIDs("  CID:a%20b \n"), Ids{"a b"});
  EXPECT_EQ(cidContentIDs("cid:"), Ids{});
  // Since %zz is not a hexadecimal pair, the id is kept undecoded instead of being dropped.
  EXPECT_EQ(cidContentIDs("cid:a%zzb"), Ids{"a%zzb"});
  EXPECT_EQ(cidContentIDs("cid:a%FFb"), Ids{"a%FFb"});  // not UTF-8
  EXPECT_EQ(cidContentIDs("http://x/cid:a"), Ids{});
}

TEST(QuotedHTML, ImageReferencesInMarkup) {
  struct Case {
    const char* name;
    std::string html;
    Ids expected;
  };
  // Ids come in document order and once each. The first src of a tag counts even if it has no
  // value, so a second one is ignored. In the CSS escape case \40 is the @ sign and the blank
  // after it belongs to the escape, which gives a@b. An unclosed comment hides the rest, whereas
  // <!--> is already complete.
  const Case cases[] = {
      {"same id twice", R"(<img SRC="cid:a@x"><img src='cid:a@x'>)", {"a@x"}},
      {"first of two src", R"(<img src="cid:one" src="cid:two">)", {"one"}},
      {"first src without value wins", R"(<img src src="cid:two">)", {}},
      {"script, comment, textarea, plaintext",
       R"(<script>"<img src='cid:s'>"</script><!-- <img src="cid:c"> --><textarea><img src="cid:t"></textarea><img src="cid:ok"><plaintext><img src="cid:p">)",
       {"ok"}},
      {"style element and attribute",
       R"~(<style>p{background:url(cid:bg1)} q{background-image:-webkit-image-set("cid:set1" 1x)}</style><div style="background: URL( 'cid:bg2' )">)~",
       {"bg1", "set1", "bg2"}},
      {"srcset", R"(<img srcset="cid:small 1x, cid:large 2x">)", {"small", "large"}},
      {"unquoted src", "<img src=cid:bare>", {"bare"}},
      {"entity in src", R"(<img src="cid:a&amp;b">)", {"a&b"}},
      {"percent in src", R"(<img src="cid:a%40b">)", {"a@b"}},
      {"background attribute", R"(<td background="cid:cell">)", {"cell"}},
      {"unterminated comment stops", R"(<img src="cid:before"><!-- <img src="cid:after">)", {"before"}},
      {"end tags are not read", R"(</img src="cid:end"><img src="cid:start">)", {"start"}},
      {"web and data stay out", R"(<img src="https://x/a.png"><img src="data:image/png;base64,AA==">)", {}},
      {"CSS escapes in url", R"~(<div style="background:url(cid:a\40 b)">)~", {"a@b"}},
      {"CSS comment", R"(<style>/* url(cid:no) */ a{b:url("cid:yes")}</style>)", {"yes"}},
      {"empty comments", R"(<!--><img src="cid:x"><!---><img src="cid:y">)", {"x", "y"}},
      {"bogus comment", R"(<!doctype html><? php ?><img src="cid:z">)", {"z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlImageReferences(c.html), c.expected) << c.name;
  // The style sheet scan reports repeats; they are removed in htmlImageReferences.
  EXPECT_EQ(cssCIDReferences("a{b:url(cid:x)} c{d:url(cid:x)}"), (Ids{"x", "x"}));
}

TEST(QuotedHTML, ScannerSteps) {
  const std::u32string s = U"\\41 x\\\n\\";
  // The result pairs the character with the index after the escape: backslash, 4, 1 and the blank
  // that ends it make 4.
  EXPECT_EQ(consumeCSSEscape(s, 0), std::make_pair(char32_t('A'), std::size_t(4)));
  EXPECT_FALSE(consumeCSSEscape(s, 5));  // before a line feed
  EXPECT_FALSE(consumeCSSEscape(s, 7));  // the last scalar
  // Zero and values above 10FFFF are no usable characters and become the replacement character.
  EXPECT_EQ(consumeCSSEscape(U"\\0", 0)->first, char32_t(0xFFFD));
  EXPECT_EQ(consumeCSSEscape(U"\\110000", 0)->first, char32_t(0xFFFD));
  // CR and LF together count as the one blank that ends an escape, so reading goes on at index 5.
  EXPECT_EQ(consumeCSSEscape(U"\\41\r\nb", 0), std::make_pair(char32_t('A'), std::size_t(5)));
  // A backslash before a line feed continues the string and both vanish; index 7 is past the
  // closing quote. A bare line feed, as in the next check, ends the string without being consumed.
  EXPECT_EQ(consumeCSSString(U"ab\\\ncd'x", 0, '\''), std::make_pair(std::u32string(U"abcd"), std::size_t(7)));
  EXPECT_EQ(consumeCSSString(U"ab\ncd", 0, '"'), std::make_pair(std::u32string(U"ab"), std::size_t(2)));
  EXPECT_EQ(consumeCSSString(U"ab\\", 0, '"'), std::make_pair(std::u32string(U"ab"), std::size_t(3)));
  EXPECT_EQ(closingTagIndex(U"style", U"x</STYLE >", 0), 1u);
  // The name has to end after "style", so a longer tag name doesn't close the element.
  EXPECT_FALSE(closingTagIndex(U"style", U"</styles>", 0));
  EXPECT_FALSE(closingTagIndex(U"style", U"</sty", 0));
}

TEST(QuotedHTML, LooseScanFindsEveryId) {
  // Unlike the markup scan, this one lowers the case, so Logo%40Example is found as logo@example.
  // In the url, \41 and its blank give A, hence "ab". A cid: with nothing after it adds no id.
  EXPECT_EQ(collectImageURLs(R"(x CID:Logo%40Example &amp; url(cid:\41 b) 'cid:Q' cid:)"),
            (std::set<std::string>{"logo@example", "ab", "q"}));
  EXPECT_EQ(collectImageURLs("cid"), std::set<std::string>{});
  EXPECT_EQ(normalizedForCIDScan("A%4"), "a%4");
  // A byte that is not UTF-8 becomes the replacement character here, while cidContentIDs leaves
  // the id encoded.
  EXPECT_EQ(normalizedForCIDScan("%FF"), "\xEF\xBF\xBD");
}

TEST(QuotedHTML, MissingImagesMarker) {
  const std::string html = R"(<img src="cid:a%20b"><img src='CID:x'><img src="cid:xy">)";
  // Ids are matched whole: x is missing, yet cid:xy stays. Blanks separate the ids in the marker,
  // which is why "a b" is written there as a%20b.
  const std::string marked = markMissingImages({"a b", "x"}, html);
  EXPECT_EQ(
      marked,
      R"(<!-- pelwyn-missing-images: a%20b x --><img src="missing-image:a%20b"><img src='missing-image:x'><img src="cid:xy">)");
  EXPECT_EQ(parseMissingImagesMarker(marked), (Ids{"a b", "x"}));
  // Marking again replaces the marker; an empty list only removes it.
  EXPECT_EQ(parseMissingImagesMarker(markMissingImages({"n"}, marked)), Ids{"n"});
  // A closed marker goes entirely; of an unclosed one just the opening is removed, so its y
  // remains as text.
  EXPECT_EQ(markMissingImages({}, "a<!-- pelwyn-missing-images: x -->b<!-- pelwyn-missing-images: y"), "aby");
  // A tilde is encoded in the marker but not in the reference.
  EXPECT_EQ(markMissingImages({"a~b"}, R"(<img src="cid:a~b">)"),
            R"(<!-- pelwyn-missing-images: a%7Eb --><img src="missing-image:a~b">)");
  // An id with regular-expression and template characters is taken literally.
  EXPECT_EQ(markMissingImages({"$1.*"}, "cid:$1.*)"), "<!-- pelwyn-missing-images: %241.%2A -->missing-image:$1.*)");
  // Blank space may stand before the marker but no other text, and the closing part is required.
  EXPECT_EQ(parseMissingImagesMarker("\n \n<!-- pelwyn-missing-images: a%20b x -->"), (Ids{"a b", "x"}));
  EXPECT_EQ(parseMissingImagesMarker("text<!-- pelwyn-missing-images: x -->"), Ids{});
  EXPECT_EQ(parseMissingImagesMarker("<!-- pelwyn-missing-images: x"), Ids{});
  // An id that can't be decoded is returned as it stands, and two blanks in a row don't produce an
  // empty id.
  EXPECT_EQ(parseMissingImagesMarker("<!-- pelwyn-missing-images: %zz  y -->"), (Ids{"%zz", "y"}));
}

}  // namespace
}  // namespace kestovar::testing
