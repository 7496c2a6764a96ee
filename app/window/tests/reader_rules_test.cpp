// The reader decided without a display: the message document, the reading styles and settings,
// remote-content detection, plain-text bodies, header texts, scoped part addresses, the content
// rules and the conversation page.
#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/model/start/settings.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "app/window/reader/conversation_page.hpp"
#include "app/window/reader/header_text.hpp"
#include "app/window/reader/hover_state.hpp"
#include "app/window/reader/message_document.hpp"
#include "app/window/reader/message_zoom.hpp"
#include "app/window/reader/part_addresses.hpp"
#include "app/window/reader/plain_text.hpp"
#include "app/window/reader/reading_appearance.hpp"
#include "app/window/reader/remote_content.hpp"
#include "app/window/webview/block_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {
namespace {

using quenvale::EmailAddress;

// MARK: The message document

TEST(MessageDocument, TheOpeningTagIsTheFirstOutsideAComment) {
  struct Case {
    const char* name;
    const char* element;
    const char* html;
    // The range counts bytes from 0 and ends just past the closing bracket. In "<p>x</p><body>y"
    // eight bytes come before the tag and the tag has six, which gives 8 to 14. It is empty when
    // no whole tag is found, so a comment that never closes or a tag without its bracket counts as
    // no tag at all.
    std::optional<TextRange> range;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "body", "<p>x</p><body>y", TextRange{8, 14}},
           {"capitals and attributes", "body", "<BODY class=\"a\" bgcolor=red>x", TextRange{0, 28}},
           {"a longer name", "body", "<bodyx><body>", TextRange{7, 13}},
           {"header is not head", "head", "<header>x</header><head>", TextRange{18, 24}},
           {"in a comment first", "body", "<!-- <body> --><body id=2>", TextRange{15, 26}},
           {"unclosed comment hides it", "body", "<!-- never closed <body>", std::nullopt},
           {"no closing bracket", "body", "<body", std::nullopt},
           {"absent", "head", "<p>no head</p>", std::nullopt},
       })
    EXPECT_EQ(openingTagRange(c.element, c.html), c.range) << c.name;
}

// Two choices are made separately. Where the message has a head tag of its own, our head content
// goes right after that tag and nothing is wrapped around the message; otherwise the message is
// put whole into the body of a new document. The print header goes after the message's own body
// tag if it has one outside a comment, else at the start of the new body.
TEST(MessageDocument, TheMessageGetsAHeadOurTemplateFirstAndThePrintHeaderAtTheTopOfItsBody) {
  const ReadingAppearance appearance;
  const std::string head = headContent(appearance);
  const std::string print = "<div id=\"pelwyn-print-header\">P</div>";
  struct Case {
    const char* name;
    std::string html;
    std::string document;
  };
  for (const auto& c : std::vector<Case>{
           {"a fragment", "<p>Hi</p>",
            "<!doctype html><html><head>" + head + "</head><body>" + print + "<p>Hi</p></body></html>"},
           {"a body without head", "<html><body bgcolor=x>Hi</body></html>",
            "<!doctype html><html><head>" + head + "</head><body><html><body bgcolor=x>" + print +
                "Hi</body></html></body></html>"},
           {"a head and a body, no doctype kept so", "<html><head><style>p{}</style></head><BODY>Hi",
            "<html><head>" + head + "<style>p{}</style></head><BODY>" + print + "Hi"},
           {"a head only inside a comment", "<!-- <head> --><p>Hi",
            "<!doctype html><html><head>" + head + "</head><body>" + print + "<!-- <head> --><p>Hi</body></html>"},
           {"an unclosed comment before the body tag", "<!-- x <body>Hi",
            "<!doctype html><html><head>" + head + "</head><body>" + print + "<!-- x <body>Hi</body></html>"},
       })
    EXPECT_EQ(messageDocument(c.html, print, appearance), c.document) << c.name;
  // Position 0, not merely present: the charset declaration has to stay ahead of the rest of the
  // head content, so anything added to the head belongs after it.
  EXPECT_EQ(head.find("<meta charset=\"utf-8\">"), 0u);
  EXPECT_NE(head.find("#pelwyn-print-header { display: none; }"), std::string::npos);
}

// The expected frame is built by editing the output of messageDocument, so the test holds whatever
// the rest of the head content is. It relies on our meta element being followed directly by our
// style element.
TEST(MessageDocument, ACardsFrameHasTheLightSchemeAsARuleOfOursAndTheMessagesOwnHeadAsItWas) {
  const ReadingAppearance appearance;
  const std::string meta = "<meta name=\"color-scheme\" content=\"light\">\n";
  const std::string rule = "html { color-scheme: light; }\n";
  const std::string hold = "<style id=\"pelwyn-parsing\">body { display: none !important; }</style>";
  struct Case {
    const char* name;
    std::string html;
  };
  for (const auto& c : std::vector<Case>{
           {"a fragment", "<p>Hi</p>"},
           {"a head of its own with a meta element like ours", "<html><head>" + meta + "<style>p{}</style></head>Hi"},
           {"a dark scheme of its own", "<head><meta name=\"color-scheme\" content=\"light dark\"></head>Hi"},
           {"long enough to be held already", "<p>" + std::string(300 * 1024, 'a') + "</p>"},
       }) {
    const std::string document = messageDocument(c.html, "", appearance);
    const std::string frame = cardFrameDocument(document);
    // Ours is the first meta element: the message's, after our head, stays.
    const auto ours = document.find(meta);
    // Without this stop a missing meta element would give npos as the position, and the erase
    // below would throw instead of naming the case.
    ASSERT_NE(ours, std::string::npos) << c.name;
    std::string expected = document;
    expected.erase(ours, meta.size());
    // With the meta element erased, our style element starts at the same position, so skipping the
    // eight bytes of its opening line puts the rule first in the sheet. This has to come before
    // the hold is inserted at that position, because the hold would move the style element along.
    expected.insert(ours + std::string("<style>\n").size(), rule);
    // The body held out of the layout while parsed, once, within our head.
    if (expected.find(hold) == std::string::npos) expected.insert(ours, hold);
    EXPECT_EQ(frame, expected) << c.name;
    EXPECT_NE(frame.find("<style>\n" + rule + "html { background: #fff; }"), std::string::npos) << c.name;
  }
  // A document without our head stays as it is.
  EXPECT_EQ(cardFrameDocument("<p>" + meta + "</p>"), "<p>" + meta + "</p>");
}

