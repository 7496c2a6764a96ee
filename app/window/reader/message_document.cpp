#include "app/window/reader/message_document.hpp"

#include <vector>

namespace kestovar::reader {

namespace {

bool isWordByte(unsigned char c) {
  // Bytes of non-ASCII characters count as word characters, as letters of other scripts do.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every "<!--" ... "-->" of the text, in order; one that is never closed ends with the text.
std::vector<TextRange> commentRanges(std::string_view html) {
  std::vector<TextRange> out;
  std::size_t at = 0;
  while ((at = html.find("<!--", at)) != std::string_view::npos) {
    const auto close = html.find("-->", at + 4);
    const std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
    out.push_back({at, end});
    at = end;
  }
  return out;
}

// The first "<name", at a word boundary, followed somewhere by ">", from `from` on.
std::optional<TextRange> tagFrom(std::string_view name, std::string_view html, std::size_t from) {
  for (std::size_t at = html.find('<', from); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (at + 1 + name.size() > html.size()) return std::nullopt;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(html[at + 1 + i]) == lower(name[i]);
    if (!same) continue;
    const std::size_t after = at + 1 + name.size();
    if (after < html.size() && isWordByte(static_cast<unsigned char>(html[after]))) continue;
    const auto close = html.find('>', after);
    // Without a ">" further on, no later tag has one either.
    if (close == std::string_view::npos) return std::nullopt;
    return TextRange{at, close + 1};
  }
  return std::nullopt;
}

const char* const baseStyles =
    "html { background: #fff; }\n"
    "body { margin: 20px 24px; font: 14px system-ui, -apple-system, \"Helvetica Neue\", sans-serif; color: #1d1d1f; "
    "word-wrap: break-word; }\n"
    "img { max-width: 100%; height: auto; }\n"
    "pre { white-space: pre-wrap; }\n"
    "#pelwyn-print-header { display: none; }\n"
    "@media print { #pelwyn-print-header { display: block; margin-bottom: 12px; font: 11px system-ui, "
    "-apple-system, sans-serif; color: #000; } }\n";

// A long message's body is left out of the layout while the engine parses it: the engine lays
// out what it has at every pause of its parser, again and again over a long document, and shows
// half a message meanwhile. The layout hold (scripts/layout_hold.js) takes this sheet away once
// the document is parsed, so the body is laid out once. A short message parses in one go and is
// shown as it comes.
constexpr std::size_t longMessageBytes = 256 * 1024;
const char* const parsingStyle = "<style id=\"pelwyn-parsing\">body { display: none !important; }</style>";

}  // namespace

std::optional<TextRange> openingTagRange(std::string_view name, std::string_view html) {
  const auto comments = commentRanges(html);
  std::size_t next = 0;  // the first comment that may still hold a match
  std::size_t from = 0;
  while (true) {
    auto match = tagFrom(name, html, from);
    if (!match) return std::nullopt;
    while (next < comments.size() && comments[next].end <= match->begin) ++next;
    if (next == comments.size() || comments[next].begin > match->begin) return match;
    // Inside a comment: go on after it.
    from = comments[next].end;
  }
}

std::string headContent(const ReadingAppearance& appearance) {
  std::string head;
  head += "<meta charset=\"utf-8\">\n";
  head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  head += "<meta name=\"color-scheme\" content=\"light\">\n";
  head += "<style>\n";
  head += baseStyles;
  head += messageFontCSS(appearance);
  head += "\n</style>";
  return head;
}

std::string messageDocument(std::string_view html, std::string_view printHeader, const ReadingAppearance& appearance) {
  std::string head = headContent(appearance);
  if (html.size() >= longMessageBytes) head += parsingStyle;
  std::string body;
  if (auto tag = openingTagRange("body", html)) {
    body.reserve(html.size() + printHeader.size());
    body.append(html.substr(0, tag->end));
    body.append(printHeader);
    body.append(html.substr(tag->end));
  } else {
    body.reserve(html.size() + printHeader.size());
    body.append(printHeader);
    body.append(html);
  }
  if (auto tag = openingTagRange("head", body)) {
    body.insert(tag->end, head);
    return body;
  }
  std::string document;
  document.reserve(body.size() + head.size() + 64);
  document += "<!doctype html><html><head>";
  document += head;
  document += "</head><body>";
  document += body;
  document += "</body></html>";
  return document;
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kestovar::reader
