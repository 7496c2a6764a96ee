// Inline-image references, the clean-up of stored HTML and the missing-images marker.
#include "app/model/compose/quoted_html.hpp"

#include <algorithm>

#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

namespace uni = quenvale::unicode;

namespace {

// Finds the `cid:` inline images that HTML and CSS refer to, and records the ones that are
// missing. One route tokenizes markup and styles much as a browser would, passing each candidate
// value through the content-ID parser; a broader one normalizes the whole text and picks up `cid:`
// wherever it stands. Missing images are written as a leading comment marker that the matching
// parser reads back, while their references are rewritten. Scanning works on UTF-32, so an index
// counts characters, and results return to UTF-8. Separate helpers strip stored HTML down to its
// body and decode entities.
bool isHTMLSpace(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t asciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
// Gives -1 for anything but a hex digit, so callers also use it as the test for one.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::u32string asciiLowered(std::u32string text) {
  for (auto& c : text) c = asciiLower(c);
  return text;
}

/// Percent escapes decoded; nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> strictPercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: in "a%4" the escape starts at 1, and 1 + 2 reaches the size 3, so
    // the text is rejected.
    if (i + 2 >= text.size() + 0 || hexValue(static_cast<unsigned char>(text[i + 1])) < 0 ||
        hexValue(static_cast<unsigned char>(text[i + 2])) < 0)
      return std::nullopt;
    out += static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                             hexValue(static_cast<unsigned char>(text[i + 2])));
    i += 2;
  }
  // Checked on the whole result, since one escape may be just part of a character: "%C3%A9" is a
  // single é.
  if (!uni::isValidUtf8(out)) return std::nullopt;
  return out;
}

// `keeps` judges whole characters, but a rejected one is written byte by byte, so é becomes
// "%C3%A9".
std::string percentEncodedBytes(std::string_view text, bool (*keeps)(char32_t)) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char32_t c : uni::toUtf32(text)) {
    std::string bytes;
    uni::appendUtf8(bytes, c);
    if (keeps(c)) {
      out += bytes;
      continue;
    }
    for (unsigned char b : bytes) {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// Space, "%" and ">" are not kept. That lets the marker's list be split at spaces, decoded again,
// and never contain the closing " -->".
bool markerKeeps(char32_t c) { return uni::isLetterOrDigit(c) || c == '@' || c == '.' || c == '_' || c == '-'; }
// ASCII only. "%" is not kept, so a literal one in an id becomes "%25".
bool pathKeeps(char32_t c) {
  if (c >= 0x80) return false;
  if (isASCIILetter(c) || (c >= '0' && c <= '9')) return true;
  return std::u32string_view(U"-._~!$&'()*+,;=:@/").find(c) != std::u32string_view::npos;
}

// Letters and digits stay bare because a backslash would give some of them a special meaning, as
// in `\d`. Bytes from 0x80 up are copied as they are, which keeps multi-byte characters whole.
std::string regexLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) out += '\\';
    out += c;
  }
  return out;
}

// Guards the characters that are special in a replacement template. `pathKeeps` lets "$" through,
// so it can really occur here.
std::string templateLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void addAll(std::vector<std::string>& into, std::vector<std::string> ids) {
  for (auto& id : ids) into.push_back(std::move(id));
}

}  // namespace

// Removes script elements, then handler attributes, and afterwards cuts out what lies between the
// body tags. Without a body start tag the whole remaining text is returned.
std::string sanitizedBodyHTML(std::string_view html) {
  // The reluctant middle ends at the nearest closing tag; a greedy one would also delete the
  // content between two scripts.
  static const quenvale::Regex scripts("<script\\b[^>]*>[\\s\\S]*?</script>", quenvale::Regex::caseInsensitive);
  // Event handlers with quoted values, and with bare ones: an unquoted handler runs as well.
  static const quenvale::Regex handlers("\\son[a-z]+\\s*=\\s*(?:\"[^\"]*\"|'[^']*'|[^\\s\"'>]+)",
                                        quenvale::Regex::caseInsensitive);
  static const quenvale::Regex bodyStart("<body\\b[^>]*>", quenvale::Regex::caseInsensitive);
  std::string text = handlers.replaceAll(scripts.replaceAll(html, ""), "");
  const auto start = bodyStart.firstMatch(text);
  if (!start) return text;
  std::string rest = text.substr(start->end);
  // The last "</body>", any case.
  std::string folded = rest;
  // Changes ASCII letters only, one byte for one byte, so an offset found in `folded` is valid in
  // `rest`.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto end = folded.rfind("</body>");
  return end == std::string::npos ? rest : rest.substr(0, end);
}

