/*
 * Strict UTF-8 decoding, white space trimming and ASCII-only case handling. toScalars is the
 * validator the rest leans on: trimming decodes just the character at an end and stops when it
 * reads as U+FFFD, so ill-formed bytes are kept. The trim functions return views into the caller's
 * text, which must outlive them.
 */
#include "mailproto/mime/unicode_text.hpp"

#include <unicode/uchar.h>

#include "crosssupport/text_encoding.hpp"

namespace tarnwick {

void appendUTF8(std::string& out, char32_t scalar) { crosssupport::appendUTF8(out, scalar); }

std::u32string toScalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Leads C0, C1 and F5 upwards, and stray continuation bytes, match no branch and keep length
    // 0, which fails below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      value = b0 & 0x1F;
      minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      value = b0 & 0x0F;
      minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      value = b0 & 0x07;
      minimum = 0x10000;
    }
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80)
        ok = false;
      else
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 has the right shape but decodes to 0, below
    // 0x800.
    if (ok && (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(value);
      i += length;
    } else {
      out.push_back(0xFFFD);
      // Only one byte is skipped after a failure, so a valid character right behind it survives:
      // E2 82 41 gives U+FFFD, U+FFFD, "A".
      ++i;
    }
  }
  return out;
}

std::string fromScalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) appendUTF8(out, c);
  return out;
}

bool isUnicodeWhiteSpace(char32_t scalar) {
  if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

std::string_view trimWhiteSpaceAndNewlines(std::string_view text) {
  // Fast path for ASCII ends; non-ASCII white space (NBSP, U+2028, ...) is checked via scalars.
  auto leading = [](std::string_view t, std::size_t& length) -> bool {
    const auto b = static_cast<unsigned char>(t[0]);
    if (b < 0x80) {
      length = 1;
      return isUnicodeWhiteSpace(b);
    }
    const auto scalars = toScalars(t.substr(0, std::min(t.size(), utf8LeadLength(b))));
    // Used by the loop only when the answer is true, and then the sequence was complete.
    length = utf8LeadLength(b);
    return !scalars.empty() && scalars[0] != 0xFFFD && isUnicodeWhiteSpace(scalars[0]);
  };
  std::size_t length = 0;
  while (!text.empty() && leading(text, length)) text.remove_prefix(std::min(length, text.size()));
  while (!text.empty()) {
    // Steps back over at most three continuation bytes to find the lead of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    const auto scalars = toScalars(text.substr(start));
    // More than one scalar means the tail was not a single well-formed character, so trimming ends
    // there.
    if (scalars.size() == 1 && scalars[0] != 0xFFFD && isUnicodeWhiteSpace(scalars[0]))
      text.remove_suffix(text.size() - start);
    else
      break;
  }
  return text;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  // Bytes outside A to Z stay as they are, whatever the locale, so UTF-8 sequences are not
  // disturbed.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  // Folding never changes a length, so unequal sizes settle it; non-ASCII bytes must match
  // exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

}  // namespace tarnwick
