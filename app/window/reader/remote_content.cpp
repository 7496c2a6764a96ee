#include "app/window/reader/remote_content.hpp"

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestovar::reader {

namespace {

char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (folded(c) >= 'a' && folded(c) <= 'f'); }

int hexValue(char c) { return c <= '9' ? c - '0' : folded(c) - 'a' + 10; }

// A code point as UTF-8 (the characters that matter here are ASCII: others only keep their place).
void appendCodePoint(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The named references that spell the characters of an address ("&colon;", "&sol;"...).
constexpr std::pair<std::string_view, char> namedReferences[] = {
    {"colon", ':'}, {"sol", '/'},      {"bsol", '\\'}, {"period", '.'}, {"quot", '"'}, {"apos", '\''},
    {"amp", '&'},   {"lpar", '('},     {"rpar", ')'},  {"equals", '='}, {"num", '#'},  {"commat", '@'},
    {"tab", '\t'},  {"newline", '\n'}, {"comma", ','}, {"quest", '?'},  {"lt", '<'},   {"gt", '>'}};

// The character references of the text decoded ("h&#116;tp", "&colon;"), everything else as it
// stands. A reference to a tab or a line break gives that character, left for the readings below
// to drop as the address parser does.
std::string decodedReferences(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t amp = html.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, amp - i));
    i = amp;
    std::size_t at = i + 1;
    if (at < html.size() && html[at] == '#') {
      ++at;
      const bool hex = at < html.size() && folded(html[at]) == 'x';
      if (hex) ++at;
      std::uint32_t value = 0;
      std::size_t digits = 0;
      while (at < html.size() && (hex ? hexDigit(html[at]) : (html[at] >= '0' && html[at] <= '9'))) {
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(hexValue(html[at]));
        ++at;
        ++digits;
      }
      if (digits) {
        if (at < html.size() && html[at] == ';') ++at;
        appendCodePoint(out, value);
        i = at;
        continue;
      }
    } else {
      bool matched = false;
      for (const auto& [name, plain] : namedReferences) {
        std::size_t k = 0;
        while (k < name.size() && at + k < html.size() && folded(html[at + k]) == name[k]) ++k;
        const bool ends = at + k >= html.size() || !std::isalnum(static_cast<unsigned char>(html[at + k]));
        if (k == name.size() && ends) {
          out += plain;
          i = at + k + (at + k < html.size() && html[at + k] == ';' ? 1 : 0);
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out += '&';
    ++i;
  }
  return out;
}

// The characters a reading takes other than as they stand (a backslash, a tab or line break).
bool special(char c) { return c == '\\' || c == '\t' || c == '\n' || c == '\r'; }

// The decoded text as the engine reads the addresses in it, lower case, tabs and line breaks
// dropped (the address parser drops them), a CSS escape of hexadecimal digits decoded ("\68ttp").
// Read as an address (`css` false), any other backslash is a slash ("http:\\host"); read as CSS
// (`css` true), a backslash escapes the character after it ("u\rl(", "@\import"), a backslash
// before a line break is dropped with it (a string's continuation), and an escaped backslash is a
// slash. Only ever longer matches follow from either: it is what the engine would load, never less.
std::string normalized(std::string_view text, bool css) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A run of characters read as they stand goes in at once, folded to lower case.
    std::size_t run = i;
    while (run < text.size() && !special(text[run])) ++run;
    if (run > i) {
      const std::size_t from = out.size();
      out.append(text.data() + i, run - i);
      for (std::size_t k = from; k < out.size(); ++k) out[k] = folded(out[k]);
      i = run;
      continue;
    }
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && hexDigit(text[i + 1])) {
      // A CSS escape: up to six hexadecimal digits and one white space after them.
      std::size_t at = i + 1;
      std::uint32_t value = 0;
      while (at < text.size() && at < i + 7 && hexDigit(text[at]))
        value = value * 16 + static_cast<std::uint32_t>(hexValue(text[at++]));
      if (at < text.size() && space(text[at])) ++at;
      appendCodePoint(out, value == 0 ? 0xFFFD : value);
      i = at;
      continue;
    }
    if (c == '\\' && css) {
      if (i + 1 >= text.size()) break;
      const char next = text[i + 1];
      if (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        i += 3;
      } else {
        if (next == '\\')
          out += '/';
        else if (next != '\n' && next != '\r' && next != '\f' && next != '\t')
          out += folded(next);
        i += 2;
      }
      continue;
    }
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    out += '/';  // a backslash read as an address reads it
    ++i;
  }
  return out;
}

// `word` (lower case) at `at` of the normalized text.
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
  return at + word.size() <= text.size() && text.substr(at, word.size()) == word;
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && space(text[at])) ++at;
  return at;
}

// The address parser strips the C0 controls and spaces before an address.
std::size_t skipControlsAndSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= 0x20) ++at;
  return at;
}

// An address the engine would fetch from another host: "http:" or "https:" (the slashes after
// it are optional to the address parser, and may be backslashes), or "//" (protocol-relative).
bool remoteStartAt(std::string_view text, std::size_t at) {
  at = skipControlsAndSpace(text, at);
  if (wordAt(text, at, "//")) return true;
  if (!wordAt(text, at, "http")) return false;
  at += 4;
  if (at < text.size() && text[at] == 's') ++at;
  return wordAt(text, at, ":");
}

