/*
 * Builds whole HTML documents as strings for an editable page, joining a fixed head, the new text,
 * a signature and a quoted message. Both compose entry points settle on one cleaned quote first
 * and pass it to the same private builder along with the number of quote bytes to write; the
 * pieced variant then slices the remainder at the quote's own break offsets. Plain text goes
 * through trimming, line splitting and escaping, while signature, restored and cleaned HTML goes
 * in as given. The routines at the end search for the tags and ids written here, so their spelling
 * has to change together.
 */
#include "app/window/editor/editor_documents.hpp"

#include <algorithm>
#include <cstring>
#include <regex>
#include <vector>

#include "core/text/html_entities.hpp"

namespace kestovar::editor {

namespace {

// Lines at every newline character: line feed, vertical tab, form feed, carriage return (with a
// following line feed counted once), next line, line and paragraph separator. Empty lines stay.
std::vector<std::string> splitLines(std::string_view text) {
  // Works on UTF-8 bytes, so the multi-byte separators are matched as sequences. "a\r\nb" gives
  // "a" and "b", "a\n" gives "a" and an empty line, and empty text gives one empty line.
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t skip = 0;
    if (c == '\n' || c == '\v' || c == '\f') {
      skip = 1;
    } else if (c == '\r') {
      skip = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      skip = 2;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      skip = 3;
    }
    if (skip) {
      lines.push_back(std::move(line));
      line.clear();
      // The loop's own increment takes the last byte of the separator.
      i += skip - 1;
    } else {
      line += text[i];
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

// Tests for one blank starting at byte `at`, which must lie inside the text. `length` is written
// only on success. Unlike splitLines this also accepts the no-break space (C2 A0).
bool isNewlineOrSpace(std::string_view text, std::size_t at, std::size_t& length) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
    length = 1;
    return true;
  }
  if (c == 0xC2 && at + 1 < text.size() &&
      (static_cast<unsigned char>(text[at + 1]) == 0x85 || static_cast<unsigned char>(text[at + 1]) == 0xA0)) {
    length = 2;
    return true;
  }
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    length = 3;
    return true;
  }
  return false;
}

// Returns a view into the caller's text, so that text has to outlive the result.
std::string_view trimWhite(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && isNewlineOrSpace(text, 0, length)) text.remove_prefix(length);
  for (bool again = true; again && !text.empty();) {
    again = false;
    // UTF-8 can't be read backwards directly, so a blank of one, two or three bytes is tried at
    // the end. It has to fill exactly that many bytes: in "a b" the try with two bytes finds the
    // space, but its length of 1 shows that "b" follows, and nothing is cut.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      if (isNewlineOrSpace(text, text.size() - back, length) && length == back) {
        text.remove_suffix(back);
        again = true;
        break;
      }
    }
  }
  return text;
}

// Comes after the quoted message's styles in the head and uses "!important", so that a quoted rule
// for html or body, such as a fixed width or dark background, doesn't easily restyle the editor or
// hide the new text and signature.
std::string baseStyle() {
  return "<style>html { background: #fff !important; margin: 0 !important; padding: 0 !important; }\n"
         "body { margin: 18px 22px !important; padding: 0 !important; background: #fff !important; color: #1d1d1f "
         "!important; width: auto !important; max-width: none !important; }\n"
         "#pelwyn-new, #pelwyn-signature { margin: 0 !important; padding: 0 !important; width: auto !important; "
         "max-width: none !important; display: block !important; visibility: visible !important; }</style>";
}

}  // namespace

std::string escapeHTML(std::string_view text) { return quenvale::html::escapeText(text); }

std::string editorQuoteColor(const reader::ReadingAppearance& appearance) {
  return appearance.colorQuotedText ? reader::quoteColorHex(appearance.quoteColors[0]) : std::string("#8e8e93");
}

