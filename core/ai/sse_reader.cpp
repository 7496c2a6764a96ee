/*
 * Trims the payload of a data line without copying: the result is a view into the caller's bytes,
 * and a payload of nothing but white space comes out empty. Two helpers recognise multi-byte
 * spaces, one at the front and one at the back of the text.
 */
#include "core/ai/sse_reader.hpp"

namespace quenvale {

namespace {

// The length of a Unicode space separator (general category Zs) in UTF-8 at the start of
// `text`, or 0.
std::size_t spaceSeparatorAt(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;  // U+00A0
  if (text.size() >= 3) {
    unsigned a = byte(0), b = byte(1), c = byte(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                 // U+1680
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xAF)) return 3;  // U+2000-200A, U+202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                 // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                 // U+3000
  }
  return 0;
}

// Tries the last two bytes, then the last three. The match must fill the whole suffix: for U+00A0
// followed by "x" the three-byte try finds a length of 2, not 3, so nothing is cut.
std::size_t spaceSeparatorBefore(std::string_view text) {
  for (std::size_t n : {2, 3}) {
    if (text.size() >= n && spaceSeparatorAt(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view SSEReader::trimmedPayload(std::string_view text) {
  while (!text.empty()) {
    if (text.front() == ' ' || text.front() == '\t') {
      text.remove_prefix(1);
    } else if (std::size_t n = spaceSeparatorAt(text)) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  while (!text.empty()) {
    if (text.back() == ' ' || text.back() == '\t') {
      text.remove_suffix(1);
    } else if (std::size_t n = spaceSeparatorBefore(text)) {
      text.remove_suffix(n);
    } else {
      break;
    }
  }
  return text;
}

}  // namespace quenvale
