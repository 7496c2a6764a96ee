#include "mailproto/mime/mail_syntax.hpp"

#include <unicode/regex.h>

#include "mailproto/mime/icu_regex.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

bool isValidEmail(std::string_view text) {
  static const CompiledRegex pattern(
      "^(?:[a-zA-Z0-9](?:[a-zA-Z0-9._%+-]{0,61}[a-zA-Z0-9])?@\n"
      "[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\n"
      "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\n"
      "\\.[a-zA-Z]{2,})$",
      UREGEX_COMMENTS);
  if (pattern.valid()) return pattern.firstMatch(text).has_value();
  const auto at = text.find('@');
  if (at == std::string_view::npos || text.front() == '@' || text.back() == '@') return false;
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('@', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) ++pieces;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces == 2;
}

std::string sanitizedFileName(std::string_view name, std::string_view fallback) {
  static constexpr std::u32string_view removed = U":/\\?%*|\"<>";
  std::u32string scalars = toScalars(name);
  std::erase_if(scalars, [](char32_t c) {
    return removed.find(c) != std::u32string_view::npos || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 ||
           c == 0x2029 || c == 0xFFFD || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  });
  auto isTrimmed = [](char32_t c) { return c == '.' || c == ' ' || c == '\t' || isUnicodeWhiteSpace(c); };
  std::size_t first = 0;
  while (first < scalars.size() && isTrimmed(scalars[first])) ++first;
  std::size_t last = scalars.size();
  while (last > first && isTrimmed(scalars[last - 1])) --last;
  scalars = scalars.substr(first, last - first);
  std::string out = fromScalars(scalars);
  constexpr std::size_t maximum = 255;
  if (out.size() > maximum) {
    // Keep a short extension; cut the stem at a character boundary.
    std::string extension;
    const auto dot = out.rfind('.');
    if (dot != std::string::npos && out.size() - dot <= 16) extension = out.substr(dot);
    std::size_t cut = maximum - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + extension;
  }
  if (out.empty()) return std::string(fallback);
  return out;
}

}  // namespace tarnwick