// Decodes in a single pass and does not look at its own output again: "&amp;lt;" becomes "&lt;",
// not "<".
std::string decodeHTMLEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // The digit limits keep the number within 32 bits: at most 9999999 in decimal or FFFFFF in hex.
  // The semicolon is required.
  static const quenvale::Regex reference("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,6});");
  std::string out;
  std::size_t copied = 0;
  for (const auto& match : reference.allMatches(text)) {
    out.append(text.substr(copied, match.begin - copied));
    copied = match.end;
    const std::string& body = *match.groups[1];
    std::optional<char32_t> scalar;
    if (body[0] == '#') {
      const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
      std::uint32_t value = 0;
      for (char c : body.substr(hex ? 2 : 1)) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(hexValue(c));
      // Surrogates and values above 0x10FFFF leave `scalar` empty, so the reference is copied
      // unchanged below, as is an unknown name such as "&copy;".
      if (value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) scalar = value;
    } else {
      std::string name = body;
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (name == "amp")
        scalar = '&';
      else if (name == "lt")
        scalar = '<';
      else if (name == "gt")
        scalar = '>';
      else if (name == "quot")
        scalar = '"';
      else if (name == "apos")
        scalar = '\'';
      else if (name == "nbsp")
        scalar = 0xA0;
    }
    if (scalar) {
      if (*scalar == 0)
        out.push_back('\0');
      else
        uni::appendUtf8(out, *scalar);
    } else {
      out.append(text.substr(match.begin, match.end - match.begin));
    }
  }
  out.append(text.substr(copied));
  return out;
}

// Returns one id or none. The scheme matches in any case and surrounding white space is dropped: "
// CID:a%40b " gives "a@b".
std::vector<std::string> cidContentIDs(std::string_view text) {
  std::u32string scalars = uni::toUtf32(text);
  const auto blank = [](char32_t c) { return uni::isWhiteSpace(c); };
  scalars.erase(scalars.begin(), std::find_if_not(scalars.begin(), scalars.end(), blank));
  scalars.erase(std::find_if_not(scalars.rbegin(), scalars.rend(), blank).base(), scalars.end());
  // Five characters is the minimum, the scheme plus at least one of the id, so a bare "cid:" gives
  // nothing.
  if (scalars.size() < 5 || asciiLowered(scalars.substr(0, 4)) != U"cid:") return {};
  const std::string id = uni::toUtf8(std::u32string_view(scalars).substr(4));
  // An id that does not decode strictly is used as written: "cid:50%" gives "50%".
  return {strictPercentDecoded(id).value_or(id)};
}

