/*
 * Converts mailbox names between UTF-8 and modified UTF-7, with UTF-16 code units as the middle
 * step. The encoder collects units for characters that need shifting and flushShifted writes them
 * out as one run, before the next printable character or at the end of the text. The decoder
 * rebuilds units from six-bit values and joins surrogate pairs before writing UTF-8. Either
 * direction gives up on the first invalid input and returns no partial result.
 */
#include "mailproto/imap/modified_utf7.hpp"

#include <cstdint>
#include <vector>

namespace tarnwick::imap {

namespace {

// Differs from standard base64 in its last character, ',' in place of '/'. alphabetValue must stay
// the exact inverse of this order.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int alphabetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// '&' counts as direct too, so both conversions treat it separately.
bool isDirect(std::uint32_t c) { return c >= 0x20 && c <= 0x7e; }

// Reads one code point; nothing for invalid UTF-8.
std::optional<std::uint32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::uint32_t cp;
  std::size_t length;
  if (b0 < 0x80) {
    cp = b0;
    length = 1;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    cp = b0 & 0x1f;
    length = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    cp = b0 & 0x0f;
    length = 3;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    cp = b0 & 0x07;
    length = 4;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails before its missing bytes are read.
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  // The lead byte alone can't rule out overlong three- and four-byte forms, surrogates or values
  // past U+10FFFF, so the finished value is checked.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
    return std::nullopt;
  i += length;
  return cp;
}

void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Writes the pending units as one shifted run and empties the list, so a second call adds nothing.
// U+00E9 is 16 bits: two full groups, 0 and 14, then 1001 padded to 36, which gives "&AOk-".
void flushShifted(std::string& out, std::vector<std::uint16_t>& units) {
  if (units.empty()) return;
  out += '&';
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::uint16_t unit : units) {
    // At most four unread bits precede the new unit; older bits may shift out because they have
    // already been written.
    accumulator = (accumulator << 16) | unit;
    bits += 16;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(accumulator >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kAlphabet[(accumulator << (6 - bits)) & 0x3f];
  out += '-';
  units.clear();
}

}  // namespace

std::optional<std::string> encodeModifiedUTF7(std::string_view utf8) {
  std::string out;
  std::vector<std::uint16_t> units;
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto cp = nextCodePoint(utf8, i);
    if (!cp) return std::nullopt;
    if (isDirect(*cp)) {
      // Pending units come earlier in the text, so they must be written before this character.
      flushShifted(out, units);
      if (*cp == '&')
        out += "&-";
      else
        out += static_cast<char>(*cp);
    } else if (*cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00.
      std::uint32_t v = *cp - 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xd800 | (v >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xdc00 | (v & 0x3ff)));
    } else {
      units.push_back(static_cast<std::uint16_t>(*cp));
    }
  }
  flushShifted(out, units);
  return out;
}

std::optional<std::string> decodeModifiedUTF7(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!isDirect(static_cast<unsigned char>(c))) return std::nullopt;
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    // "&-" is a literal ampersand, not an empty shift.
    if (i < text.size() && text[i] == '-') {
      out += '&';
      ++i;
      continue;
    }
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::uint32_t highSurrogate = 0;
    bool any = false;
    for (;;) {
      if (i >= text.size()) return std::nullopt;  // shift never closed
      char d = text[i++];
      if (d == '-') break;
      int value = alphabetValue(d);
      if (value < 0) return std::nullopt;
      accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
      bits += 6;
      if (bits >= 16) {
        bits -= 16;
        auto unit = static_cast<std::uint16_t>((accumulator >> bits) & 0xffff);
        // Drops the bits just used, so that after the closing '-' the accumulator holds just the
        // padding, which must be zero.
        accumulator &= (1u << bits) - 1;
        any = true;
        // After a high surrogate the next unit must be a low one; nothing is written until the
        // pair is complete.
        if (highSurrogate) {
          if (unit < 0xdc00 || unit > 0xdfff) return std::nullopt;
          appendUTF8(out, 0x10000 + ((highSurrogate - 0xd800) << 10) + (unit - 0xdc00));
          highSurrogate = 0;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
          highSurrogate = unit;
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
          return std::nullopt;
        } else if (isDirect(unit)) {
          return std::nullopt;  // printable ASCII must not be shifted
        } else {
          appendUTF8(out, unit);
        }
      }
    }
    // Leftover bits must be fewer than six and zero; a shift needs at least one character.
    if (!any || highSurrogate || bits >= 6 || accumulator != 0) return std::nullopt;
  }
  return out;
}

}  // namespace tarnwick::imap