// A cut lies directly before an element at the top of the body, so text and comments stay with the
// element before them. The pieces are what lies between neighbouring cuts: three cuts give two
// pieces, and a single cut gives none, which leaves the document whole. After the body's end, a
// script, an element left open or tags closed out of order no further cut is made.
TEST(MessageDocument, ALongDocumentIsCutOnlyBetweenElementsAtTheTopOfItsBodyWithNothingLeftInDoubt) {
  // Cut wherever it may be (no least size): the first part with the marker for the rest, then
  // the pieces; everything from the last cut on stays in the first part, after the marker.
  const std::string marker = "<!--pelwyn-rest T-->";
  struct Case {
    const char* name;
    std::string document;
    std::string first;
    std::vector<std::string> rest;
  };
  for (const auto& c : std::vector<Case>{
           {"elements and text between them",
            "<body><p>a</p><div>b</div>\n<p>c</p></body>",
            "<body>" + marker + "<p>c</p></body>",
            {"<p>a</p>", "<div>b</div>\n"}},
           {"text on both sides of a cut stays one text",
            "<body>a<p>1</p>b<p>2</p>",
            "<body>a" + marker + "<p>2</p>",
            {"<p>1</p>b"}},
           {"a message's own html and body tags go to the first part",
            "<body><p>a</p><html><body x><p>b</p><p>c</p><p>d</p>",
            "<body><p>a</p><html><body x>" + marker + "<p>d</p>",
            {"<p>b</p>", "<p>c</p>"}},
           {"head content is no body",
            "<html><head><title><body></title></head><body><p>1</p><p>2</p>",
            "<html><head><title><body></title></head><body>" + marker + "<p>2</p>",
            {"<p>1</p>"}},
           {"an element left open",
            "<body><div>a</div><div>b</div><p>c<div>d</div>",
            "<body>" + marker + "<p>c<div>d</div>",
            {"<div>a</div>", "<div>b</div>"}},
           {"end tags out of order",
            "<body><b>1</b><i>2</i><b><i>3</b></i><b>4</b>",
            "<body>" + marker + "<b><i>3</b></i><b>4</b>",
            {"<b>1</b>", "<i>2</i>"}},
           {"a link inside a link",
            "<body><a>1</a><a>2<a>3</a></a><p>4</p>",
            "<body>" + marker + "<a>2<a>3</a></a><p>4</p>",
            {"<a>1</a>"}},
           {"a script",
            "<body><p>1</p><p>2</p><script>x</script><p>3</p>",
            "<body>" + marker + "<script>x</script><p>3</p>",
            {"<p>1</p>", "<p>2</p>"}},
           {"the body's end",
            "<body><p>1</p><p>2</p></body><p>3</p>",
            "<body>" + marker + "<p>2</p></body><p>3</p>",
            {"<p>1</p>"}},
           {"comments and quoted brackets",
            "<body><div title='a>b'>1</div><!-- <div> --><div>2</div><p>3</p>",
            "<body>" + marker + "<p>3</p>",
            {"<div title='a>b'>1</div><!-- <div> -->", "<div>2</div>"}},
           {"raw text",
            "<body><style>div{}</p></style><textarea><b></textarea><p>1</p>",
            "<body>" + marker + "<p>1</p>",
            {"<style>div{}</p></style>", "<textarea><b></textarea>"}},
           {"void elements, and a slash that closes nothing",
            "<body><br><img src=x/><div/>x</div><p>1</p>",
            "<body>" + marker + "<p>1</p>",
            {"<br>", "<img src=x/>", "<div/>x</div>"}},
           {"a comment never closed", "<body><p>1</p><!-- <p>2</p>", "<body><p>1</p><!-- <p>2</p>", {}},
           {"a single cut", "<body><table><tr><td>1</td></tr></table>", "<body><table><tr><td>1</td></tr></table>", {}},
       }) {
    // The three numbers are the length from which a document is split, the share of the first part
    // and the share of a piece. With all of them zero each possible cut is taken, so the rows show
    // where cuts may fall whatever the sizes.
    const DocumentPieces pieces = splitDocument(c.document, "T", 0, 0, 0);
    EXPECT_EQ(pieces.first, c.first) << c.name;
    EXPECT_EQ(pieces.rest, c.rest) << c.name;
    // Put back in place of the marker, the pieces are the document.
    std::string whole = pieces.first;
    std::string rest;
    for (const auto& piece : pieces.rest) rest += piece;
    // When nothing was cut there is no marker and rest is empty, so the first part must already be
    // the whole document. Otherwise the pieces go back in their order, and no byte may be lost or
    // doubled.
    if (const auto at = whole.find(marker); at != std::string::npos) whole.replace(at, marker.size(), rest);
    EXPECT_EQ(whole, c.document) << c.name;
  }

  // The sizes: the first part ends at the first cut past its share of the body, each piece at the
  // first past its own; a document shorter than the long size stays whole.
  std::string document = "<body>";
  for (int i = 0; i < 10; ++i) document += "<p>" + std::to_string(1000 + i) + "</p>";  // 11 bytes each
  // The body tag's 6 bytes and ten paragraphs of 11 make 116, just enough to be split. The first
  // part wants more than 20 bytes of body: one paragraph gives 11, two give 22, so it takes two. A
  // piece wants more than 30 and takes three, at 33. After two such pieces 1008 is left for a last
  // short one, and 1009 follows the last cut and so stays behind the marker.
  const DocumentPieces pieces = splitDocument(document, "T", document.size(), 20, 30);
  EXPECT_EQ(pieces.first, "<body><p>1000</p><p>1001</p>" + marker + "<p>1009</p>");
  EXPECT_EQ(pieces.rest, (std::vector<std::string>{"<p>1002</p><p>1003</p><p>1004</p>",
                                                   "<p>1005</p><p>1006</p><p>1007</p>", "<p>1008</p>"}));
  // One byte more than the document has, 117 against 116, and it is no longer long enough: no
  // pieces, and no marker in the first part either.
  EXPECT_TRUE(splitDocument(document, "T", document.size() + 1, 20, 30).rest.empty());
  EXPECT_EQ(splitDocument(document, "T", document.size() + 1, 20, 30).first, document);
}

// MARK: Reading appearance

TEST(ReadingAppearance, TheStylesFollowTheSettings) {
  ReadingAppearance a;
  EXPECT_NE(messageFontCSS(a).find("body { font-family: system-ui, sans-serif; "
                                   "font-size: 14px; }"),
            std::string::npos);
  a.messageFontFamily = "Noto Serif";
  // The size is cut down to whole pixels, not rounded: 15.5 gives 15px.
  a.messageFontSize = 15.5;
  // Index 1 is the second quote level, hence the doubled selector below. The unknown id falls back
  // to #5e5ce6, which is also the first level's default, and not to the second level's own default
  // of #30a2b8.
  a.quoteColors[1] = "chartreuse";
  const std::string css = messageFontCSS(a);
  EXPECT_NE(css.find("font-family: \"Noto Serif\", system-ui, sans-serif; font-size: 15px;"), std::string::npos);
  EXPECT_NE(css.find("blockquote[type=cite] blockquote[type=cite] { border-left-color: #5e5ce6; color: #5e5ce6; }"),
            std::string::npos)
      << "an id the palette does not have";
  a.colorQuotedText = false;
  EXPECT_NE(messageFontCSS(a).find("blockquote[type=cite] { border-left: 2px solid #c7c7cc; }"), std::string::npos);
  // The search text also matches the end of "border-left-color: #", so this rules out coloured
  // bars as well. The grey bar passes because it is written with the border-left shorthand.
  EXPECT_EQ(messageFontCSS(a).find("color: #"), std::string::npos) << "quotes keep the text colour";
  // A family is one CSS string whatever it holds: it cannot end the rule or the style element.
  EXPECT_EQ(cssFontFamily("A\"; } body { background: url(x) } </style>"),
            "\"A\\\"; } body { background: url(x) } \\3c /style>\", system-ui, sans-serif");
}