std::string editorStyleSheet(std::string_view quoteColor) {
  // The colour goes into the sheet unescaped, so it must be a plain CSS colour. It tints the
  // quote's bar, the attribution and a plain-text quote; a quote in HTML keeps its own text
  // colours.
  const std::string q(quoteColor);
  return "body { margin: 18px 22px; font: 14px system-ui, sans-serif; color: #1d1d1f; word-wrap: "
         "break-word; caret-color: #0a84ff; }\n"
         "body:focus { outline: none; }\n"
         "img { max-width: 100%; height: auto; }\n"
         "blockquote[type=cite] { margin: 14px 0 0 0; padding: 0 0 0 12px; border-left: 2px solid " +
         q +
         "; }\n"
         ".pelwyn-attribution { color: " +
         q +
         "; margin: 0 0 10px 0; }\n"
         ".pelwyn-plain { color: " +
         q + "; white-space: pre-wrap; }";
}

std::string htmlFromPlainText(std::string_view text) {
  // Blank lines at either end are dropped, those between stay: "\na\n\nb\n" becomes a div for "a",
  // a div holding a line break, and a div for "b".
  const std::string_view trimmed = trimWhite(text);
  if (trimmed.empty()) return "<div><br></div>";
  std::string out;
  for (const std::string& line : splitLines(trimmed))
    out += line.empty() ? std::string("<div><br></div>") : "<div>" + escapeHTML(line) + "</div>";
  return out;
}

namespace {

// The compose document with the quote's HTML (when cleaned) cut after `quotedLength` bytes; the
// mark in its head when it is cut.
std::string composeDocumentWith(const ComposeDocument& document, std::string_view quoteColor,
                                const std::optional<CleanedHTML>& quoted, std::size_t quotedLength) {
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\">";
  // Written only when part of the quote is held back, so a document with the mark is one that has
  // pieces to follow.
  if (quoted && quotedLength < quoted->body.size()) out += quoteArrivingMark;
  out += "<style>" + editorStyleSheet(quoteColor) + "</style>";
  if (quoted) out += quoted->styles;
  out += baseStyle();
  out += "</head><body contenteditable=\"true\" spellcheck=\"";
  out += document.spellcheck ? "true" : "false";
  out += "\">";
  // A restored body replaces the new text, signature and quote together; adding the blocks below
  // would duplicate the ones it was stored with.
  if (document.restoredHTML) return out + *document.restoredHTML + "</body></html>";
  out += "<div id=\"pelwyn-new\">" + htmlFromPlainText(document.body) + "</div>";
  // The block is written even without a signature, so that its id exists in the page when one is
  // set later.
  out += "<div id=\"pelwyn-signature\">";
  if (document.signature) out += "<br>" + *document.signature;
  out += "</div>";
  if (document.quote) {
    std::string attribution;
    // Escaping comes first; the other way round the inserted line break tags would be escaped too
    // and show as text.
    for (char c : escapeHTML(document.quote->attribution)) {
      if (c == '\n')
        attribution += "<br>";
      else
        attribution += c;
    }
    out += "<br><blockquote type=\"cite\"><div class=\"pelwyn-attribution\">" + attribution + "</div>";
    if (quoted) {
      out.append(quoted->body, 0, quotedLength);
    } else {
      std::string plain;
      if (document.quote->isForward) {
        plain = document.quote->plainText;
      } else {
        bool first = true;
        // A reply loses one quote level per line, as the blockquote already shows it: "> > hi"
        // becomes "> hi". Lines are joined again with plain line feeds, which the style's pre-wrap
        // displays as breaks.
        for (std::string line : splitLines(document.quote->plainText)) {
          if (line.rfind("> ", 0) == 0) line.erase(0, 2);
          if (!first) plain += '\n';
          plain += line;
          first = false;
        }
      }
      out += "<div class=\"pelwyn-plain\">" + escapeHTML(plain) + "</div>";
    }
    out += "</blockquote>";
  }
  return out + "</body></html>";
}

// Where the quote is cut: at the first break at or after `at`, else at its end.
std::size_t cutAfter(const CleanedHTML& quoted, std::size_t at) {
  // The binary search needs `breaks` in ascending order. With breaks at 40 and 70 in a body of 100
  // bytes, 30 gives 40, 40 gives 40 and 90 gives 100.
  const auto found = std::lower_bound(quoted.breaks.begin(), quoted.breaks.end(), at);
  return found == quoted.breaks.end() ? quoted.body.size() : *found;
}

std::optional<CleanedHTML> cleanedQuote(const ComposeDocument& document) {
  // An already cleaned quote wins, which avoids cleaning twice. With neither form of HTML the
  // result is empty and the builder falls back to the quote's plain text.
  if (document.cleanedQuote) return document.cleanedQuote;
  if (document.quotedHTML)
    return cleanDocument(*document.quotedHTML, {.keepRemoteImages = document.quotedRemoteImages});
  return std::nullopt;
}

}  // namespace

