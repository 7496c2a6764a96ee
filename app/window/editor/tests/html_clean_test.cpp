// The clean-up of incoming HTML against hostile mail and web pages: nothing that runs, fetches,
// submits or embeds survives; ordinary formatting does.
#include <gtest/gtest.h>

#include <regex>

#include "app/window/editor/html_clean.hpp"

namespace kestovar::editor {
namespace {

// What must never be in cleaned HTML, whatever came in.
void expectHarmless(const std::string& out, const std::string& input) {
  // The search runs over the written text and not over a parsed tree, so a corpus entry whose
  // visible text spells something like "javascript:" would fail too. A url( passes only when a
  // double quote and then cid: or data:image/ follow at once, so the cleaner has to write its kept
  // addresses in double quotes. The object is static because building a regex is costly and the
  // helper runs twice per corpus entry.
  static const std::regex dangers(
      "<\\s*(script|iframe|frame|object|embed|applet|form|input|button|textarea|select|link|meta|base|svg|math|"
      "style|template|audio|video|source|portal|noscript)\\b|\\son[a-z]+\\s*=|javascript:|vbscript:|"
      "data:text|srcset|\\sid=|\\sname=|data-pelwyn|@import|expression\\(|url\\((?!\"(cid:|data:image/))",
      std::regex::icase);
  EXPECT_FALSE(std::regex_search(out, dangers)) << "in: " << input << "\nout: " << out;
}

// Only the absence of dangerous text is checked here, so one list can hold very different attacks
// without spelling out each result. The exact output for a given input is pinned by the tests
// further down.
TEST(HTMLClean, HostileMarkupLosesEverythingThatRunsOrFetches) {
  const std::vector<std::string> corpus{
      "<script>alert(1)</script>x",
      "<SCRIPT SRC=https://evil.example/x.js></SCRIPT>",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
      "<img src=x onerror=alert(1)>",
      "<img src=\"cid:a\" onerror = 'alert(1)' ONLOAD=\"b()\">",
      "<p onclick=alert(1)>unquoted handler</p>",
      "<p/onmouseover=alert(1)>slash before the handler</p>",
      "<a href=\"javascript:alert(1)\">link</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">entity tab</a>",
      "<a href=\" JaVaScRiPt:alert(1)\">blank first</a>",
      "<a href=\"vbscript:msgbox\">vb</a>",
      "<a href=\"data:text/html,<script>alert(1)</script>\">data link</a>",
      "<iframe src=\"https://evil.example\"></iframe>after",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<object data=\"x.swf\"><param name=a value=b></object>",
      "<embed src=\"x.swf\">",
      "<form action=\"https://evil.example\"><input name=p><button>Go</button></form>",
      "<svg><script>alert(1)</script><image href=\"https://evil.example/t.png\"/></svg>",
      "<math><mtext><script>alert(1)</script></mtext></math>",
      "<img src=\"https://tracker.example/pixel.gif\">",
      "<img srcset=\"https://tracker.example/a.png 1x\">",
      "<table background=\"https://tracker.example/bg.png\"><tr><td>cell</td></tr></table>",
      "<div style=\"background:url(https://tracker.example/bg.png)\">styled</div>",
      "<div style=\"background:url( 'javascript:alert(1)' )\">styled</div>",
      "<div style=\"width: expression(alert(1))\">ie</div>",
      "<div style=\"background:\\75 rl(https://x.example)\">escaped</div>",
      "<div style=\"behavior: url(x.htc)\">htc</div>",
      "<style>@import url(https://evil.example/a.css); p { color: red }</style><p>styled</p>",
      "<link rel=stylesheet href=\"https://evil.example/a.css\">",
      "<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example\">",
      "<base href=\"https://evil.example/\">",
      "<div id=\"pelwyn-signature\">fake signature</div><div id=pelwyn-new>fake</div>",
      "<span data-pelwyn-refined>fake mark</span>",
      "<!-- <script>alert(1)</script> -->comment",
      "<![CDATA[<script>alert(1)</script>]]>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<template><script>alert(1)</script></template>",
      "<video poster=\"https://evil.example/p.png\"><source src=\"https://evil.example/v.mp4\"></video>",
      "<audio src=\"https://evil.example/a.mp3\" autoplay></audio>",
      "<marquee onstart=alert(1)>m</marquee>",
      "<details open ontoggle=alert(1)>d</details>",
      "<a href=\"https://example.com\" ping=\"https://tracker.example\">pinged</a>",
      "<img src=\"data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=\">",
      "<xmp><script>alert(1)</script></xmp>",
      "<plaintext><script>alert(1)</script>",
      "<p style=\"color:red</style><script>alert(1)</script>\">break out</p>",
      "<img style=\"color: red\" alt=\"no address\">",
  };
  for (const std::string& input : corpus) {
    expectHarmless(cleanFragment(input), input);
    // The same markup goes through the whole-document path as well, since that one splits style
    // sheets from the body. An entry that is never closed, such as the plaintext one, also
    // swallows the closing tags appended here.
    const CleanedHTML document = cleanDocument("<html><head></head><body>" + input + "</body></html>");
    expectHarmless(document.body, input);
    // The style sheets can't go through expectHarmless, because they are returned inside style
    // tags and its pattern rejects those. These two searches stand in for it: no import rule, and
    // no web address of either http or https.
    EXPECT_EQ(document.styles.find("@import"), std::string::npos) << input;
    EXPECT_EQ(document.styles.find("http"), std::string::npos) << input;
  }
}

// Output is compared byte for byte, so these cases also fix how the cleaner writes HTML: attribute
// values get double quotes, missing end tags are added, and UTF-8 text stays as raw bytes. They
// also show what is lost with a refused address: a link keeps its element and text and loses only
// href, while a picture disappears whole. An unknown tag goes but its text stays.
TEST(HTMLClean, OrdinaryFormattingStays) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"<b>bold</b> <i>it</i> <u>u</u> <s>s</s>", "<b>bold</b> <i>it</i> <u>u</u> <s>s</s>"},
           {"<p style=\"color: #ff0000; font-size: 18px\">red</p>",
            "<p style=\"color: #ff0000; font-size: 18px\">red</p>"},
           {"<ul><li>one<li>two</ul>", "<ul><li>one</li><li>two</li></ul>"},
           {"<ol start=3><li>three</li></ol>", "<ol start=\"3\"><li>three</li></ol>"},
           {"<a href=\"https://example.com/a?b=1&amp;c=2\">link</a>",
            "<a href=\"https://example.com/a?b=1&amp;c=2\">link</a>"},
           {"<a href=\"mailto:a@example.com\">mail</a>", "<a href=\"mailto:a@example.com\">mail</a>"},
           {"<a href=\"/relative\">rel</a>", "<a>rel</a>"},
           {"<img src=\"cid:logo@x\" alt=\"Logo\" width=\"20\">", "<img src=\"cid:logo@x\" alt=\"Logo\" width=\"20\">"},
           {"<img src=\"https://example.com/i.png\">after", "after"},
           {"<img alt=\"no address\">after", "after"},
           {"<h2>Title</h2><blockquote type=\"cite\">quoted</blockquote>",
            "<h2>Title</h2><blockquote type=\"cite\">quoted</blockquote>"},
           {"<table border=1><tr><td colspan=2>c</td></tr></table>",
            "<table border=\"1\"><tr><td colspan=\"2\">c</td></tr></table>"},
           {"<font face=\"Georgia\" color=\"red\">f</font>", "<font face=\"Georgia\" color=\"red\">f</font>"},
           {"<custom-tag>kept text</custom-tag>", "kept text"},
           {"a &lt; b &amp; c", "a &lt; b &amp; c"},
           {"<p>caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80</p>", "<p>caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80</p>"},
           {"<div class=\"x\" title='say \"hi\"'>q</div>", "<div class=\"x\" title=\"say &quot;hi&quot;\">q</div>"},
           {"line<br>next<hr>", "line<br>next<hr>"},
       }) {
    EXPECT_EQ(cleanFragment(c.in), c.out) << c.in;
  }
}