TEST(ReadingAppearance, SettingsAreReadWithTheirDefaultsAndEveryStyleSettingChangesTheKey) {
  auto settings = Settings::inMemory();
  // A text where a number is expected, and below a text where a yes or no is expected. Neither is
  // converted: "no" does not turn the colouring off.
  settings->set("messageFontSize", "huge");
  settings->set("colorQuotedText", "no");
  EXPECT_EQ(ReadingAppearance::read(*settings), ReadingAppearance()) << "wrong kinds give the defaults";
  // The setting's name counts levels from 1 while the array counts from 0, so quoteColor1 is
  // quoteColors[0].
  settings->set("quoteColor1", "orange");
  settings->set("plainUsesFixedFont", true);
  const auto read = ReadingAppearance::read(*settings);
  EXPECT_EQ(read.quoteColors[0], "orange");
  EXPECT_TRUE(read.plainUsesFixedFont);

  const ReadingAppearance base;
  const std::string key = appearanceKey(base);
  // One change for each setting that must alter the key. A new style setting needs an entry here,
  // as a key that ignored it would make two different looks appear the same.
  std::vector<std::function<void(ReadingAppearance&)>> changes = {
      [](auto& a) { a.messageFontFamily = "X"; }, [](auto& a) { a.messageFontSize = 13; },
      [](auto& a) { a.fixedFontFamily = "Y"; },   [](auto& a) { a.fixedFontSize = 11; },
      [](auto& a) { a.colorQuotedText = false; }, [](auto& a) { a.quoteColors[2] = "red"; }};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ReadingAppearance changed = base;
    changes[i](changed);
    EXPECT_NE(appearanceKey(changed), key) << i;
  }
  // The exception: this choice is left out of the key, so whoever compares keys does not learn
  // that it changed.
  ReadingAppearance fixed = base;
  fixed.plainUsesFixedFont = true;
  EXPECT_EQ(appearanceKey(fixed), key) << "only plain-text bodies read it";
  // Written one after the other without a separator, family "A1" with size 4 and family "A" with
  // size 14 would both read "A14". The key has to keep the two settings apart.
  ReadingAppearance a1 = base, a2 = base;
  a1.messageFontFamily = "A1";
  a1.messageFontSize = 4;
  a2.messageFontFamily = "A";
  a2.messageFontSize = 14;
  EXPECT_NE(appearanceKey(a1), appearanceKey(a2)) << "settings never trade characters";
}

// MARK: Remote content

TEST(RemoteContent, TheSourceTextIsSearchedForRemoteReferences) {
  struct Case {
    const char* name;
    const char* html;
    // The search works on the source and leans towards finding too much: "href=http" in visible
    // text counts, and so does a longer attribute name that ends in src. A bare address in text,
    // or in an attribute such as title, does not. A wrong true is accepted in these rows, while an
    // address the engine would load has to be found in whichever spelling it comes.
    bool found;
  };
  for (const auto& c : std::vector<Case>{
           {"capitals, spaces, single quote", "<IMG SRC = 'https://t.example/p.gif'>", true},
           {"css url", "<div style=\"background-image: url( http://t.example/b.png)\">", true},
           {"import in visible text", "<p>@import is a CSS rule</p>", true},
           {"a longer attribute name", "<img data-src=\"https://t.example/x\">", true},
           {"the words in text", "<p>write href=http://example.org in the box</p>", true},
           // What the engine loads however it is written: the detector reads addresses as it does.
           {"srcset only", "<img srcset=\"https://t.example/x 1x\">", true},
           {"srcset, the second candidate", "<img srcset=\"cid:a 1x, https://t.example/x 2x\">", true},
           {"srcset unquoted", "<img srcset=https://t.example/x>", true},
           {"poster only", "<video poster=\"https://t.example/x\"></video>", true},
           {"object data", "<object data=\"http://t.example/x\"></object>", true},
           {"protocol-relative", "<img src=\"//t.example/x\">", true},
           {"backslashes", "<img src=\"http:\\\\t.example\\x\">", true},
           {"no slashes", "<img src=\"http:t.example/x\">", true},
           {"a decimal reference", "<img src=\"h&#116;tp://t.example/x\">", true},
           {"a hexadecimal reference without its semicolon", "<img src=\"&#x68ttps://t.example/x\">", true},
           {"named references", "<img src=\"https&colon;&sol;&sol;t.example/x\">", true},
           {"a tab inside", "<img src=\"ht&Tab;tp://t.example/x\">", true},
           {"a line break inside", "<img src=\"ht\ntp://t.example/x\">", true},
           {"a css escape", "<div style=\"background:url(\\68ttp://t.example/x)\">", true},
           {"a css escape with its space", "<div style=\"background:url(\\000068 ttp://t.example/x)\">", true},
           {"image-set", "<div style=\"background-image:image-set('https://t.example/x' 1x)\">", true},
           // Controls before an address, CSS escapes of other characters and CSS comments.
           {"a control before the address", "<img src=\"\x01https://t.example/x\">", true},
           {"a control as a reference before the address", "<img src=\"&#1;https://t.example/x\">", true},
           {"a control before a srcset candidate", "<img srcset=\"&#x1f;//t.example/x 1x\">", true},
           {"an escaped letter of url(", "<div style=\"background:u\\rl(https://t.example/x)\">", true},
           {"an escaped letter of the scheme", "<div style=\"background:url(h\\ttp://t.example/x)\">", true},
           {"an escaped letter of @import", "<style>@\\import 'x.css';</style>", true},
           {"an escaped line break in a string", "<style>p{background:url('ht\\\r\ntp://t.example/x')}</style>", true},
           {"a comment inside image-set", "<style>p{background:image-set(/* a */ 'https://t.example/x' 1x)}</style>",
            true},
           {"a function before the remote candidate",
            "<style>p{background:image-set(linear-gradient(red, blue) 1x, 'https://t.example/x' 2x)}</style>", true},
           {"a bracket inside a string before the remote candidate",
            "<style>p{background:image-set('a)b' 1x, 'https://t.example/x' 2x)}</style>", true},
           {"a very long address", nullptr, true},
           {"an equals sign written as a reference", "<img src&#61;\"https://t.example/x\">", true},
           {"srcset spaced from its equals sign", "<img srcset \t= \"https://t.example/x 1x\">", true},
           {"an address in an attribute that loads nothing", "<a title=\"https://t.example/x\">", false},
           {"a loading name with no value", "<img src title=\"https://t.example/x\">", false},
           {"an equals sign first", "=https://t.example/x", false},
           {"srcset of inline parts", "<img srcset=\"cid:a 1x, cid:b 2x\">", false},
           {"an address in text", "<p>see https://example.org</p>", false},
           {"an escaped backslash in text", "<p>C:\\\\temp\\new and https://example.org</p>", false},
           {"an address inside a comment of an image-set", "<p style=\"x:image-set(/* 'https://t.example/x' */)\">",
            false},
           {"inline parts", "<img src=\"cid:logo@x\">", false},
           {"nothing", "<p>Hello</p>", false},
       }) {
    // The row without a text gets an address of over 65,000 characters, built here because it is
    // too long to write into the table. The length alone must not make the search give up.
    const std::string html =
        c.html ? std::string(c.html) : "<img src=\"https://t.example/" + std::string(64 * 1024, 'a') + "\">";
    EXPECT_EQ(findsRemoteContent(html), c.found) << c.name;
  }
}

TEST(RemoteContent, AnswersAreCachedByTextUntilTheCacheIsEmptiedWhole) {
  const std::string text = "<img src=\"https://cached.example/\">" + std::to_string(::getpid());
  // The counter and the cache belong to the whole process and other tests may have used them, so
  // the test compares with a starting count and does not expect zero.
  const auto before = remoteContentSearches();
  EXPECT_TRUE(hasRemoteContent(text));
  EXPECT_TRUE(hasRemoteContent(text));
  EXPECT_EQ(remoteContentSearches(), before + 1) << "the same text is searched once";
  // Fill the cache past 500 entries: the miss after the 501st empties it.
  for (int i = 0; remoteContentCacheSize() < 501; ++i) hasRemoteContent("<p>filler " + std::to_string(i) + "</p>");
  // The limit is checked when a text is missed, before it is stored: at 500 entries the next one
  // still goes in and makes 501.
  EXPECT_EQ(remoteContentCacheSize(), 501u) << "the 501st is stored without emptying";
  hasRemoteContent("<p>one more</p>");
  // This miss found 501 entries, more than 500, so the cache was emptied whole and now holds a
  // single entry. Older texts are not dropped one by one, and an answer cached earlier has to be
  // searched for again.
  EXPECT_EQ(remoteContentCacheSize(), 1u);
}

