#include "app/window/reader/message_document.hpp"

#include <cstring>

#include <algorithm>
#include <initializer_list>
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
    "body { margin: 20px 24px; font: 14px system-ui, sans-serif; color: #1d1d1f; "
    "word-wrap: break-word; }\n"
    "img { max-width: 100%; height: auto; }\n"
    "pre { white-space: pre-wrap; }\n"
    "#pelwyn-print-header { display: none; }\n"
    "@media print { #pelwyn-print-header { display: block; margin-bottom: 12px; font: 11px system-ui, sans-serif; "
    "color: #000; } }\n";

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

const char* const colorSchemeMeta = "<meta name=\"color-scheme\" content=\"light\">\n";

std::string headContent(const ReadingAppearance& appearance) {
  std::string head;
  head += "<meta charset=\"utf-8\">\n";
  head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  head += colorSchemeMeta;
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

std::string cardFrameDocument(std::string document) {
  // Our head is the meta elements, then our style sheet opening with its base rules: found
  // whole, so that a message's own meta element (which follows ours when the message has a head)
  // is left as it is.
  const std::string ours = std::string(colorSchemeMeta) + "<style>\n" + baseStyles;
  const auto at = document.find(ours);
  if (at == std::string::npos) return document;
  document.replace(at, std::strlen(colorSchemeMeta), "");
  document.insert(at + std::strlen("<style>\n"), "html { color-scheme: light; }\n");
  // Every card's body is held out of the layout while it is parsed, as a long message's is: the
  // engine lays out what it has each time its parser pauses, and a reply's quoted history (folded
  // by our script once parsed) was laid out that way, several times, before the card showed.
  if (document.find(parsingStyle) == std::string::npos) document.insert(at, parsingStyle);
  return document;
}

// MARK: Cutting a long document

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool nameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// Elements that hold no content (the parser opens and closes them at once); "image" is read as an
// img.
bool isVoid(std::string_view name) {
  return nameIn(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta", "param",
                       "source", "track", "wbr", "basefont", "bgsound", "image"});
}
// Elements whose content is text up to their end tag.
bool isRawText(std::string_view name) {
  return nameIn(name, {"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}
// Markup after which the parser's state is more than its open elements (scripts and their escapes,
// templates, foreign content, text to the end, frames, content that depends on scripting), or
// that a piece parsed on its own would read otherwise: no cut after it.
bool endsCutting(std::string_view name) {
  return nameIn(name, {"script", "template", "svg", "math", "plaintext", "noscript", "frameset", "frame", "select",
                       "option", "optgroup"});
}
// Elements the parser closes when another of their kind opens inside them: one nested in another
// leaves doubt.
bool closesItsKind(std::string_view name) { return nameIn(name, {"a", "nobr", "form", "button", "p"}); }

struct Tag {
  std::string name;  // lower case
  bool end = false;
  std::size_t after = 0;  // just past its ">"
};

// The tag that begins at `at` ("<" and a letter, or "</" and a letter), read as the tokenizer
// reads it (quoted attribute values may hold ">"); none when the text ends inside it.
std::optional<Tag> readTag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  if (html[i] == '/') {
    tag.end = true;
    ++i;
  }
  const std::size_t n = html.size();
  while (i < n && !isSpace(html[i]) && html[i] != '/' && html[i] != '>') tag.name += lower(html[i++]);
  while (i < n) {
    const char c = html[i];
    if (isSpace(c) || c == '/') {
      ++i;
      continue;
    }
    if (c == '>') {
      tag.after = i + 1;
      return tag;
    }
    // An attribute's name, then its value, if any.
    ++i;
    while (i < n && !isSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    while (i < n && isSpace(html[i])) ++i;
    if (i < n && html[i] == '=') {
      ++i;
      while (i < n && isSpace(html[i])) ++i;
      if (i < n && (html[i] == '"' || html[i] == '\'')) {
        const auto close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
      } else {
        while (i < n && !isSpace(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::nullopt;
}

// Where a comment that begins at `at` ("<!--") ends; npos when it runs to the end.
std::size_t commentEnd(std::string_view html, std::size_t at) {
  const std::size_t from = at + 4;
  if (html.substr(from, 1) == ">") return from + 1;
  if (html.substr(from, 2) == "->") return from + 2;
  const auto plain = html.find("-->", from);
  const auto bang = html.find("--!>", from);
  if (plain == std::string_view::npos && bang == std::string_view::npos) return std::string_view::npos;
  return plain < bang ? plain + 3 : bang + 4;
}

// The end tag of raw text `name` from `from` on ("</name" then a space, "/" or ">"): where its "<" is.
std::size_t rawTextEnd(std::string_view html, std::string_view name, std::size_t from) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after >= html.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(html[at + 2 + i]) == name[i];
    if (same && (isSpace(html[after]) || html[after] == '/' || html[after] == '>')) return at;
  }
  return std::string_view::npos;
}

// The places a document may be cut: before a start tag at the top of its body, once the body has
// begun, with nothing open.
struct Cuts {
  std::size_t bodyStart = std::string_view::npos;
  std::vector<std::size_t> at;
};

Cuts findCuts(std::string_view html) {
  Cuts cuts;
  std::vector<std::string> open;
  const std::size_t n = html.size();
  std::size_t i = 0;
  while (true) {
    const std::size_t at = html.find('<', i);
    if (at == std::string_view::npos || at + 1 >= n) break;
    const char next = html[at + 1];
    if (html.compare(at, 4, "<!--") == 0) {
      const auto end = commentEnd(html, at);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (next == '!' || next == '?' || (next == '/' && at + 2 < n && !isAsciiAlpha(html[at + 2]))) {
      // A doctype, a bogus comment, "</>": up to the next ">".
      const auto end = html.find('>', at + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (!isAsciiAlpha(next) && next != '/') {
      i = at + 1;  // text
      continue;
    }
    auto tag = readTag(html, at);
    if (!tag) break;
    const std::string& name = tag->name;
    if (nameIn(name, {"html", "head", "body"})) {
      // The document's frame, at the top: what it opens goes to the first part, which the page
      // parses whole (a message's own body tag inside ours adds its attributes to the page's).
      // The body's end, or a frame tag inside an element, ends the cutting.
      if (tag->end && (name == "body" || name == "html")) break;
      if (!open.empty()) break;
      cuts.at.clear();
      if (!tag->end && name == "body" && cuts.bodyStart == std::string_view::npos) cuts.bodyStart = tag->after;
      i = tag->after;
      continue;
    }
    if (tag->end) {
      if (open.empty() || open.back() != name) break;  // out of order, or never opened
      open.pop_back();
      i = tag->after;
      continue;
    }
    if (cuts.bodyStart != std::string_view::npos && open.empty()) cuts.at.push_back(at);
    if (endsCutting(name)) break;
    if (closesItsKind(name) && std::find(open.begin(), open.end(), name) != open.end()) break;
    i = tag->after;
    if (isVoid(name)) continue;
    open.push_back(name);
    if (isRawText(name)) {
      const auto end = rawTextEnd(html, name, i);
      if (end == std::string_view::npos) break;
      i = end;
    }
  }
  return cuts;
}

}  // namespace

DocumentPieces splitDocument(std::string_view document, std::string_view token, std::size_t longBytes,
                             std::size_t firstBytes, std::size_t pieceBytes) {
  DocumentPieces pieces;
  if (document.size() < longBytes) {
    pieces.first = document;
    return pieces;
  }
  const Cuts cuts = findCuts(document);
  // The first part's end, then every piece's, then the last cut.
  std::vector<std::size_t> ends;
  for (std::size_t at : cuts.at) {
    const std::size_t next = ends.empty() ? cuts.bodyStart + firstBytes : ends.back() + pieceBytes;
    if (at >= next) ends.push_back(at);
  }
  if (!ends.empty() && ends.back() != cuts.at.back()) ends.push_back(cuts.at.back());
  if (ends.size() < 2) {
    pieces.first = document;
    return pieces;
  }
  const std::string marker = "<!--pelwyn-rest " + std::string(token) + "-->";
  pieces.first.reserve(ends.front() + marker.size() + document.size() - ends.back());
  pieces.first.append(document.substr(0, ends.front()));
  pieces.first.append(marker);
  pieces.first.append(document.substr(ends.back()));
  for (std::size_t k = 1; k < ends.size(); ++k)
    pieces.rest.emplace_back(document.substr(ends[k - 1], ends[k] - ends[k - 1]));
  return pieces;
}

DocumentPieces splitLongDocument(std::string_view document, std::string_view token) {
  return splitDocument(document, token, longMessageBytes, 16 * 1024, 32 * 1024);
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
