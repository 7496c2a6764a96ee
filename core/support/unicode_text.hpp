#pragma once
// Unicode text services over UTF-8 text (ICU underneath). All functions are locale-independent
// and safe to call from any thread. Invalid UTF-8 in the input reads as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenvale::unicode {

/// Full Unicode lower-case mapping (one character may become several), no locale rules.
std::string lowercased(std::string_view text);

/// Whether `name` lower-cases to `lowered`, an ASCII name without a "k": beyond ASCII only the
/// Kelvin sign lower-cases to a lone ASCII letter (the dotted capital I gives "i" with a combining
/// dot), so an ASCII comparison ignoring case gives the answer without a lowered copy.
inline bool isLoweredASCIIName(std::string_view name, std::string_view lowered) {
  if (name.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowered[i]) return false;
  }
  return true;
}
/// Full Unicode upper-case mapping, no locale rules.
std::string uppercased(std::string_view text);
/// Default Unicode case folding (for case-insensitive comparison).
std::string caseFolded(std::string_view text);
/// Maps wide and narrow compatibility forms (full-width Latin, half-width Katakana, ...) to
/// their ordinary forms; nothing else changes.
std::string widthFolded(std::string_view text);
/// The dotless i (U+0131) and the "i" with a combining dot above that the dotted capital I folds
/// to, both as "i": the Turkish letters read as the others do where search ignores case.
std::string dotlessIFolded(std::string text);
/// The fold of search without a locale: case folding, then width folding, then dotlessIFolded.
std::string searchFolded(std::string_view text);
/// Canonical composition (NFC).
std::string nfc(std::string_view text);
/// True when the two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

/// The White_Space property.
bool isWhiteSpace(char32_t c);
/// General category Zs, or the tab character.
bool isBlank(char32_t c);
bool isAlphabetic(char32_t c);
/// Letters (any L category) and decimal digits (Nd).
bool isLetterOrDigit(char32_t c);
/// Any character with a numeric type (digits, numerals, fractions...).
bool isNumeric(char32_t c);

/// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
/// The first `count` user-perceived characters of `text`.
std::string prefixCharacters(std::string_view text, std::size_t count);

/// Removes White_Space characters from both ends.
std::string trimmedWhiteSpace(std::string_view text);
/// Removes blanks (isBlank: tabs and the space separators, no-break space included) from both
/// ends; line breaks stay.
std::string trimmedBlanks(std::string_view text);

bool isValidUtf8(std::string_view bytes);
/// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::u32string toUtf32(std::string_view text);
std::string toUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t c);

}  // namespace quenvale::unicode