// MARK: Plain-text bodies

TEST(PlainText, LinesQuoteLevelsAndTheirColours) {
  ReadingAppearance a;
  // The literal is split after the vertical tab because a hexadecimal escape takes in all hex
  // digits that follow, and the "d" is one. The pair CR LF counts as one break, while a lone CR, a
  // vertical tab and a form feed are one each. Only the number of lines is compared.
  EXPECT_EQ(plainTextLines("a\r\nb\rc\x0b"
                           "d\f",
                           a)
                .size(),
            plainTextLines("a\nb\nc\nd\n", a).size());
  // Three breaks give four lines: a break at the very end leaves an empty last line after it.
  EXPECT_EQ(plainTextLines("one\xc2\x85two\xe2\x80\xa8three\xe2\x80\xa9", a).size(), 4u) << "NEL, LS, PS";
  EXPECT_EQ(plainTextLines("", a).size(), 1u) << "an empty text is one empty line";
  struct Case {
    const char* line;
    int level;
  };
  // Spaces may stand before and between the marks, and the count stops at the first other
  // character. A tab is such a character, so ">\t>" is level 1, and a mark that comes after text
  // does not count at all.
  for (const auto& c : std::vector<Case>{{"  > quoted", 1},
                                         {"> >> three", 3},
                                         {">>two", 2},
                                         {"text > not", 0},
                                         {">\t> a tab ends the run", 1},
                                         {"", 0}})
    EXPECT_EQ(quoteLevel(c.line), c.level) << c.line;
  // The levels here are 0, 1, 2 and 5. There are three colours to choose from, and level 5 uses
  // the last of them.
  const auto lines = plainTextLines("plain\n> one\n>> two\n>>>>> five", a);
  EXPECT_EQ(lines[0].color, std::nullopt);
  EXPECT_EQ(lines[1].color, "#5e5ce6");
  EXPECT_EQ(lines[2].color, "#30a2b8");
  EXPECT_EQ(lines[3].color, "#34a853") << "deeper levels take the third colour";
  a.quoteColors[0] = "orange";
  EXPECT_EQ(plainTextLines("> x", a)[0].color, "#e8830c");
  a.colorQuotedText = false;
  EXPECT_EQ(plainTextLines("> x", a)[0].color, std::nullopt);
}

TEST(PlainText, LinksEndWhereTheSentenceGoesOn) {
  struct Case {
    const char* line;
    // The expected addresses are in the order found. Closing punctuation is dropped, but a bracket
    // opened inside the address is kept with its partner: of the two at the end of
    // "Mail_(protocol))" the first belongs to the link and the second to the sentence. A scheme in
    // the middle of a word starts no link, nor does one with nothing after it.
    std::vector<std::string> links;
  };
  for (const auto& c : std::vector<Case>{
           {"see https://example.org/a.", {"https://example.org/a"}},
           {"(http://en.example.org/wiki/Mail_(protocol))", {"http://en.example.org/wiki/Mail_(protocol)"}},
           {"<https://example.org/x?y=1&z=2>", {"https://example.org/x?y=1&z=2"}},
           {"mailto:ann@example.org, or HTTPS://EXAMPLE.ORG!", {"mailto:ann@example.org", "HTTPS://EXAMPLE.ORG"}},
           {"xhttp://not.example", {}},
           {"http:// nothing", {}},
       }) {
    std::vector<std::string> found;
    for (const auto& link : findLinks(c.line)) found.push_back(link.address);
    EXPECT_EQ(found, c.links) << c.line;
  }
  const auto link = findLinks("go to http://a.example now")[0];
  EXPECT_EQ(link.begin, 6u);
  EXPECT_EQ(link.end, 22u);
}

TEST(PlainText, TheViewsRunCountsCharactersAndJoinsNeighbouringQuotedLines) {
  ReadingAppearance a;
  // "é" is two bytes and one character; a stray byte becomes one replacement character.
  const auto run = plainTextRun("h\xc3\xa9 https://x.example/\xc3\xa9!\r\n> one\n> two\n>> three\nend \xff", a);
  // The CR LF has become a single line feed and the stray byte a whole replacement character.
  // Positions in links and colors refer to this text, not to the input.
  EXPECT_EQ(run.text, "h\xc3\xa9 https://x.example/\xc3\xa9!\n> one\n> two\n>> three\nend \xef\xbf\xbd");
  EXPECT_EQ(run.links, (std::vector<PlainTextRun::Stretch>{{3, 22, "https://x.example/\xc3\xa9"}}));
  // The first line is 23 characters and its line feed; quoted lines take theirs along.
  EXPECT_EQ(run.colors, (std::vector<PlainTextRun::Stretch>{{24, 36, "#5e5ce6"}, {36, 45, "#30a2b8"}}));
  a.colorQuotedText = false;
  EXPECT_TRUE(plainTextRun("> one", a).colors.empty());
  // Unlike plainTextLines, which answers one empty line for the same input.
  EXPECT_EQ(plainTextRun("", a), PlainTextRun{}) << "an empty text is an empty run";
}

TEST(PlainText, TheFontAndTheHTMLOfACard) {
  ReadingAppearance a;
  EXPECT_EQ(plainTextFont(a, 1.0), (PlainFont{"", 14, false}));
  a.plainUsesFixedFont = true;
  // The fixed font has a size of its own, 12 by default, and the zoom multiplies it: 12 times 1.25
  // is 15. The proportional size of 14 plays no part here.
  EXPECT_EQ(plainTextFont(a, 1.25), (PlainFont{"Menlo", 15, true}));
  const std::string open = "<div class=\"pelwyn-plain\" style=\"font-family: system-ui, sans-serif; font-size: 14px\">";
  // The fold has no "open" attribute, so by the rules of HTML the quoted text starts out hidden
  // behind the dots. It runs to the end of the text: in the second case "back", though not quoted,
  // is inside it as well.
  const std::string fold =
      "<details class=\"pelwyn-fold\"><summary title=\"Show Quoted Text\">\u2022\u2022\u2022</summary>";
  const std::string level1 = "<blockquote type=\"cite\" style=\"border-left-color: #5e5ce6; color: #5e5ce6\">";
  const std::string level2 = "<blockquote type=\"cite\" style=\"border-left-color: #30a2b8; color: #30a2b8\">";
  // Each line is a block of its own (an empty one keeps its height); quoted lines lose their
  // marks to a bar for each level, folded from the first one, or from the attribution before it.
  const std::pair<std::string, std::string> cases[] = {
      {"<b>hi</b> https://x.example/?a=1&b=2\n> quoted",
       open +
           "<div>&lt;b&gt;hi&lt;/b&gt; <a href=\"https://x.example/?a=1&amp;b=2\">https://x.example/?a=1&amp;b=2</a>"
           "</div>" +
           fold + level1 + "<div>quoted</div></blockquote></details></div>"},
      {"Sure.\n\nOn Monday, Ann wrote:\n> one\n> > two https://y.example/\n>\nback",
       open + "<div>Sure.</div><div><br></div>" + fold + "<div>On Monday, Ann wrote:</div>" + level1 +
           "<div>one</div>" + level2 + "<div>two <a href=\"https://y.example/\">https://y.example/</a></div>" +
           "</blockquote><div><br></div></blockquote><div>back</div></details></div>"},
      {"\n> all quote\n", open + "<div><br></div>" + level1 + "<div>all quote</div></blockquote><div><br></div></div>"},
  };
  // Fresh settings for each case, because the ones above have been switched to the fixed font. The
  // last case shows when nothing is folded: only an empty line comes before the quote, and folding
  // it would leave the reader nothing to see.
  for (const auto& [text, html] : cases) EXPECT_EQ(plainTextHTML(text, ReadingAppearance()), html) << text;
  ReadingAppearance fixed;
  fixed.plainUsesFixedFont = true;
  fixed.colorQuotedText = false;
  // Without colours the blockquote has no style attribute at all. The quotes around the family are
  // written as entities, since a bare one would end the style attribute.
  EXPECT_EQ(plainTextHTML("> a", fixed),
            "<div class=\"pelwyn-plain\" style=\"font-family: &quot;Menlo&quot;, Menlo, monospace; font-size: 12px\">"
            "<blockquote type=\"cite\"><div>a</div></blockquote></div>");
}