// Expects a backslash at `at` and does not check for it. Returns the character and the index after
// the escape, or nothing at the end of the text or before a line break. `\63 id` gives "c" and
// resumes at "i".
std::optional<std::pair<char32_t, std::size_t>> consumeCSSEscape(std::u32string_view s, std::size_t at) {
  if (at + 1 >= s.size()) return std::nullopt;
  const char32_t next = s[at + 1];
  if (next == '\n' || next == '\f' || next == '\r') return std::nullopt;
  if (hexValue(next) < 0) return std::make_pair(next, at + 2);
  std::size_t p = at + 1;
  std::uint32_t value = 0;
  int digits = 0;
  // Six digits at most, so the value cannot overflow.
  while (p < s.size() && digits < 6 && hexValue(s[p]) >= 0) {
    value = value * 16 + static_cast<std::uint32_t>(hexValue(s[p]));
    ++p;
    ++digits;
  }
  // One white space after the digits belongs to the escape, and CR LF counts as one. Left in
  // place, it would split the name or URL being read.
  if (p < s.size() && isHTMLSpace(s[p])) {
    if (s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n') ++p;
    ++p;
  }
  // Zero, surrogates and values beyond Unicode become the replacement character, so the result can
  // be encoded.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = 0xFFFD;
  return std::make_pair(static_cast<char32_t>(value), p);
}

// `at` is the index after the opening quote. The returned index is where scanning resumes: past
// the closing quote, at an unescaped line break, or at the end of the text.
std::pair<std::u32string, std::size_t> consumeCSSString(std::u32string_view s, std::size_t at, char32_t quote) {
  std::u32string value;
  std::size_t p = at;
  while (p < s.size()) {
    const char32_t c = s[p];
    if (c == quote) return {value, p + 1};
    // A bare line break ends an unterminated string and is left unread, so the damage does not
    // spread to the following lines.
    if (c == '\n' || c == '\f' || c == '\r') return {value, p};
    if (c == '\\') {
      if (p + 1 >= s.size()) return {value, p + 1};
      const char32_t next = s[p + 1];
      // An escaped line break continues the string and adds nothing to the value.
      if (next == '\n' || next == '\f') {
        p += 2;
        continue;
      }
      if (next == '\r') {
        p += 2;
        if (p < s.size() && s[p] == '\n') ++p;
        continue;
      }
      // Can be dereferenced unchecked: the end of the text and the three line breaks, the cases
      // without an escape, were handled above.
      const auto escape = consumeCSSEscape(s, p);
      value += escape->first;
      p = escape->second;
      continue;
    }
    value += c;
    ++p;
  }
  return {value, p};
}

// Returns the index of the "<". `name` must be lower case, because only the text is folded.
std::optional<std::size_t> closingTagIndex(std::u32string_view name, std::u32string_view s, std::size_t from) {
  const std::size_t need = 2 + name.size();
  for (std::size_t p = from; p + need <= s.size(); ++p) {
    if (s[p] != '<' || s[p + 1] != '/') continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = asciiLower(s[p + 2 + i]) == name[i];
    if (!same) continue;
    const std::size_t after = p + need;
    // The name has to end here, so "</styles>" does not close a style element.
    if (after == s.size() || isHTMLSpace(s[after]) || s[after] == '/' || s[after] == '>') return p;
  }
  return std::nullopt;
}

// Walks the CSS once, keeping a stack of open parentheses, each with its function's name or an
// empty string for a bare one. References come out in order, repeats included.
std::vector<std::string> cssCIDReferences(std::string_view css) {
  const std::u32string s = uni::toUtf32(css);
  std::vector<std::u32string> stack;
  std::vector<std::string> found;
  const auto isIdentStart = [](char32_t c) {
    return c == '-' || c == '_' || c == '\\' || isASCIILetter(c) || c > 0x7F;
  };
  std::size_t p = 0;
  while (p < s.size()) {
    const char32_t c = s[p];
    if (c == '"' || c == '\'') {
      auto [value, after] = consumeCSSString(s, p + 1, c);
      // A plain string is an image only directly inside an image set. In `image-set("cid:a"
      // type("image/png"))` the second string has `type` on top of the stack and is ignored.
      if (!stack.empty() && (stack.back() == U"image-set" || stack.back() == U"-webkit-image-set"))
        addAll(found, cidContentIDs(uni::toUtf8(value)));
      p = after;
      continue;
    }
    if (c == '(') {
      stack.emplace_back();
      ++p;
      continue;
    }
    if (c == ')') {
      if (!stack.empty()) stack.pop_back();
      ++p;
      continue;
    }
    if (c == '/' && p + 1 < s.size() && s[p + 1] == '*') {
      const auto end = s.find(U"*/", p + 2);
      // An unterminated comment swallows the rest of the style, so the scan ends with what it has.
      if (end == std::u32string::npos) return found;
      p = end + 2;
      continue;
    }
    if (!isIdentStart(c)) {
      ++p;
      continue;
    }
    std::u32string name;
    std::size_t q = p;
    while (q < s.size()) {
      const char32_t d = s[q];
      if (d == '\\') {
        // Escapes are resolved inside names, so `u\72l(` is recognized as `url(`.
        const auto escape = consumeCSSEscape(s, q);
        if (!escape) break;
        name += escape->first;
        q = escape->second;
      } else if (d == '-' || d == '_' || isASCIILetter(d) || (d >= '0' && d <= '9') || d > 0x7F) {
        name += d;
        ++q;
      } else {
        break;
      }
    }
    // Reached when a lone backslash starts no escape. Without this step the loop would stay at the
    // same index for good.
    if (q == p) {
      ++p;
      continue;
    }
    p = q;
    if (p >= s.size() || s[p] != '(') continue;
    name = asciiLowered(name);
    stack.push_back(name);
    ++p;
    // Arguments of other functions go through the main loop. A URL is read here because it may be
    // unquoted; its ")" is left for the main loop to pop.
    if (name != U"url") continue;
    while (p < s.size() && isHTMLSpace(s[p])) ++p;
    if (p >= s.size()) continue;
    if (s[p] == '"' || s[p] == '\'') {
      auto [value, after] = consumeCSSString(s, p + 1, s[p]);
      addAll(found, cidContentIDs(uni::toUtf8(value)));
      p = after;
      continue;
    }
    std::u32string url;
    // An unquoted URL ends at white space or ")". A backslash that begins no escape is kept as an
    // ordinary character.
    while (p < s.size() && !isHTMLSpace(s[p]) && s[p] != ')') {
      if (s[p] == '\\') {
        if (const auto escape = consumeCSSEscape(s, p)) {
          url += escape->first;
          p = escape->second;
          continue;
        }
      }
      url += s[p];
      ++p;
    }
    addAll(found, cidContentIDs(uni::toUtf8(url)));
  }
  return found;
}

// Reads tags, comments and raw-text elements in document order, so a `cid:` in a comment, a script
// or plain text is not reported. Returns each id once, at its first position.
std::vector<std::string> htmlImageReferences(const std::string& html) {
  static const std::vector<std::u32string> rawText = {U"script", U"style",   U"textarea", U"title",
                                                      U"xmp",    U"noembed", U"noframes", U"iframe"};
  const std::u32string s = uni::toUtf32(html);
  std::vector<std::string> found;
  const auto skipPast = [&](std::size_t from, char32_t c) -> std::optional<std::size_t> {
    const auto at = s.find(c, from);
    if (at == std::u32string::npos) return std::nullopt;
    return at + 1;
  };
  std::size_t p = 0;
  while (p < s.size()) {
    if (s[p] != '<' || p + 1 >= s.size()) {
      ++p;
      continue;
    }
    const char32_t c = s[p + 1];
    if (c == '!') {
      if (p + 3 < s.size() && s[p + 2] == '-' && s[p + 3] == '-') {
        const std::size_t open = p + 4;
        // "<!-->" and "<!--->" are complete, empty comments. Searching them for a later "-->"
        // would hide the markup in between.
        if (open < s.size() && s[open] == '>') {
          p = open + 1;
          continue;
        }
        if (open + 1 < s.size() && s[open] == '-' && s[open + 1] == '>') {
          p = open + 2;
          continue;
        }
        std::optional<std::size_t> next;
        for (std::size_t q = open; q + 1 < s.size() && !next; ++q) {
          if (s[q] != '-' || s[q + 1] != '-') continue;
          if (q + 2 < s.size() && s[q + 2] == '>')
            next = q + 3;
          else if (q + 3 < s.size() && s[q + 2] == '!' && s[q + 3] == '>')
            next = q + 4;
        }
        // An unclosed comment runs to the end of the document, so nothing after it counts.
        if (!next) break;
        p = *next;
        continue;
      }
      const auto next = skipPast(p + 2, '>');
      if (!next) break;
      p = *next;
      continue;
    }
    const bool endTag = c == '/' && p + 2 < s.size() && isASCIILetter(s[p + 2]);
    if ((c == '/' && !endTag) || c == '?') {
      const auto next = skipPast(p + 2, '>');
      if (!next) break;
      p = *next;
      continue;
    }
    // A "<" before anything else is text, as in "a < b".
    if (!endTag && !isASCIILetter(c)) {
      ++p;
      continue;
    }
    // A tag: its name, then its attributes.
    std::size_t q = p + (endTag ? 2 : 1);
    const std::size_t nameStart = q;
    while (q < s.size() && !isHTMLSpace(s[q]) && s[q] != '/' && s[q] != '>') ++q;
    const std::u32string name = asciiLowered(s.substr(nameStart, q - nameStart));
    std::vector<std::u32string> seen;
    for (;;) {
      while (q < s.size() && (isHTMLSpace(s[q]) || s[q] == '/')) ++q;
      if (q >= s.size()) break;
      if (s[q] == '>') {
        ++q;
        break;
      }
      const std::size_t attrStart = q;
      // Takes the first character whatever it is, even "=", so every round moves forward.
      ++q;
      while (q < s.size() && !isHTMLSpace(s[q]) && s[q] != '/' && s[q] != '=' && s[q] != '>') ++q;
      const std::u32string attribute = asciiLowered(s.substr(attrStart, q - attrStart));
      while (q < s.size() && isHTMLSpace(s[q])) ++q;
      std::optional<std::u32string> value;
      if (q < s.size() && s[q] == '=') {
        ++q;
        while (q < s.size() && isHTMLSpace(s[q])) ++q;
        if (q >= s.size()) {
          value = std::u32string();
        } else if (s[q] == '"' || s[q] == '\'') {
          const auto close = s.find(s[q], q + 1);
          // A missing closing quote makes the value run to the end of the document.
          const std::size_t end = close == std::u32string::npos ? s.size() : close;
          value = s.substr(q + 1, end - q - 1);
          q = close == std::u32string::npos ? s.size() : close + 1;
        } else {
          const std::size_t start = q;
          while (q < s.size() && !isHTMLSpace(s[q]) && s[q] != '>') ++q;
          value = s.substr(start, q - start);
        }
      }
      // The first attribute of a name wins, even one without a value: in `<img src src="cid:a">`
      // the second is ignored.
      const bool first = std::find(seen.begin(), seen.end(), attribute) == seen.end();
      if (first) seen.push_back(attribute);
      // End tags are parsed to find their real ">", but their attributes do not count.
      if (endTag || !first || !value) continue;
      // Decoded only after the value was cut out, so a "&quot;" inside it cannot end it early.
      const std::string decoded = decodeHTMLEntities(uni::toUtf8(*value));
      if (attribute == U"src" || attribute == U"background") {
        addAll(found, cidContentIDs(decoded));
      } else if (attribute == U"srcset") {
        const std::u32string set = uni::toUtf32(decoded);
        std::size_t start = 0;
        // Splits at commas and takes the first word of each piece: "cid:a 1x, cid:b 2x" gives a
        // and b.
        while (start <= set.size()) {
          std::size_t comma = set.find(U',', start);
          if (comma == std::u32string::npos) comma = set.size();
          std::u32string piece = set.substr(start, comma - start);
          if (!piece.empty()) {
            auto first =
                std::find_if_not(piece.begin(), piece.end(), [](char32_t ch) { return uni::isWhiteSpace(ch); });
            auto last = std::find_if(first, piece.end(), [](char32_t ch) { return uni::isWhiteSpace(ch); });
            addAll(found, cidContentIDs(uni::toUtf8(std::u32string(first, last))));
          }
          start = comma + 1;
        }
      } else if (attribute == U"style") {
        addAll(found, cssCIDReferences(decoded));
      }
    }
    if (!endTag) {
      // Everything after this tag is text, with no closing tag to look for.
      if (name == U"plaintext") break;
      if (std::find(rawText.begin(), rawText.end(), name) != rawText.end()) {
        // The content of these elements is not markup, so scanning resumes at the closing tag, or
        // at the end if there is none. Only style content is read, as CSS.
        const std::size_t close = closingTagIndex(name, s, q).value_or(s.size());
        if (name == U"style") addAll(found, cssCIDReferences(uni::toUtf8(std::u32string_view(s).substr(q, close - q))));
        q = close;
      }
    }
    p = q;
  }
  std::vector<std::string> once;
  for (auto& id : found) {
    if (std::find(once.begin(), once.end(), id) == once.end()) once.push_back(std::move(id));
  }
  return once;
}

// Undoes entities, CSS escapes and percent escapes in that order, then lowers the case, so
// "&#99;id:A%40b" becomes "cid:a@b". Unlike the strict decoder, it leaves malformed escapes in
// place and goes on.
std::string normalizedForCIDScan(std::string_view text) {
  const std::u32string decoded = uni::toUtf32(decodeHTMLEntities(text));
  std::u32string unescaped;
  for (std::size_t p = 0; p < decoded.size();) {
    if (decoded[p] == '\\') {
      if (const auto escape = consumeCSSEscape(decoded, p)) {
        unescaped += escape->first;
        p = escape->second;
        continue;
      }
    }
    unescaped += decoded[p++];
  }
  // Percent escapes stand for bytes, so this step works on UTF-8 rather than on characters.
  const std::string bytes = uni::toUtf8(unescaped);
  std::string raw;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() + 0 && hexValue(static_cast<unsigned char>(bytes[i + 1])) >= 0 &&
        hexValue(static_cast<unsigned char>(bytes[i + 2])) >= 0) {
      raw += static_cast<char>(hexValue(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hexValue(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      raw += bytes[i];
    }
  }
  // toUtf32 reads invalid sequences as U+FFFD.
  return uni::lowercased(uni::toUtf8(uni::toUtf32(raw)));
}

// Searches the normalized text without regard to markup, so it also finds references in comments
// and plain text. The ids are in lower case and must be compared that way.
std::set<std::string> collectImageURLs(const std::string& html) {
  static const std::u32string_view terminators = U" \t\n\r\f\"'()<>,;\\";
  const std::u32string s = uni::toUtf32(normalizedForCIDScan(html));
  std::set<std::string> ids;
  std::size_t p = 0;
  while (p + 4 <= s.size()) {
    if (s.compare(p, 4, U"cid:") != 0) {
      ++p;
      continue;
    }
    const std::size_t start = p + 4;
    std::size_t end = start;
    while (end < s.size() && terminators.find(s[end]) == std::u32string_view::npos) ++end;
    // A scheme followed directly by a terminator names no image and is skipped.
    if (end > start) ids.insert(uni::toUtf8(std::u32string_view(s).substr(start, end - start)));
    p = end;
  }
  return ids;
}

// Reads back the list that `markMissingImages` writes. The marker counts only at the start, after
// optional white space; one without its " -->" gives an empty list.
std::vector<std::string> parseMissingImagesMarker(const std::string& html) {
  const std::u32string s = uni::toUtf32(html);
  std::size_t start = 0;
  while (start < s.size() && uni::isWhiteSpace(s[start])) ++start;
  const std::string rest = uni::toUtf8(std::u32string_view(s).substr(start));
  if (rest.compare(0, missingImagesMarkerStart.size(), missingImagesMarkerStart) != 0) return {};
  const std::size_t listStart = missingImagesMarkerStart.size();
  const std::size_t end = rest.find(" -->", listStart);
  if (end == std::string::npos) return {};
  const std::string list = rest.substr(listStart, end - listStart);
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t space = list.find(' ', at);
    if (space == std::string::npos) space = list.size();
    // Repeated spaces produce no empty ids.
    if (space > at) {
      const std::string piece = list.substr(at, space - at);
      ids.push_back(strictPercentDecoded(piece).value_or(piece));
    }
    at = space + 1;
  }
  return ids;
}

// Replaces earlier markers with one for `ids`, so repeated calls do not pile them up. An empty
// list just removes them.
std::string markMissingImages(const std::vector<std::string>& ids, std::string_view html) {
  std::string text(html);
  // Each search starts from the beginning again, since an erase can join the text around it into a
  // new match.
  for (auto at = text.find(missingImagesMarkerStart); at != std::string::npos;
       at = text.find(missingImagesMarkerStart)) {
    const auto end = text.find(" -->", at + missingImagesMarkerStart.size());
    // The 4 covers " -->". Without an end only the opening is removed, so the content after it
    // stays.
    text.erase(at, end == std::string::npos ? missingImagesMarkerStart.size() : end + 4 - at);
  }
  if (ids.empty()) return text;
  std::string marker(missingImagesMarkerStart);
  bool first = true;
  for (const auto& id : ids) {
    const std::string pathForm = percentEncodedBytes(id, pathKeeps);
    // An id may stand in the HTML as it is or percent-encoded: "a b" is sought also as "a%20b",
    // and both become "missing-image:a%20b".
    std::vector<std::string> forms = {id};
    if (pathForm != id) forms.push_back(pathForm);
    for (const auto& form : forms) {
      // The lookahead demands a delimiter or the end of the text, so the id "img1" does not match
      // in "cid:img12". The delimiter itself is not replaced.
      const quenvale::Regex reference("cid:" + regexLiteral(form) + "(?=[\"'\\t\\n\\f\\r )>,;\\\\]|\\z)",
                                      quenvale::Regex::caseInsensitive);
      text = reference.replaceAll(text, templateLiteral("missing-image:" + pathForm));
    }
    if (!first) marker += ' ';
    first = false;
    marker += percentEncodedBytes(id, markerKeeps);
  }
  return marker + " -->" + text;
}

}  // namespace kestovar
