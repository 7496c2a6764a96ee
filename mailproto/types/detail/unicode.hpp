#pragma once
// Unicode services the value types need (ICU underneath). Internal to the types library.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::detail {

/// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::u32string toUtf32(std::string_view utf8);
std::string toUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t c);
/// Bytes read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

/// Unicode case-insensitive equality (default case folding).
bool caseInsensitiveEqual(std::string_view a, std::string_view b);
/// Full Unicode lower-case mapping, no locale rules.
std::string lowercased(std::string_view text);
/// ASCII-only lower-casing (for protocol tokens).
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);

/// General category Zs.
bool isSpaceSeparator(char32_t c);
/// The White_Space property.
bool isWhiteSpace(char32_t c);

/// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
/// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count);
/// Cuts `text` to `keep` characters plus "..." when it has more than `limit` characters.
std::string truncatedWithEllipsis(std::string_view text, std::size_t limit, std::size_t keep);

/// Removes White_Space characters (line ends included) from both ends.
std::string trimmedWhiteSpace(std::string_view text);

}  // namespace tarnwick::detail