// An address's scheme is read as the browser will read it: only C0 controls and spaces at the
// ends, and tabs and line breaks inside, are skipped; any other byte keeps the address from
// having the scheme it spells.
TEST(HTMLClean, SchemesAreReadAsTheBrowserReadsThem) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Entities are decoded before the scheme is read, so "h&#x09;tt&#x0D;ps:" becomes https and is
  // written back without the tab and carriage return. A form feed or vertical tab inside stays
  // part of the scheme, which then matches no accepted one, and the address is dropped. When
  // adding cases, note that a C++ \x escape takes in every hex digit after it, so the next
  // character must not be one.
  for (const Case& c : std::vector<Case>{
           {"<img src=\"c id:x\">after", "after"},
           {"<img src=\"cid&#x0C;:x\">after", "after"},
           {"<img src=\"c\xC2\xA0id:x\">after", "after"},
           {"<a href=\"ht tp://evil.example/\">l</a>", "<a>l</a>"},
           {"<a href=\"http\x0B://evil.example/\">l</a>", "<a>l</a>"},
           {"<a href=\"java\x0Bscript:alert(1)\">l</a>", "<a>l</a>"},
           {"<a href=\"jav&#x0A;ascript:alert(1)\">l</a>", "<a>l</a>"},
           {"<a href=\"h&#x09;tt&#x0D;ps://example.com/\">l</a>", "<a href=\"https://example.com/\">l</a>"},
           {"<a href=\"\x01\x1F https://example.com/ \x02\">l</a>", "<a href=\"https://example.com/\">l</a>"},
           {"<img src=\" ci&#x0A;d:logo\">", "<img src=\"cid:logo\">"},
           {"<img src=\"da&#x09;ta:image/png;base64,iVBO\">", "<img src=\"data:image/png;base64,iVBO\">"},
       }) {
    EXPECT_EQ(cleanFragment(c.in), c.out) << c.in;
  }
  // The second argument says that the text is a list of declarations, as in a style attribute, and
  // not a full sheet. The blank inside "c id" is not skipped, so the address is refused and the
  // whole url() turns into none.
  EXPECT_EQ(cleanCSS("background: url('c id:x')", true), "background: none");
  // The tab is skipped when the scheme is read, giving cid, yet it stays in the output. That
  // differs from HTML attributes, where it is removed. The single quotes become double ones.
  EXPECT_EQ(cleanCSS("background: url('ci\td:x')", true), "background: url(\"ci\td:x\")");
}

