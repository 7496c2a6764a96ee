/*
 * Converts UTF-16LE to UTF-8 by joining surrogate pairs into scalars and passing each one to
 * appendUTF8, which also replaces what cannot be encoded.
 */
#include "mailproto/msg/detail/utf16.hpp"

namespace tarnwick::msgdetail {

void appendUTF8(std::string& out, char32_t c) {
  // Done before the length is chosen, so a replaced value takes the three-byte branch.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf16leToUTF8(const std::uint8_t* data, std::size_t size) {
  std::string out;
  const std::size_t units = size / 2;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = static_cast<char32_t>(data[2 * i] | (data[2 * i + 1] << 8));
    // The bound on i + 1 keeps the read of the low half inside the data when a high surrogate
    // comes last.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t low = static_cast<char32_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUTF8(out, u);  // a lone surrogate comes out as U+FFFD
  }
  return out;
}

}  // namespace tarnwick::msgdetail
