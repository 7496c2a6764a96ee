#include "core/text/content_hash.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/utf8.h>

#include "core/support/crypto.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

std::u32string_view trimmedBlanks(std::u32string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && unicode::isBlank(text[b])) ++b;
  while (e > b && unicode::isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text (addresses nearly always are) needs none of the Unicode tables: its blanks are the
// space and the tab, its white space those two and the line, form and tab controls, and lowering
// changes A to Z alone.
bool isAsciiBlank(char c) { return c == ' ' || c == '\t'; }
bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string lowercasedTrimmed(std::string_view text) {
  if (isAscii(text)) {
    std::size_t b = 0, e = text.size();
    while (b < e && isAsciiBlank(text[b])) ++b;
    while (e > b && isAsciiBlank(text[e - 1])) --e;
    std::string out(text.substr(b, e - b));
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::u32string lower = unicode::toUtf32(unicode::lowercased(text));
  return unicode::toUtf8(trimmedBlanks(lower));
}

// Every run of white space (line breaks included) becomes one space; none remains at the ends.
std::string collapsedWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  if (isAscii(text)) {
    // Word by word, each after one space but the first.
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
      while (i < n && isAsciiWhiteSpace(text[i])) ++i;
      const std::size_t word = i;
      while (i < n && !isAsciiWhiteSpace(text[i])) ++i;
      if (word == i) break;
      if (!out.empty()) out.push_back(' ');
      out.append(text.data() + word, i - word);
    }
    return out;
  }
  // Character by character: a well-formed one is kept in its own bytes, an ill-formed sequence
  // becomes U+FFFD.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && unicode::isWhiteSpace(static_cast<char32_t>(c))) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string hashOf(std::string_view from, const std::vector<std::string>& to, std::int64_t seconds,
                   std::string_view subject, std::string_view body) {
  // Recipients sort by their canonically composed form, code point by code point (UTF-8 byte
  // order is code point order); the field keeps the texts themselves, duplicates included.
  std::vector<std::pair<std::string, std::string>> recipients;  // (sort key, text)
  recipients.reserve(to.size());
  for (const auto& address : to) {
    std::string text = lowercasedTrimmed(address);
    std::string key = isAscii(text) ? text : unicode::nfc(text);  // ASCII is its own composed form
    recipients.emplace_back(std::move(key), std::move(text));
  }
  std::stable_sort(recipients.begin(), recipients.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  constexpr char separator = '\x1F';
  std::string joined = lowercasedTrimmed(from);
  std::size_t room = joined.size() + subject.size() + body.size() + 32;
  for (const auto& recipient : recipients) room += recipient.second.size() + 1;
  joined.reserve(room);
  joined.push_back(separator);
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += recipients[i].second;
  }
  joined.push_back(separator);
  joined += std::to_string(seconds);
  joined.push_back(separator);
  joined += collapsedWhiteSpace(subject);
  joined.push_back(separator);
  joined += collapsedWhiteSpace(body);
  return sha256Hex(joined);
}

}  // namespace

std::string ContentHash::compute(std::string_view from, const std::vector<std::string>& to,
                                 std::chrono::system_clock::time_point date, std::string_view subject,
                                 std::string_view body) {
  // duration_cast truncates toward zero, so half a second before 1970 is second 0.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  return hashOf(from, to, static_cast<std::int64_t>(seconds), subject, body);
}

std::string ContentHash::compute(std::string_view from, const std::vector<std::string>& to, double secondsSince1970,
                                 std::string_view subject, std::string_view body) {
  std::int64_t seconds = 0;
  if (std::isfinite(secondsSince1970)) {
    double whole = std::trunc(secondsSince1970);
    constexpr double limit = 9.2e18;  // inside the range of a 64-bit integer
    seconds = static_cast<std::int64_t>(std::clamp(whole, -limit, limit));
  }
  return hashOf(from, to, seconds, subject, body);
}

namespace {

// Reply and forward prefixes of several languages, lower-cased. "i̇lt" (i, U+0307, l, t) is
// what lower-casing makes of the Turkish "İLT"; "ilt" is the dotless-capital spelling.
const std::array<std::string, 13>& replyPrefixes() {
  static const std::array<std::string, 13> prefixes = [] {
    std::array<std::string, 13> list{"re", "fw", "fwd", "ynt", "ilt", "i\xCC\x87lt", "cvp",
                                     "aw", "wg", "sv",  "vs",  "tr",  "rv"};
    for (auto& prefix : list) prefix = unicode::nfc(prefix);
    return list;
  }();
  return prefixes;
}

bool isReplyPrefix(const std::string& candidate) {
  const auto& prefixes = replyPrefixes();
  std::string composed = unicode::nfc(candidate);
  return std::find(prefixes.begin(), prefixes.end(), composed) != prefixes.end();
}

}  // namespace

std::string Threading::normalizedSubject(std::string_view subject) {
  std::u32string whole = unicode::toUtf32(subject);
  std::u32string_view rest = trimmedBlanks(whole);
  while (!rest.empty()) {
    std::size_t colon = rest.find(U':');
    if (colon == std::u32string_view::npos) break;
    std::u32string candidate = unicode::toUtf32(unicode::lowercased(unicode::toUtf8(rest.substr(0, colon))));
    std::u32string_view trimmed = trimmedBlanks(candidate);
    // Counters straight after the prefix ("RE[2]:", "Re(3):") are cut off; the cut is not
    // trimmed again, so "Re [2]:" is no prefix.
    std::size_t cut = trimmed.find_first_of(U"[(");
    if (cut != std::u32string_view::npos) trimmed = trimmed.substr(0, cut);
    if (!isReplyPrefix(unicode::toUtf8(trimmed))) break;
    rest.remove_prefix(colon + 1);
    while (!rest.empty() && unicode::isWhiteSpace(rest.front())) rest.remove_prefix(1);
  }
  return unicode::toUtf8(rest);
}

}  // namespace quenvale
