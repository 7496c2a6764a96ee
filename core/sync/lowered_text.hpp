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

/// Whether `name` lower-cases to `lowered`, an ASCII name without a "k": beyond ASCII only the
/// Kelvin sign lower-cases to a lone ASCII letter, so an ASCII comparison ignoring case gives the
/// answer without a lowered copy.
inline bool isLoweredASCIIName(std::string_view name, std::string_view lowered) {
  if (name.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowered[i]) return false;
  }
  return true;
}

}  // namespace quenvale
