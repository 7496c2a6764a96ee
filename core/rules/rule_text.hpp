#pragma once
// Text comparisons shared by the rules, the search readers and the classifier: trimming of
// spaces and tabs, case- and diacritic-insensitive folding without a locale, and the Turkish
// lower-casing that some keyword tests need.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenvale::ruletext {

/// `text` without spaces (U+0020) and tabs at either end; other white space stays.
std::string_view trimSpacesTabs(std::string_view text);

/// Canonical composition, then default case folding: the form for comparisons that ignore case
/// but count diacritics.
std::string foldedCase(std::string_view text);

/// Canonical decomposition with every non-spacing mark removed, then default case folding: the
/// form for comparisons that ignore both case and diacritics.
std::string foldedCaseAndDiacritics(std::string_view text);

/// Lower-casing under the rules of the Turkish locale ("I" becomes dotless "ı", "İ" becomes "i").
std::string turkishLowercased(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

/// A whole decimal number that fits 64 bits: digits with at most one leading "+" or "-", nothing
/// else (no blanks, no second sign).
std::optional<std::int64_t> decimalInteger(std::string_view text);

}  // namespace quenvale::ruletext