// MARK: Header texts

TEST(HeaderText, SenderAndAddressLines) {
  using Style = TextPiece::Style;
  EXPECT_EQ(senderLine(std::nullopt, "ann@x.org"), (std::vector<TextPiece>{{"ann@x.org", Style::bold}}));
  EXPECT_EQ(senderLine("ann@x.org", "ann@x.org"), (std::vector<TextPiece>{{"ann@x.org", Style::bold}}));
  // The comparison is exact here: a name that differs from the address only in its capitals is
  // shown beside it.
  EXPECT_EQ(senderLine("ANN@x.org", "ann@x.org"),
            (std::vector<TextPiece>{{"ANN@x.org", Style::bold}, {"  ann@x.org", Style::secondary}}));

  const std::vector<EmailAddress> to{EmailAddress(std::string("Bob@X.org"), "bob@x.org"),
                                     EmailAddress(std::string("Carol"), "carol@x.org")};
  HeaderSettings smart;
  EXPECT_EQ(plainText(addressLine("To", to, smart).pieces), "To: bob@x.org, Carol carol@x.org");
  // The first field is the smart form of addresses and the second shows all headers, as the
  // settings read at the end of this test confirm. Giving them in the wrong order would still
  // compile.
  HeaderSettings exact{false, false};
  EXPECT_EQ(plainText(addressLine("To", to, exact).pieces), "To: Bob@X.org <bob@x.org>, Carol <carol@x.org>");
  // The label stays even with nobody to list.
  EXPECT_EQ(plainText(addressLine("To", {}, smart).pieces), "To: ");
  EXPECT_EQ(addressLine("To", to, smart).lineLimit, 2);
  // Showing all headers changes the limit from 2 to 0, whatever form the addresses have.
  EXPECT_EQ(addressLine("To", to, HeaderSettings{true, true}).lineLimit, 0);
  EXPECT_EQ(formattedAddress("Ann", "ann@x.org"), "Ann <ann@x.org>");
  EXPECT_EQ(formattedAddress("", "ann@x.org"), "ann@x.org");

  auto settings = Settings::inMemory();
  EXPECT_EQ(HeaderSettings::read(*settings), HeaderSettings{});
  settings->set("smartAddresses", false);
  settings->set("messageHeaders", "all");
  EXPECT_EQ(HeaderSettings::read(*settings), (HeaderSettings{false, true}));
}

TEST(HeaderText, InitialsAndDates) {
  struct Case {
    std::optional<std::string> name;
    const char* address;
    const char* initials;
  };
  for (const auto& c : std::vector<Case>{{"elif yıldırım", "e@x", "EY"},
                                         {"  Ann   Lee Smith ", "a@x", "AL"},
                                         {std::nullopt, "bob@x.org", "B"},
                                         {"", "", "?"},
                                         {"Ömer", "o@x", "Ö"}})
    EXPECT_EQ(initials(c.name, c.address), c.initials) << c.address;

  using namespace std::chrono;
  const quenvale::Date now = sys_days{year{2026} / 3 / 12} + hours(15);  // a Thursday, in UTC
  // Thirty hours before Thursday 15:00 is Wednesday 09:00. What counts is the calendar day in the
  // given zone, not whether more than 24 hours have passed.
  EXPECT_EQ(relativeDateText(now - hours(30), now, "UTC"), quenvale::localized("Yesterday"));
  EXPECT_NE(relativeDateText(now - hours(2), now, "UTC").find(':'), std::string::npos) << "a time today";
  EXPECT_EQ(relativeDateText(now - hours(24 * 3), now, "UTC").find(':'), std::string::npos) << "a weekday";
  EXPECT_NE(relativeDateText(now - hours(24 * 30), now, "UTC"), relativeDateText(now - hours(24 * 3), now, "UTC"));
  EXPECT_NE(longDateText(now, "UTC").find("2026"), std::string::npos);
  // The header's times follow the shown clock, as the list's do.
  setShownClock(true);
  EXPECT_NE(longDateText(now, "UTC").find("15:00"), std::string::npos) << longDateText(now, "UTC");
  EXPECT_NE(relativeDateText(now - hours(2), now, "UTC").find("13:00"), std::string::npos);
  setShownClock(false);
  // "3:00" is not contained in "15:00", so the two checks together tell the twelve-hour form from
  // the other.
  EXPECT_NE(longDateText(now, "UTC").find("3:00"), std::string::npos) << longDateText(now, "UTC");
  EXPECT_EQ(longDateText(now, "UTC").find("15:00"), std::string::npos) << longDateText(now, "UTC");
  // The shown clock outlives the test, so the choice is taken back here. The comparison with fresh
  // formatters below uses the locale's own clock and would disagree if one were still forced.
  setShownClock(std::nullopt);
  EXPECT_EQ(withCount("%lld Messages", 20), "20 Messages");
}

// The header's dates as they were written with formatters and calendars made afresh for each.
double millisecondsAt(quenvale::Date date) {
  // ICU takes a moment as a double holding milliseconds since 1970.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// An empty name means the system's zone. The caller owns the result, and both users below hand it
// on to an ICU object that takes it over, so neither deletes it.
icu::TimeZone* zoneAfresh(const std::string& zone) {
  return zone.empty() ? icu::TimeZone::createDefault()
                      : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone));
}

std::string skeletonAfresh(quenvale::Date date, const char* skeleton, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale& locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // The skeleton only names the fields wanted. The generator turns it into the locale's own order
  // and punctuation, and "j" into the locale's usual form of the hour.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  format.adoptTimeZone(zoneAfresh(zone));
  icu::UnicodeString text;
  format.format(millisecondsAt(date), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Numbers the local days since 1970, so that two moments fall on the same day exactly when their
// numbers are equal, and yesterday is one less.
long long dayAfresh(quenvale::Date date, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zoneAfresh(zone), status));
  if (U_FAILURE(status)) return 0;
  calendar->setTime(millisecondsAt(date), status);
  // ICU keeps the zone's standard offset and the summer time addition apart, and local time needs
  // their sum at this very moment. In Kolkata, 5:30 ahead, 20:00 UTC is 01:30 of the next day, and
  // the number comes out one higher than in UTC.
  const double offset = calendar->get(UCAL_ZONE_OFFSET, status) + calendar->get(UCAL_DST_OFFSET, status);
  // Rounded down, not towards zero, so that moments before 1970 also land on the right day.
  return static_cast<long long>(std::floor((millisecondsAt(date) + offset) / 86400000.0));
}