TEST(HTMLClean, RemotePicturesStayOnlyWhenAllowed) {
  // The markup is already in the form the cleaner writes, so the same string can serve as the
  // expected output once remote pictures are allowed.
  const std::string html = "<img src=\"https://example.com/i.png\"><img src=\"http://example.com/j.png\">";
  EXPECT_EQ(cleanFragment(html), "");
  EXPECT_EQ(cleanFragment(html, {.keepRemoteImages = true}), html);
  // An embedded picture needs no option, because its bytes are in the address and nothing is
  // fetched.
  EXPECT_EQ(cleanFragment("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"),
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\">");
}

TEST(HTMLClean, StyleSheetsMoveOutCleanedAndTheBodyKeepsItsContent) {
  const CleanedHTML out = cleanDocument(
      "<!doctype html><HTML><HEAD><title>T</title><style>p { color: red }</style>"
      "<style>@import 'x.css'; body { background: url(https://x.example/b.png) } .a { background: url(cid:bg) }</style>"
      "</HEAD><BODY class=\"b\" onload=\"go()\"><p onclick=\"x()\">Hello</p><script>x()</script>"
      "<style>.late { color: blue }</style></BODY></HTML>");
  // Each style element keeps its own wrapper, in document order, and the one from the body joins
  // those from the head. Within a sheet only the refused parts go: the import rule vanishes, the
  // remote url() becomes none, and the cid address gains quotes.
  EXPECT_EQ(out.styles,
            "<style>p { color: red }</style><style>body { background: none } .a { background: url(\"cid:bg\") }</style>"
            "<style>.late { color: blue }</style>");
  EXPECT_EQ(out.body, "<p>Hello</p>");
  // Without a body tag the parser still finds the content; head, html and doctype go.
  EXPECT_EQ(cleanDocument("<p>only</p>").body, "<p>only</p>");
  EXPECT_EQ(cleanDocument("").body, "");
}

