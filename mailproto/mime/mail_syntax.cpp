#include "mailproto/mime/mail_syntax.hpp"

#include <unicode/regex.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <numeric>
#include <vector>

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

namespace {

bool isRemovedFromFileNames(char32_t c) {
  static constexpr std::u32string_view removed = U":/\\?%*|\"<>";
  if (removed.find(c) != std::u32string_view::npos || c == 0xFFFD) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || c == 0x2028 || c == 0x2029;
}

bool isTrimmedFromFileNames(char32_t c) { return c == '.' || isUnicodeWhiteSpace(c); }

std::u32string_view trimmedFileName(std::u32string_view text) {
  while (!text.empty() && isTrimmedFromFileNames(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmedFromFileNames(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::size_t> detail::characterBoundariesByBreakIterator(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(breaks, utext, &status);
  if (U_SUCCESS(status)) {
    for (int32_t at = ubrk_next(breaks); at != UBRK_DONE; at = ubrk_next(breaks)) {
      if (at > 0 && static_cast<std::size_t>(at) <= text.size()) boundaries.push_back(static_cast<std::size_t>(at));
    }
  }
  ubrk_close(breaks);
  utext_close(utext);
  // Without the break iterator every scalar counts as a character.
  if (boundaries.back() != text.size()) {
    boundaries.resize(1);
    for (std::size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + utf8LeadLength(static_cast<unsigned char>(text[at])));
      boundaries.push_back(at);
    }
  }
  return boundaries;
}

namespace {

bool isPrintableASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The grapheme cluster boundaries of UTF-8 text, as byte offsets (0 and its size included).
// Printable ASCII (most names) is one character a byte, and needs no break iterator.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
  if (!isPrintableASCII(text)) return detail::characterBoundariesByBreakIterator(text);
  std::vector<std::size_t> boundaries(text.size() + 1);
  std::iota(boundaries.begin(), boundaries.end(), std::size_t{0});
  return boundaries;
}

std::size_t characterCount(std::string_view text) {
  return isPrintableASCII(text) ? text.size() : characterBoundaries(text).size() - 1;
}

// The longest run of whole characters from the start of `text` within both budgets.
std::string_view characterPrefix(std::string_view text, std::size_t maxCharacters, std::size_t maxBytes) {
  const auto boundaries = characterBoundaries(text);
  std::size_t end = 0;
  for (std::size_t n = 1; n < boundaries.size() && n <= maxCharacters && boundaries[n] <= maxBytes; ++n)
    end = boundaries[n];
  return text.substr(0, end);
}

}  // namespace

std::string sanitizedFileName(std::string_view name, std::string_view fallback, const FileNameLimits& limits) {
  std::u32string scalars = toScalars(name);
  std::erase_if(scalars, isRemovedFromFileNames);
  // Trimmed first so that the extension is found at the real end of the name ...
  std::string text = fromScalars(trimmedFileName(scalars));
  if (text.size() > limits.maxBytes || characterCount(text) > limits.maxCharacters) {
    std::string_view extension;
    if (const auto dot = text.rfind('.'); dot != std::string::npos) {
      const std::string_view candidate = std::string_view(text).substr(dot);
      const std::size_t length = characterCount(candidate.substr(1));
      if (length >= 1 && length <= limits.maxExtensionCharacters && length < limits.maxCharacters &&
          candidate.size() < limits.maxBytes) {
        extension = candidate;
      }
    }
    const std::size_t extensionCharacters = extension.empty() ? 0 : characterCount(extension);
    std::string cut(characterPrefix(std::string_view(text).substr(0, text.size() - extension.size()),
                                    limits.maxCharacters - extensionCharacters, limits.maxBytes - extension.size()));
    cut += extension;
    // ... and again after the cut, which can leave dots or spaces at the end (or, when nothing
    // of the stem fits, a dot at the start): the result is what a second cleaning gives.
    text = fromScalars(trimmedFileName(toScalars(cut)));
  }
  if (text.empty()) return std::string(fallback);
  return text;
}

}  // namespace tarnwick