std::string relativeAfresh(quenvale::Date date, quenvale::Date now, const std::string& zone) {
  const long long day = dayAfresh(date, zone);
  const long long today = dayAfresh(now, zone);
  if (day == today) return skeletonAfresh(date, "jmm", zone);
  if (day == today - 1) return quenvale::localized("Yesterday");
  // Two to six days back gives a weekday. Seven days back would have the same name as today and so
  // gets the full date, as does a day still to come, which fails the first half of the condition.
  if (day < today && day > today - 7) return skeletonAfresh(date, "EEEE", zone);
  return skeletonAfresh(date, "yMd", zone);
}

TEST(HeaderText, KeptFormattersWriteTheDatesFormattersMadeAfreshWrite) {
  using namespace std::chrono;
  // Zones read in turn for each date, so that one zone's kept formatter or calendar standing in for
  // another's shows; a zone of half hours, one of 45 minutes, the system's own.
  const std::vector<std::string> zones = {
      "", "UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"};
  // A Thursday afternoon, and a moment just after midnight in Berlin on the day summer time begins.
  const std::vector<quenvale::Date> nows = {sys_days{year{2026} / 3 / 12} + hours(15),
                                            sys_days{year{2026} / 3 / 28} + hours(23) + minutes(30)};
  for (const auto& now : nows) {
    for (int step = -4; step < 40; ++step) {
      // Each step goes back 7 hours 13 minutes. Step -4 lies almost 29 hours ahead of now and step
      // 39 more than 11 days behind, which takes the dates through each branch of relativeAfresh
      // and to many different times of day.
      const quenvale::Date date = now - hours(7 * step) - minutes(13 * step);
      for (const auto& zone : zones) {
        EXPECT_EQ(relativeDateText(date, now, zone), relativeAfresh(date, now, zone)) << zone << " step " << step;
        EXPECT_EQ(longDateText(date, zone), skeletonAfresh(date, "yMMMMdjmm", zone)) << zone << " step " << step;
      }
    }
  }
}

// MARK: Part addresses

TEST(PartAddresses, EveryAddressInTagsAndStyleSheetsIsScopedAndNothingElse) {
  // As long as a token from newPartToken and made of lowercase hex digits, the form that
  // parsePartAddress recognises.
  const std::string token(32, 'a');
  const std::string scoped = "cid:" + token + "/";
  EXPECT_EQ(scopePartAddresses("<img src=\"cid:logo\"> cid: in text <!-- <img src=cid:x> -->", token),
            "<img src=\"" + scoped + "logo\"> cid: in text <!-- <img src=cid:x> -->");
  // The scheme keeps the capitals it was written with; the token is only slipped in after the
  // colon. The contents of a style element are searched, while the paragraph's text is left alone.
  EXPECT_EQ(scopePartAddresses("<style>p{background:url(CID:bg)}</style><p>cid:x</p>", token),
            "<style>p{background:url(CID:" + token + "/bg)}</style><p>cid:x</p>");
  // The bracket inside the quoted title does not end the tag, so the address after it is still
  // scoped. It makes no difference that a title loads nothing: any address within a tag is
  // changed.
  EXPECT_EQ(scopePartAddresses("<td background='cid:a' title=\"x > cid:b\">", token),
            "<td background='" + scoped + "a' title=\"x > " + scoped + "b\">");
  // A "<" followed by a space opens no tag, and a tag cut off by the end of the text is still
  // treated as one.
  EXPECT_EQ(scopePartAddresses("a < b, <p data=cid:one", token), "a < b, <p data=" + scoped + "one");
}

TEST(PartAddresses, ARequestNamesItsTokenAndItsDecodedContentId) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Only the part after the slash is decoded, so "%20" becomes a space in the content id. This
  // reads back the form that scopePartAddresses writes.
  EXPECT_EQ(parsePartAddress("cid:" + token + "/image%20001@x"), (PartAddress{token, "image 001@x"}));
  EXPECT_EQ(parsePartAddress("cid:logo@x"), (PartAddress{std::nullopt, "logo@x"}));
  // Capitals are enough to fail as a token. The text is then not cut at the slash but kept whole
  // as the content id, as an address that was never scoped would be.
  EXPECT_EQ(parsePartAddress("cid:0123456789ABCDEF0123456789abcdef/x"),
            (PartAddress{std::nullopt, "0123456789ABCDEF0123456789abcdef/x"}))
      << "only a token of ours";
  EXPECT_EQ(parsePartAddress("cid:"), (PartAddress{std::nullopt, ""}));
  EXPECT_NE(newPartToken(), newPartToken());
  EXPECT_EQ(newPartToken().size(), 32u);
}

// MARK: Content rules

TEST(BlockRules, EveryListBlocksEverythingFirstAndLetsThroughOnlyWhatTheUserAllowed) {
  using web::BlockRules;
  auto rules = [](const BlockRules& r) { return nlohmann::json::parse(r.json()); };
  const auto blocked = rules(BlockRules::blocked());
  // WebKit takes the rules in their order and a later one can undo an earlier one, so the block on
  // everything has to come first; placed last it would undo the exceptions.
  EXPECT_EQ(blocked.front(), nlohmann::json::parse(R"({"trigger":{"url-filter":".*"},"action":{"type":"block"}})"));
  for (const auto& rule : blocked)
    EXPECT_NE(rule["trigger"]["url-filter"], "^https?://") << "nothing remote while blocked";
  const auto allowed = rules(BlockRules::allowed());
  EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [](const auto& r) {
    // The second half of the condition matters: the rule must hold for the whole page and not be
    // limited to certain frames.
    return r["trigger"]["url-filter"] == "^https?://" && !r["trigger"].contains("if-frame-url");
  }));
  // The same prefix given twice yields one entry in the rule. It is escaped and anchored at the
  // start, so it matches only frames whose address begins with it.
  const auto frames = rules(BlockRules::forFrames({"pelwyn-page://ab/m7-", "pelwyn-page://ab/m7-"}));
  // Second from the end, because the block on pings closes the list. As the last rule it also
  // holds for frames that were let through.
  const auto& allow = frames[frames.size() - 2];
  EXPECT_EQ(allow["trigger"]["if-frame-url"], nlohmann::json::array({"^pelwyn-page:\\/\\/ab\\/m7-"}));
  for (const auto& list : {blocked, allowed, frames})
    EXPECT_EQ(list.back(), nlohmann::json::parse(
                               R"({"trigger":{"url-filter":".*","resource-type":["ping"]},"action":{"type":"block"}})"))
        << "a ping is never sent";
  EXPECT_EQ(BlockRules::blocked().identifier(), "kestovar.block-remote");
  // With no frames to allow, the list is the blocking one itself, identifier included.
  EXPECT_EQ(BlockRules::forFrames({}), BlockRules::blocked());
  // Compiled lists are stored under their identifier, so two sets of frames sharing one could end
  // up with each other's rules.
  EXPECT_NE(BlockRules::forFrames({"a"}).identifier(), BlockRules::forFrames({"b"}).identifier());
}

// MARK: The conversation page