// An optional quotation mark, then such an address.
bool remoteAddressAt(std::string_view text, std::size_t at) {
  at = skipControlsAndSpace(text, at);
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  return remoteStartAt(text, at);
}

// A list of candidates separated by commas, any of them remote: an attribute's value (srcset),
// which ends at its quotation mark or else at a space or the tag's end.
bool remoteCandidateAt(std::string_view text, std::size_t at) {
  at = skipSpace(text, at);
  char quote = 0;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) quote = text[at++];
  const std::size_t begin = at;
  for (bool candidateStart = true; at < text.size(); ++at) {
    const char c = text[at];
    if (quote ? c == quote : (space(c) || c == '>')) return false;
    // The next srcset's "=" reads the rest itself: each place is read for one at most.
    if (at > begin && c == 's' && wordAt(text, at, "srcset")) {
      const std::size_t after = skipSpace(text, at + 6);
      if (after < text.size() && text[after] == '=') return false;
    }
    if (candidateStart && !space(c)) {
      if (remoteStartAt(text, at)) return true;
      candidateStart = false;
    }
    if (c == ',') candidateStart = true;
  }
  return false;
}

// The arguments of an image-set( as CSS reads them, any of them remote: strings, comments
// (which stand for nothing), functions in brackets, up to the bracket that closes the list.
bool remoteImageSetAt(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (bool candidateStart = true; at < text.size(); ++at) {
    const char c = text[at];
    // An image-set holds no other (the next one reads the rest itself: each place is read for
    // one at most).
    if (c == 'i' && wordAt(text, at, "image-set(")) return false;
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      const std::size_t close = text.find("*/", at + 2);
      if (close == std::string_view::npos) return false;
      at = close + 1;
      continue;
    }
    if (space(c)) continue;
    if (c == ')') {
      if (depth == 0) return false;
      --depth;
      continue;
    }
    if (c == ',' && depth == 0) {
      candidateStart = true;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (candidateStart && depth == 0 && remoteStartAt(text, at + 1)) return true;
      candidateStart = false;
      const std::size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) return false;
      at = close;
      continue;
    }
    if (c == '(') ++depth;
    if (candidateStart && depth == 0 && remoteStartAt(text, at)) return true;
    candidateStart = false;
  }
  return false;
}

// Attribute names whose value an element loads (a name ending in one of them, such as data-src,
// counts as well: the match is of the text, not of the markup).
constexpr std::string_view loadingNames[] = {"src", "href", "background", "poster", "data", "lowsrc", "dynsrc"};

// Whether the text before `end` (the spaces before it left out) ends in `word`.
bool endsIn(std::string_view text, std::size_t end, std::string_view word) {
  return end >= word.size() && text.substr(end - word.size(), word.size()) == word;
}

// What loads from the "=" at `at` of the normalized text: the attribute before it (spaces
// between allowed) a loading one with a remote address after it, or a srcset with a remote
// candidate.
bool loadsAfterEquals(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && space(text[end - 1])) --end;
  if (endsIn(text, end, "srcset")) return remoteCandidateAt(text, at + 1);
  for (const std::string_view name : loadingNames)
    if (endsIn(text, end, name)) return remoteAddressAt(text, at + 1);
  return false;
}

// What loads at `at` of the normalized text: a loading attribute or a srcset at the "=" of its
// value, a CSS url( with a remote address, an image-set with a remote candidate, or "@import"
// anywhere. Every match holds one of these four characters, so the rest are passed over at once.
bool matchAt(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case '=':
      return loadsAfterEquals(text, at);
    case '@':
      return wordAt(text, at, "@import");
    case 'u':
      return wordAt(text, at, "url(") && remoteAddressAt(text, at + 4);
    case 'i':
      return wordAt(text, at, "image-set(") && remoteImageSetAt(text, at + 10);
    default:
      return false;
  }
}

std::unordered_map<std::uint64_t, bool>& cache() {
  static std::unordered_map<std::uint64_t, bool> answers;
  return answers;
}

std::size_t searches = 0;

}  // namespace

bool findsRemoteContent(std::string_view html) {
  const std::string decoded = decodedReferences(html);
  auto finds = [](const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at)
      if (matchAt(text, at)) return true;
    return false;
  };
  if (finds(normalized(decoded, false))) return true;
  // Without a backslash the text reads the same as CSS.
  return decoded.find('\\') != std::string::npos && finds(normalized(decoded, true));
}

bool hasRemoteContent(std::string_view html) {
  const std::uint64_t key = std::hash<std::string_view>{}(html);
  auto& answers = cache();
  if (auto found = answers.find(key); found != answers.end()) return found->second;
  if (answers.size() > 500) answers.clear();
  ++searches;
  const bool found = findsRemoteContent(html);
  answers.emplace(key, found);
  return found;
}

std::size_t remoteContentSearches() { return searches; }
std::size_t remoteContentCacheSize() { return cache().size(); }

}  // namespace kestovar::reader