TEST(HTMLClean, CSSThatCannotBeMadeSafeIsDropped) {
  struct Case {
    const char* css;
    bool declarations;
    const char* out;
  };
  // There are two outcomes. A plain url() with a refused address is replaced by none and the rest
  // survives. Text with a backslash escape, a closing style tag, image-set, or braces in a
  // declaration list comes back empty, including the harmless rule before "</style>". A url( that
  // never closes cuts the text off just before it, leaving "p { background:".
  for (const Case& c : std::vector<Case>{
           {"color: red", true, "color: red"},
           {"color: red; background: url(\"https://x\")", true, "color: red; background: none"},
           {"a { color: red }", true, ""},
           {"color: red /* url(https://x) */", true, "color: red"},
           {"background: u\\72l(https://x)", true, ""},
           {"p { color: red } </style><script>", false, ""},
           {"@font-face { src: url(https://x/f.woff) }", false, "@font-face { src: none }"},
           {"p { background: image-set('https://x/a.png' 1x) }", false, ""},
           {"p { background: url(https://x/a.png", false, "p { background:"},
       }) {
    EXPECT_EQ(cleanCSS(c.css, c.declarations), c.out) << c.css;
  }
}

TEST(HTMLClean, DeepAndLargeInputsFinish) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<div>";
  // At 200 levels the innermost text must still come through, so ordinary deeply nested mail is
  // not cut short.
  EXPECT_NE(cleanFragment(nested + "x").find('x'), std::string::npos);
  // Past the parser's depth limit the rest is left out, never written unchecked.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div><img src=x onerror=alert(1)>";
  const std::string out = cleanFragment(deep);
  EXPECT_EQ(out.find("onerror"), std::string::npos);
  EXPECT_LT(out.size(), deep.size());
  std::string wide;
  // This input is wide instead of deep: 20000 sibling paragraphs, each with a handler to remove.
  // Finding the last number, 19999, shows that the output runs to the end.
  for (int i = 0; i < 20000; ++i) wide += "<p onclick=\"a()\">row <b>" + std::to_string(i) + "</b></p>";
  const std::string cleaned = cleanFragment(wide);
  EXPECT_EQ(cleaned.find("onclick"), std::string::npos);
  EXPECT_NE(cleaned.find("row <b>19999</b>"), std::string::npos);
}

}  // namespace
// The breaks are byte offsets into the cleaned body, not into the input. For "<p>a</p><p>b</p>"
// the only one is 8. The end of the body, 16, is not listed, since it would add an empty last
// piece. Text before an element shares its piece, so "loose<b>x</b>" stays together, and a newline
// between two blocks goes with the second.
TEST(HTMLClean, TheBodyIsCutOnlyAfterAnElement) {
  struct Case {
    const char* html;
    std::vector<std::string> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"<p>a</p><p>b</p>", {"<p>a</p>", "<p>b</p>"}},
           {"<p>a</p>loose<b>x</b> tail", {"<p>a</p>", "loose<b>x</b>", " tail"}},
           {"one<br><br>two", {"one<br>", "<br>", "two"}},
           // A dropped element leaves nothing to cut before.
           {"<p>a</p><script>x</script><p>b</p>", {"<p>a</p>", "<p>b</p>"}},
           {"<p>a</p><form><p>b</p></form>text", {"<p>a</p>", "text"}},
           {"only text &lt;b&gt;", {"only text &lt;b&gt;"}},
           {"<div>1</div>\n<div>2</div>", {"<div>1</div>", "\n<div>2</div>"}},
       }) {
    const CleanedHTML cleaned = cleanDocument(std::string("<html><body>") + c.html);
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cleaned.breaks) {
      // Offsets must rise strictly from above zero, which rules out empty pieces and repeated
      // cuts. The check has to be fatal, because with a smaller cut the unsigned subtraction below
      // would wrap round and take the rest of the body.
      ASSERT_GT(cut, from) << c.html;
      pieces.push_back(cleaned.body.substr(from, cut - from));
      from = cut;
    }
    // What follows the last cut is the final piece. With no cuts at all, as for the text-only
    // case, it is the whole body.
    pieces.push_back(cleaned.body.substr(from));
    EXPECT_EQ(pieces, c.pieces) << c.html << " -> " << cleaned.body;
  }
}

}  // namespace kestovar::editor
