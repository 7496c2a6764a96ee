#pragma once
// Lower-casing for texts that are ASCII by the mail standards (header names, media types, flag
// words) but come from outside and may not be: ASCII text takes a fast path with the same result
// as the full Unicode lower-casing, anything else the full one.

#include <string>
#include <string_view>

#include "core/support/unicode_text.hpp"

namespace quenvale {

inline std::string loweredText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::lowercased(text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using unicode::isLoweredASCIIName;

}  // namespace quenvale