TEST(ConversationPage, WhatAMessageSaysIsTextOfThePageNeverMarkup) {
  // Each text that can come from a message carries markup here: a tag in the sender, the subject,
  // a recipient and a file name, and in the frame address a quote that would end its attribute and
  // begin another.
  Card card;
  card.messageId = 7;
  card.sender = senderLine(std::string("<script>alert(1)</script>"), "x@y");
  card.subject = "\"><img src=x onerror=alert(1)>";
  card.to = addressLine("To", {EmailAddress(std::string("<b>Bob</b>"), "b@x")}, HeaderSettings{});
  card.initials = "<";
  card.date = "Today";
  card.body = Card::Body::html;
  card.frameAddress = "pelwyn-page://t/m7-0\" onload=\"x";
  card.attachments = {{3, "<evil>.pdf", "1 kB"}};
  card.offersRemoteContent = true;
  ConversationPage page{"1 Messages", {card}, true, false};
  const std::string html = conversationPageHTML(page);
  for (const char* raw : {"<script>", "<img src=x", "<b>Bob", "<evil>", "\" onload=\""})
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("data-act=\"loadRemote\""), std::string::npos);
  // The label is plain text and comes back unescaped; escaping belongs to the step that writes it
  // into the page.
  EXPECT_EQ(cardLabel(card), "<script>alert(1)</script>, \"><img src=x onerror=alert(1)>, Today");
  const auto parts = cardParts(card);
  // The quote turned into an entity keeps the whole address within data-src. The card is not
  // selected, hence data-src and not src.
  EXPECT_NE(parts.body.find(" data-src=\"pelwyn-page://t/m7-0&quot; onload=&quot;x\""), std::string::npos)
      << parts.body;
  card.body = Card::Body::loading;
  EXPECT_NE(cardParts(card).body.find("Loading message"), std::string::npos);
  EXPECT_EQ(cardFramePath(7, 2), "m7-2");
  // The dash at the end is part of the prefix: without it, message 7 would also match the frames
  // of message 70. The path "m7-2" above begins with the same "m7-", whatever its last number.
  EXPECT_EQ(cardFramePrefix("pelwyn-page://t/", 7), "pelwyn-page://t/m7-");
}

// A card's header holds the translate button where the pane offers translation: the button and
// its arrow, named and with their help, posting their own actions.
TEST(ConversationPage, ACardsHeaderHoldsTheTranslateButtonWhereTranslationIsOffered) {
  Card card;
  card.messageId = 7;
  card.date = "Today";
  // A card is not translatable unless told so, and then neither of the two buttons is there: the
  // search text is contained in both action names.
  EXPECT_EQ(cardParts(card).top.find("translate"), std::string::npos);
  card.translatable = true;
  const std::string top = cardParts(card).top;
  const std::string help = "title=\"Translate with AI into your language (or another one from the arrow)\"";
  EXPECT_NE(top.find("data-act=\"translate\" aria-label=\"Translate\" " + help), std::string::npos) << top;
  EXPECT_NE(top.find("data-act=\"translateInto\" aria-haspopup=\"menu\" aria-label=\"Translate Into\" " + help),
            std::string::npos)
      << top;
  // In the header, after the date, before the line of the card's actions.
  EXPECT_LT(top.find("Today"), top.find("data-act=\"translate\""));
  EXPECT_LT(top.find("data-act=\"translateInto\""), top.find("class=\"line\""));
}

// A stored draft's card offers Edit and Send in its found-in row, both inactive while the draft
// opens from it; other cards offer neither.
TEST(ConversationPage, ADraftsEditAndSendAreInactiveWhileItOpens) {
  Card card;
  card.messageId = 7;
  // The last field decides whether the row offers Edit and Send; a found-in row alone does not
  // bring them.
  card.foundIn = FoundIn{"Found in Sent", "paperplane", false};
  EXPECT_EQ(cardParts(card).top.find("data-act=\"edit\""), std::string::npos);
  card.foundIn = FoundIn{"Draft, not sent", "doc.text", true};
  for (bool opening : {false, true}) {
    card.openingDraft = opening;
    const std::string top = cardParts(card).top;
    for (const char* act : {"edit", "send"}) {
      const auto at = top.find(std::string("data-act=\"") + act + "\"");
      ASSERT_NE(at, std::string::npos) << act;
      // Takes the tag from its action to its closing bracket, so that the word disabled on a
      // neighbouring button is not mistaken for this one's. The attribute therefore has to be
      // written after data-act.
      const std::string tag = top.substr(at, top.find('>', at) - at);
      EXPECT_EQ(tag.find(" disabled") != std::string::npos, opening) << tag;
    }
  }
}

// A card's files have the shelf's header line: their count and total size, and "Save All" (with
// its help) for two or more.
TEST(ConversationPage, ACardsFilesAreHeadedByTheirCountTotalAndSaveAll) {
  Card card;
  card.messageId = 7;
  card.body = Card::Body::plain;
  quenvale::Attachment a;
  a.id = 3;
  a.filename = "plan.pdf";
  a.size = 2000;
  // A copy, so both files are 2000 bytes and only the id and the name differ.
  quenvale::Attachment b = a;
  b.id = 4;
  b.filename = "notes.txt";
  card.attachments = {{3, "plan.pdf", "2 kB"}};
  // The header is worked out from the stored attachments and not from the card's own rows, so the
  // two have to be set together, here and again below for two files.
  card.filesHeader = shelf::header({a});
  std::string files = cardParts(card).files;
  EXPECT_NE(files.find(">1 Attachment<"), std::string::npos) << files;
  // The total is taken from the same function and not spelled out, as this test is about its place
  // in the card and not its wording.
  EXPECT_NE(files.find(">" + shelf::header({a}).total + "<"), std::string::npos) << files;
  EXPECT_EQ(files.find("data-act=\"saveAll\""), std::string::npos) << "no Save All for one file";
  card.attachments.push_back({4, "notes.txt", "2 kB"});
  card.filesHeader = shelf::header({a, b});
  files = cardParts(card).files;
  EXPECT_NE(files.find(">2 Attachments<"), std::string::npos) << files;
  EXPECT_NE(files.find("data-act=\"saveAll\" title=\"Save all 2 attachments to a folder\">Save All</button>"),
            std::string::npos)
      << files;
  // filesHeader still speaks of two files. The empty list of rows alone decides that nothing is
  // drawn.
  card.attachments.clear();
  EXPECT_EQ(cardParts(card).files, "") << "no files, no line";
}

TEST(ConversationPage, OnlyTheSelectedCardsFrameLoadsWithThePage) {
  Card card;
  card.messageId = 7;
  card.body = Card::Body::html;
  card.frameAddress = "pelwyn-page://t/m7-0";
  card.selected = true;
  EXPECT_NE(cardParts(card).body.find(" src=\"pelwyn-page://t/m7-0\""), std::string::npos);
  card.selected = false;
  const std::string later = cardParts(card).body;
  EXPECT_NE(later.find(" data-src=\"pelwyn-page://t/m7-0\""), std::string::npos) << later;
  // The leading space keeps this from matching data-src, where a dash comes before "src".
  EXPECT_EQ(later.find(" src="), std::string::npos) << "the script gives it its address as it comes near";
  EXPECT_EQ(later.find("<iframe"), std::string::npos) << "no frame (a document of its own) until then";
}

