#pragma once
// The documents the editor loads and the text routines around them: the compose document (new
// text, signature, quoted message), the signature editor's document, the style sheet both share,
// plain text written as the editor's HTML, and whether a stored body already carries a signature.
// The editor page (editor_page.js) relies on the ids they give: "pelwyn-new" for the new text,
// "pelwyn-signature" for the signature, a blockquote of type "cite" for the quote.
//
// Pure functions of their arguments; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/reader/reading_appearance.hpp"

#include "app/window/editor/html_clean.hpp"

namespace kestovar::editor {

/// The quoted message of a reply or forward.
struct Quote {
  /// The line above the quote (may hold line breaks).
  std::string attribution;
  bool isForward = false;
  std::string plainText;
};

struct ComposeDocument {
  /// The new text, plain.
  std::string body;
  /// Signature HTML (the user's own).
  std::optional<std::string> signature;
  std::optional<Quote> quote;
  /// The quoted message's HTML, cleaned here before it is used.
  std::optional<std::string> quotedHTML;
  /// The quoted message's HTML cleaned already (away from the main thread); used instead of
  /// `quotedHTML` when set.
  std::optional<CleanedHTML> cleanedQuote;
  /// Whether the quoted message's remote pictures may stay.
  bool quotedRemoteImages = false;
  bool spellcheck = true;
  /// A stored draft's body, used as it is (it was cleaned when it was first written).
  std::optional<std::string> restoredHTML;
};

/// The quote colour of the reading settings: grey when quote colouring is off, else the first
/// quote colour's value.
std::string editorQuoteColor(const reader::ReadingAppearance& appearance);
/// The six rules of the editor's style sheet, for a quote colour "#rrggbb".
std::string editorStyleSheet(std::string_view quoteColor);
std::string composeEditorDocument(const ComposeDocument& document, std::string_view quoteColor);

/// The compose document with a long quoted message in pieces: the document holds the head of the
/// quote and a mark (`quoteArrivingMark`) that the rest follows; the page adds the pieces of
/// `rest` one after another to the end of the quote, and the body it then holds is the one of
/// composeEditorDocument's document. A quote of at most about `headBytes` comes whole (no rest).
struct ComposeDocumentInParts {
  std::string document;
  std::vector<std::string> rest;
};
ComposeDocumentInParts composeEditorDocumentInParts(const ComposeDocument& document, std::string_view quoteColor,
                                                    std::size_t headBytes = 32 * 1024,
                                                    std::size_t pieceBytes = 32 * 1024);
/// The head's mark of a document whose quote comes in pieces.
inline constexpr std::string_view quoteArrivingMark = "<meta name=\"pelwyn-quote\" content=\"arriving\">";
/// `document` without the mark (the whole body is in it).
std::string withoutQuoteArrivingMark(std::string_view document);
std::string signatureEditorDocument(std::string_view signatureHTML, std::string_view quoteColor);
/// Plain text as the editor's HTML: a div per line, "<div><br></div>" for an empty one.
std::string htmlFromPlainText(std::string_view text);
/// Whether a stored body's signature block holds anything but line breaks and blanks.
bool hasSignatureContent(std::string_view html);
/// `document` with its body replaced by `html` (the body as last read), for the reload after the
/// page's process ended; unchanged when nothing was read or it has no editable body tag.
std::string documentWithContent(std::string_view document, bool hasRead, std::string_view html);
/// Escapes "&", "<", ">" and the double quote.
std::string escapeHTML(std::string_view text);

}  // namespace kestovar::editor
