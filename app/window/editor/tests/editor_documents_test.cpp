// The documents the editor loads, plain text as the editor's HTML, and the signature test.
#include <gtest/gtest.h>

#include "app/window/editor/editor_documents.hpp"

namespace kestovar::editor {
namespace {

// Returns what lies between the end of the opening body tag and the last closing one. The search
// for the tag's end starts at the tag itself, so it may carry attributes as long as none of their
// values holds a greater-than sign. Taking the last closing tag keeps an earlier stray one inside
// the result, where a comparison shows it.
std::string bodyOf(const std::string& document) {
  const auto open = document.find("<body");
  const auto start = document.find('>', open) + 1;
  return document.substr(start, document.rfind("</body>") - start);
}

// With no closing head tag, find returns npos and substr gives back the whole document.
std::string headOf(const std::string& document) { return document.substr(0, document.find("</head>")); }

TEST(EditorDocuments, PlainTextBecomesOneDivALine) {
  struct Case {
    const char* text;
    const char* html;
  };
  // Blank lines at either end are dropped and an empty one in the middle becomes a div holding a
  // br, but a middle line of spaces keeps its spaces. CRLF is one break, and a lone CR and the
  // UTF-8 bytes of U+2028 are one each, so the fifth text gives four lines. Double quotes are
  // escaped, the apostrophe is not.
  for (const Case& c : std::vector<Case>{
           {"", "<div><br></div>"},
           {" \n\t ", "<div><br></div>"},
           {"\n\none\n\nthree\n\n", "<div>one</div><div><br></div><div>three</div>"},
           {"a < b \"q\" it's", "<div>a &lt; b &quot;q&quot; it's</div>"},
           {"x\r\ny\rz\xE2\x80\xA8w", "<div>x</div><div>y</div><div>z</div><div>w</div>"},
           {"x\n   \ny", "<div>x</div><div>   </div><div>y</div>"},
       })
    EXPECT_EQ(htmlFromPlainText(c.text), c.html) << c.text;
}

TEST(EditorDocuments, ANewMessageHasTheNewTextAreaAndAnEmptySignature) {
  const std::string document = composeEditorDocument({}, "#5e5ce6");
  // Compared as a whole, so nothing may come before, between or after the two blocks. The
  // signature block is there even without a signature, and then holds no br.
  EXPECT_EQ(bodyOf(document), "<div id=\"pelwyn-new\"><div><br></div></div><div id=\"pelwyn-signature\"></div>");
  EXPECT_NE(document.find("<body contenteditable=\"true\" spellcheck=\"true\">"), std::string::npos);
  EXPECT_NE(document.find("border-left: 2px solid #5e5ce6; }"), std::string::npos);
  ComposeDocument signed_;
  signed_.signature = "<b>Me</b>";
  signed_.spellcheck = false;
  const std::string withSignature = composeEditorDocument(signed_, "#5e5ce6");
  // A signature that is not empty gets a br in front of it, inside its block.
  EXPECT_NE(withSignature.find("<div id=\"pelwyn-signature\"><br><b>Me</b></div>"), std::string::npos);
  EXPECT_NE(withSignature.find("spellcheck=\"false\""), std::string::npos);
}

TEST(EditorDocuments, QuotesOfRepliesAndForwards) {
  ComposeDocument reply;
  // Line breaks in the attribution become br elements, while those of the plain quote stay
  // newlines. A reply takes the marker off "> first", but ">> second" keeps both of its own.
  reply.quote = Quote{"On Monday,\nAnn wrote: <a@b>", false, "> first\n>> second\nthird"};
  const std::string body = bodyOf(composeEditorDocument(reply, "#5e5ce6"));
  EXPECT_NE(body.find("<br><blockquote type=\"cite\"><div class=\"pelwyn-attribution\">On Monday,<br>Ann wrote: "
                      "&lt;a@b&gt;</div><div class=\"pelwyn-plain\">first\n&gt;&gt; second\nthird</div></blockquote>"),
            std::string::npos)
      << body;
  ComposeDocument forward = reply;
  // The copy already holds a quote, so the arrow is valid here. A forward keeps the markers, so ">
  // first" comes out with its sign, escaped.
  forward.quote->isForward = true;
  EXPECT_NE(composeEditorDocument(forward, "#5e5ce6").find("&gt; first\n&gt;&gt; second\nthird"), std::string::npos);
}

TEST(EditorDocuments, QuotedHTMLIsCleanedAndItsStylesGoBeforeTheBaseStyle) {
  ComposeDocument reply;
  reply.quote = Quote{"Ann wrote:", false, ""};
  reply.quotedHTML =
      "<html><head><style>p { color: green }</style></head><BODY bgcolor=red><script>x()</script>"
      "<p onclick=\"evil()\">Hi</p><style>.b { }</style></BODY></body></html>";
  const std::string document = composeEditorDocument(reply, "#5e5ce6");
  const std::string head = headOf(document);
  const auto quoted = head.find("<style>p { color: green }</style><style>.b { }</style>");
  ASSERT_NE(quoted, std::string::npos) << head;
  // Between rules of equal weight CSS lets the later one win, so the quote's styles must come
  // first; in the other order a message could restyle the editor.
  EXPECT_LT(quoted, head.find("<style>html { background: #fff !important;"));
  const std::string body = bodyOf(document);
  // The paragraph follows the attribution directly and the blockquote closes right after it, so
  // the script, the second style block and the extra body tags left nothing behind.
  EXPECT_NE(body.find("<div class=\"pelwyn-attribution\">Ann wrote:</div><p>Hi</p></blockquote>"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("script"), std::string::npos);
  EXPECT_EQ(body.find("onclick"), std::string::npos);
  // Without a quote the quoted HTML adds only its styles.
  ComposeDocument stylesOnly;
  // The quote stays unset, and that decides whether a blockquote is made.
  stylesOnly.quotedHTML = reply.quotedHTML;
  EXPECT_EQ(composeEditorDocument(stylesOnly, "#5e5ce6").find("<blockquote"), std::string::npos);
}

TEST(EditorDocuments, ARestoredDraftIsTheBodyAsItIs) {
  ComposeDocument restored;
  // Restored HTML wins over the body, signature and quote, which are filled in so that any of them
  // leaking in breaks the equality.
  restored.restoredHTML = "<div>kept</div>";
  restored.body = "ignored";
  restored.signature = "ignored too";
  restored.quote = Quote{"x", false, "y"};
  EXPECT_EQ(bodyOf(composeEditorDocument(restored, "#5e5ce6")), "<div>kept</div>");
}

TEST(EditorDocuments, TheQuoteColourFollowsTheSetting) {
  reader::ReadingAppearance appearance;
  EXPECT_EQ(editorQuoteColor(appearance), "#5e5ce6") << "purple by default";
  appearance.quoteColors = {"teal", "green", "purple"};
  EXPECT_EQ(editorQuoteColor(appearance), reader::quoteColorHex("teal"));
  // Switching the colouring off wins over the list, which still begins with teal.
  appearance.colorQuotedText = false;
  EXPECT_EQ(editorQuoteColor(appearance), "#8e8e93");
  const std::string sheet = editorStyleSheet("#30a2b8");
  EXPECT_EQ(std::count(sheet.begin(), sheet.end(), '\n'), 5);
  for (const char* rule : {"border-left: 2px solid #30a2b8; }", ".pelwyn-attribution { color: #30a2b8;",
                           ".pelwyn-plain { color: #30a2b8;"})
    EXPECT_NE(sheet.find(rule), std::string::npos) << rule;
}

TEST(EditorDocuments, TheSignatureEditorsDocument) {
  // Whitespace alone counts as no signature and gives one empty line. Other HTML becomes the body
  // itself, without the block a message's document puts round it.
  EXPECT_EQ(bodyOf(signatureEditorDocument("  \n", "#5e5ce6")), "<div><br></div>");
  EXPECT_EQ(bodyOf(signatureEditorDocument("<b>Me</b>", "#5e5ce6")), "<b>Me</b>");
  EXPECT_EQ(signatureEditorDocument("x", "#5e5ce6").find("pelwyn-new"), std::string::npos);
}

TEST(EditorDocuments, WhetherAStoredBodyCarriesASignature) {
  struct Case {
    const char* html;
    bool has;
  };
  // A br or whitespace does not count, since a composed signature block starts with a br anyway.
  // The id may stand after other attributes, but an upper-case DIV is not recognised even with
  // text in it.
  for (const Case& c : std::vector<Case>{{"<div>no block</div>", false},
                                         {"<div id=\"pelwyn-signature\"></div>", false},
                                         {"<div id=\"pelwyn-signature\"><br> <br/>\n</div>", false},
                                         {"<div id=\"pelwyn-signature\"><br>Ann</div>", true},
                                         {"<div class=\"s\" id=\"pelwyn-signature\"><div>Ann</div></div>", true},
                                         {"<div id=\"pelwyn-signature\"><br>", false},
                                         {"<DIV id=\"pelwyn-signature\">Ann</DIV>", false}})
    EXPECT_EQ(hasSignatureContent(c.html), c.has) << c.html;
}

TEST(EditorDocuments, AReloadShowsTheBodyAsLastRead) {
  const std::string document = composeEditorDocument({}, "#5e5ce6");
  EXPECT_EQ(documentWithContent(document, false, "<p>new</p>"), document);
  const std::string reloaded = documentWithContent(document, true, "<p>new</p>");
  EXPECT_EQ(bodyOf(reloaded), "<p>new</p>");
  // A body tag alone is not enough: this document comes back unchanged even with the flag set.
  EXPECT_EQ(documentWithContent("<body>x</body>", true, "<p>new</p>"), "<body>x</body>");
}

TEST(EditorDocuments, ALongQuoteInPiecesMakesTheWholeDocument) {
  std::string quoted = "<p>first</p>";
  // The rows come to 6,690 bytes and the whole quote to 6,715: many pieces at a size of 300, yet
  // far below the 64 KiB of the case that must stay whole.
  for (int row = 0; row < 200; ++row) quoted += "<div>row " + std::to_string(row) + " <b>of</b> many</div>\n";
  quoted += "trailing text";
  struct Case {
    const char* name;
    ComposeDocument document;
    std::size_t headBytes, pieceBytes;
    bool inPieces;
  };
  ComposeDocument reply;
  reply.body = "Thanks";
  reply.signature = "<i>Me</i>";
  reply.quote = Quote{"On Monday, Ann wrote:", false, "plain"};
  reply.quotedHTML = quoted;
  ComposeDocument plain = reply;
  // Without the HTML the quote falls back to its plain text, which comes whole even with limits of
  // one byte.
  plain.quotedHTML.reset();
  ComposeDocument restored = reply;
  restored.restoredHTML = "<div>kept</div>";
  for (const Case& c : std::vector<Case>{
           {"many pieces", reply, 100, 300, true},
           {"pieces of one node each", reply, 1, 1, true},
           {"a short quote comes whole", reply, 64 * 1024, 64 * 1024, false},
           {"a plain quote comes whole", plain, 1, 1, false},
           {"a restored draft comes whole", restored, 1, 1, false},
       }) {
    const std::string whole = composeEditorDocument(c.document, "#5e5ce6");
    const ComposeDocumentInParts parts = composeEditorDocumentInParts(c.document, "#5e5ce6", c.headBytes, c.pieceBytes);
    EXPECT_EQ(!parts.rest.empty(), c.inPieces) << c.name;
    EXPECT_EQ(parts.document.find(quoteArrivingMark) != std::string::npos, c.inPieces) << c.name;
    if (!c.inPieces) {
      EXPECT_EQ(parts.document, whole) << c.name;
      continue;
    }
    // The pieces go in at the end of the quote, the document's last element.
    std::string joined = withoutQuoteArrivingMark(parts.document);
    const std::string end = "</blockquote></body></html>";
    // Stops on a mismatch, because subtracting end.size() below would wrap round for a shorter
    // string.
    ASSERT_TRUE(joined.ends_with(end)) << c.name;
    std::string rest;
    for (const std::string& piece : parts.rest) {
      EXPECT_FALSE(piece.empty()) << c.name;
      // Every piece starts where an element ended: never inside a tag or a text.
      const std::string& before = rest.empty() ? joined.substr(0, joined.size() - end.size()) : rest;
      // The newline after a row therefore belongs to the start of the next piece. The last piece
      // may end in the trailing text, as no piece follows it.
      EXPECT_EQ(before.back(), '>') << c.name << ": " << piece;
      rest += piece;
    }
    joined.insert(joined.size() - end.size(), rest);
    EXPECT_EQ(joined, whole) << c.name;
  }
}

}  // namespace
}  // namespace kestovar::editor