// The page's first frames hold the cards within eight of the selected one (a view's worth above
// and below it); the others wait, in their places, for the page's script to let them in.
TEST(ConversationPage, CardsFarFromTheSelectedOneWaitOutOfTheFirstFrames) {
  const struct {
    int selected;  // -1: none
    // One digit for each of the 30 cards in page order, 1 for a card that waits. With card 14
    // selected, counted from 0, the cards from 6 to 22 are held: 6 wait before them, 17 are drawn
    // and 7 wait after. At either end the stretch is cut short to nine cards, and with none
    // selected it is laid out as if the first were.
    std::string waiting;
  } cases[] = {
      {0, std::string(9, '0') + std::string(21, '1')},
      {14, std::string(6, '1') + std::string(17, '0') + std::string(7, '1')},
      {29, std::string(21, '1') + std::string(9, '0')},
      {-1, std::string(9, '0') + std::string(21, '1')},
  };
  for (const auto& each : cases) {
    ConversationPage page{"30 Messages", {}, true, false};
    for (int i = 0; i < 30; ++i) {
      Card card;
      card.messageId = i + 1;
      card.selected = i == each.selected;
      page.cards.push_back(card);
    }
    const std::string html = conversationPageHTML(page);
    std::string waiting;
    for (int i = 0; i < 30; ++i) {
      // The closing quote belongs to the search, or "card-1" would also be found in "card-10".
      const auto at = html.find("id=\"card-" + std::to_string(i + 1) + "\"");
      ASSERT_NE(at, std::string::npos);
      // Goes back from the id to the start of its own article tag, so the class is looked for in
      // this card only. It has to be written before the id.
      const auto open = html.rfind("<article", at);
      waiting += html.substr(open, at - open).find(" later") != std::string::npos ? '1' : '0';
    }
    EXPECT_EQ(waiting, each.waiting) << "selected " << each.selected;
  }
}

// MARK: The text size shared by every message view

TEST(MessageZoom, EveryViewOfTheSameSettingsHearsAtOnceWithTheValueStored) {
  auto settings = Settings::inMemory();
  auto other = Settings::inMemory();
  std::vector<std::string> heard;
  double stored = 0;
  auto first = std::make_unique<ZoomListening>(*settings, [&] {
    heard.push_back("first");
    // Read inside the callback, so the check below shows that the new value was already stored
    // when the listeners were called.
    stored = settings->number("messageZoom");
  });
  ZoomListening second(*settings, [&] { heard.push_back("second"); });
  ZoomListening elsewhere(*other, [&] { heard.push_back("elsewhere"); });
  setMessageZoom(*settings, 1.1);
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(stored, 1.1) << "stored before anyone hears";
  heard.clear();
  // Destroying the object ends the listening; there is no separate call for it.
  first.reset();
  setMessageZoom(*settings, 9);
  EXPECT_EQ(heard, std::vector<std::string>{"second"}) << "a closed view hears nothing";
  // The 9 asked for is held to the largest zoom, 3. The second view hears of the change all the
  // same.
  EXPECT_EQ(settings->number("messageZoom"), 3.0);
  // Listeners and values belong to one Settings object, so the other one neither called its view
  // nor stored anything.
  EXPECT_FALSE(other->has("messageZoom"));
}

TEST(MessageZoom, AViewClosedByAnEarlierListenerIsNotCalled) {
  auto settings = Settings::inMemory();
  // Declared before the listener that closes it, whose callback refers to it. It is filled only
  // afterwards, so that it comes second: listeners are called in the order they were made, and the
  // first has to destroy the second while the round is still going on.
  std::unique_ptr<ZoomListening> closing;
  int heardByClosed = 0;
  ZoomListening closer(*settings, [&] { closing.reset(); });
  closing = std::make_unique<ZoomListening>(*settings, [&] { ++heardByClosed; });
  setMessageZoom(*settings, 0.7);
  // Calling from a plain copy of the list made at the start would reach the destroyed listener
  // here. Whether a listener is still there has to be checked just before its turn.
  EXPECT_EQ(heardByClosed, 0);
  EXPECT_EQ(settings->number("messageZoom"), 0.7);
}

// MARK: The floating message actions

TEST(HoverState, TheCapsuleFollowsThePointerAndGoesAQuarterSecondAfterItLeftBoth) {
  using Step = HoverState::Step;
  // Each event: the pointer into (+) or out of (-) the message (m) or the capsule (b), or the
  // quarter second running out (t); then the step asked of the widget and whether it is drawn.
  struct Event {
    char what;
    bool in;
    // Asked of the widget even when the buttons are disabled: the state goes on reporting show and
    // startHide, and only drawn stays false. Leaving is answered with startHide while the capsule
    // is still drawn, since it goes only when the quarter second has run out.
    Step step;
    bool drawn;
  };
  struct Case {
    const char* name;
    bool enabled;
    std::vector<Event> events;
  };
  const Step none = Step::none, show = Step::show, hide = Step::startHide;
  for (const auto& c : std::vector<Case>{
           {"hidden at first; in, out, gone after the quarter",
            true,
            {{'m', true, show, true}, {'m', false, hide, true}, {'t', false, none, false}}},
           {"out and in again within the quarter: stays, no second fade",
            true,
            {{'m', true, show, true}, {'m', false, hide, true}, {'m', true, none, true}, {'t', false, none, true}}},
           {"from the message onto the capsule within the quarter: stays",
            true,
            {{'m', true, show, true},
             {'m', false, hide, true},
             {'b', true, none, true},
             {'t', false, none, true},
             {'b', false, hide, true},
             {'t', false, none, false}}},
           {"disabled: never drawn, the state still follows the pointer",
            false,
            {{'m', true, show, false}, {'m', false, hide, false}, {'t', false, none, false}}},
           {"leaving what was never shown asks for nothing", true, {{'b', false, none, false}}},
       }) {
    HoverState state;
    state.setEnabled(c.enabled);
    std::size_t i = 0;
    for (const auto& e : c.events) {
      // The quarter second running out asks for no step, so the rows with 't' expect none and what
      // they check is drawn. Where the pointer came back in time, such a row is a timer that fires
      // late and must change nothing.
      Step step = Step::none;
      if (e.what == 'm') step = state.pointerInMessage(e.in);
      if (e.what == 'b') step = state.pointerOnButtons(e.in);
      // The answer of hideDue is not looked at here; the next test checks it.
      if (e.what == 't') state.hideDue();
      EXPECT_EQ(step, e.step) << c.name << ", event " << i;
      EXPECT_EQ(state.drawn(), e.drawn) << c.name << ", event " << i;
      ++i;
    }
  }
}

TEST(HoverState, AStaleQuarterSecondHidesNothingAndEnablingShowsAStateAlreadyShown) {
  HoverState state;
  state.pointerInMessage(true);
  state.pointerInMessage(false);
  state.pointerInMessage(true);  // cancels the pending hide
  EXPECT_FALSE(state.hidePending());
  // False tells the caller that nothing was hidden. A widget may thus let its old timer run out
  // and need not cancel it.
  EXPECT_FALSE(state.hideDue());
  EXPECT_TRUE(state.drawn());
  // True means that something changed. The same call repeated below answers false, so a caller can
  // skip the redraw.
  EXPECT_TRUE(state.setEnabled(false));
  EXPECT_FALSE(state.drawn());
  EXPECT_TRUE(state.shown()) << "the pointer is still over the message";
  EXPECT_FALSE(state.setEnabled(false));
  EXPECT_TRUE(state.setEnabled(true));
  // No new pointer event was needed: shown was kept while the buttons were disabled, and drawn is
  // true when both shown and enabled are.
  EXPECT_TRUE(state.drawn());
}

}  // namespace
}  // namespace kestovar::reader
