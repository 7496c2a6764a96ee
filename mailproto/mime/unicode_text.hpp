#pragma once
// Small UTF-8 and Unicode-scalar helpers shared by the message-format code.

#include <string>
#include <string_view>

namespace tarnwick {

/// The scalars of UTF-8 text; an ill-formed sequence reads as U+FFFD.
std::u32string toScalars(std::string_view utf8);
std::string fromScalars(std::u32string_view scalars);
void appendUTF8(std::string& out, char32_t scalar);

/// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
inline std::size_t utf8LeadLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

/// Unicode White_Space property (line breaks included).
bool isUnicodeWhiteSpace(char32_t scalar);
/// Trims Unicode white space (line breaks included) from both ends.
std::string_view trimWhiteSpaceAndNewlines(std::string_view text);
/// Trims U+0020 and U+0009 only.
std::string_view trimSpacesAndTabs(std::string_view text);
std::string asciiLowercased(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

}  // namespace tarnwick