std::string composeEditorDocument(const ComposeDocument& document, std::string_view quoteColor) {
  const std::optional<CleanedHTML> quoted = cleanedQuote(document);
  return composeDocumentWith(document, quoteColor, quoted, quoted ? quoted->body.size() : 0);
}

ComposeDocumentInParts composeEditorDocumentInParts(const ComposeDocument& document, std::string_view quoteColor,
                                                    std::size_t headBytes, std::size_t pieceBytes) {
  ComposeDocumentInParts parts;
  const std::optional<CleanedHTML> quoted = cleanedQuote(document);
  // A restored draft's body is used as it is, and a plain quote is one element.
  if (!quoted || !document.quote || document.restoredHTML) {
    parts.document = composeDocumentWith(document, quoteColor, quoted, quoted ? quoted->body.size() : 0);
    return parts;
  }
  std::size_t cut = cutAfter(*quoted, headBytes);
  parts.document = composeDocumentWith(document, quoteColor, quoted, cut);
  while (cut < quoted->body.size()) {
    // At least one byte is added, because a piece size of 0 would find the break at `cut` again
    // and never advance. With breaks at 40 and 70, 100 bytes, a head of 30 and pieces of 20, the
    // head ends at 40 and the pieces are 40 to 70 and 70 to 100; joined they give the body byte
    // for byte.
    const std::size_t next = cutAfter(*quoted, cut + std::max<std::size_t>(pieceBytes, 1));
    parts.rest.emplace_back(quoted->body, cut, next - cut);
    cut = next;
  }
  return parts;
}

std::string withoutQuoteArrivingMark(std::string_view document) {
  std::string out(document);
  // Removes the first occurrence, which is the head's own, since the builder writes it before any
  // styles or body.
  if (const auto at = out.find(quoteArrivingMark); at != std::string::npos) out.erase(at, quoteArrivingMark.size());
  return out;
}

std::string signatureEditorDocument(std::string_view signatureHTML, std::string_view quoteColor) {
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + editorStyleSheet(quoteColor) +
                    "</style></head><body contenteditable=\"true\">";
  // A blank signature still gets one empty line to type in; any other goes in untrimmed and
  // unescaped, as it is HTML.
  out += trimWhite(signatureHTML).empty() ? std::string("<div><br></div>") : std::string(signatureHTML);
  return out + "</body></html>";
}

bool hasSignatureContent(std::string_view html) {
  // Other attributes may stand before or after the id. The pattern is static, so it is compiled
  // once, on the first call.
  static const std::regex tag("<div[^>]*id=\"pelwyn-signature\"[^>]*>");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(html.begin(), html.end(), match, tag)) return false;
  const std::size_t start = static_cast<std::size_t>(match.position(0) + match.length(0));
  const std::size_t end = html.find("</div>", start);
  // Without a closing tag the block runs to the end of the text.
  std::string inside(html.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  static const std::regex empty("<br\\s*/?>|\\s");
  // Line break tags and white space are removed and whatever is left counts as content: "<br> "
  // leaves nothing, "<br>Regards" leaves "Regards".
  return !std::regex_replace(inside, empty, "").empty();
}

std::string documentWithContent(std::string_view document, bool hasRead, std::string_view html) {
  // The flag decides, not the length of `html`: a body that was read and is empty still replaces
  // the old one.
  if (!hasRead) return std::string(document);
  const auto tag = document.find("<body contenteditable=");
  if (tag == std::string_view::npos) return std::string(document);
  const auto close = document.find('>', tag + std::strlen("<body contenteditable="));
  if (close == std::string_view::npos) return std::string(document);
  // Everything up to the end of the body tag is copied unchanged, so the styles, the spellcheck
  // attribute and any arriving mark in the head survive.
  return std::string(document.substr(0, close + 1)) + std::string(html) + "</body></html>";
}

}  // namespace kestovar::editor
