/*
 * Copies a message's HTML in one forward pass and puts a token behind each "cid:" it finds in tags
 * and style sheets, then reads such addresses back. Text and comments go through unchanged, while
 * copyScoped handles the rest. parsePartAddress recognises a token by its shape alone, so
 * tokenLength, isHex and the digits newPartToken writes must agree.
 */
#include "app/window/reader/part_addresses.hpp"

#include <glib.h>

namespace kestovar::reader {

namespace {

constexpr std::size_t tokenLength = 32;

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool cidAt(std::string_view text, std::size_t at) {
  return at + 4 <= text.size() && lowered(text[at]) == 'c' && lowered(text[at + 1]) == 'i' &&
         lowered(text[at + 2]) == 'd' && text[at + 3] == ':';
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Copies text[from, to) into out, scoping every "cid:" in it.
void copyScoped(std::string_view text, std::size_t from, std::size_t to, std::string_view token, std::string& out) {
  for (std::size_t at = from; at < to;) {
    // cidAt looks at the whole text, so the second test keeps a match from running past `to`. With
    // token T, "cid:logo" comes out as "cid:T/logo".
    if (cidAt(text, at) && at + 4 <= to) {
      out.append(text.substr(at, 4));
      out.append(token);
      out += '/';
      at += 4;
      continue;
    }
    out += text[at++];
  }
}

// The end of the tag that starts at `at` ("<" then a letter or "/"), quotes respected; the text's
// end when it is never closed.
std::size_t tagEnd(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      // A ">" inside quotes does not end the tag, so an alt text such as "a>b" leaves the
      // attributes after it within reach of the scoping.
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

bool startsFolded(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lowered(text[at + i]) != word[i]) return false;
  return true;
}

}  // namespace

std::string scopePartAddresses(std::string_view html, std::string_view token) {
  std::string out;
  out.reserve(html.size() + 256);
  std::size_t at = 0;
  while (at < html.size()) {
    const auto open = html.find('<', at);
    if (open == std::string_view::npos) {
      out.append(html.substr(at));
      break;
    }
    out.append(html.substr(at, open - at));
    if (html.compare(open, 4, "<!--") == 0) {
      const auto close = html.find("-->", open + 4);
      const std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      out.append(html.substr(open, end - open));
      at = end;
      continue;
    }
    const bool tag = open + 1 < html.size() && (letter(html[open + 1]) || html[open + 1] == '/');
    // In "a < b" the "<" is plain text. Only that one character is passed over, so a tag starting
    // right after it is still found.
    if (!tag) {
      out += '<';
      at = open + 1;
      continue;
    }
    const std::size_t end = tagEnd(html, open);
    copyScoped(html, open, end, token, out);
    at = end;
    // A style element's sheet, up to its end tag, holds url()s too.
    if (startsFolded(html, open, "<style") && (open + 6 == html.size() || !letter(html[open + 6]))) {
      // Without an end tag the sheet runs to the end of the text. A found end tag is left for the
      // outer loop to copy.
      std::size_t close = at;
      while (close < html.size() && !startsFolded(html, close, "</style")) ++close;
      copyScoped(html, at, close, token, out);
      at = close;
    }
  }
  return out;
}

PartAddress parsePartAddress(std::string_view address) {
  PartAddress part;
  std::string_view rest = address.size() >= 4 ? address.substr(4) : std::string_view();
  // The strict comparison makes index 32 valid. An address without 32 digits and a slash keeps its
  // whole rest as the Content-ID.
  if (rest.size() > tokenLength && rest[tokenLength] == '/') {
    bool hex = true;
    for (std::size_t i = 0; i < tokenLength && hex; ++i) hex = isHex(rest[i]);
    if (hex) {
      part.token = std::string(rest.substr(0, tokenLength));
      rest = rest.substr(tokenLength + 1);
    }
  }
  const std::string encoded(rest);
  // The result is null for a malformed escape, which gives an empty Content-ID.
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  part.contentId = decoded ? decoded : "";
  g_free(decoded);
  return part;
}

std::string newPartToken() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    // Eight zero-padded digits and the terminating null; four pieces give exactly 32 digits.
    char piece[9];
    g_snprintf(piece, sizeof piece, "%08x", g_random_int());
    token += piece;
  }
  return token;
}

}  // namespace kestovar::reader
