#pragma once
// User-facing sentences with values: the English text is the key of the translation and holds
// numbered placeholders ("%1$s", "%2$s" ...) so a translation may put the values in any order.

#include <initializer_list>
#include <string>
#include <string_view>

namespace quenvale {

/// The translation of `english` with each "%N$s" replaced by the N-th value (1-based), in one
/// pass: text inside a value is never read as a placeholder. A placeholder without a value is
/// left as it stands.
std::string localizedFormat(const char* english, std::initializer_list<std::string_view> values);

/// `text` (already translated) with each "%@" taken, in order, by the next value, in one pass:
/// text inside a value is never read as a placeholder. A translation with fewer "%@" than values
/// drops the values left over; one with more keeps the extra "%@" as they stand.
std::string filledPlaceholders(std::string_view text, std::initializer_list<std::string_view> values);

/// The translation of `english` with its "%lld" placeholders taken, in order, by `numbers` in
/// digits ("Exporting %lld of %lld…"), in one pass; the translation is never handed to printf.
/// A placeholder without a number is left as it stands.
std::string localizedNumbers(const char* english, std::initializer_list<long long> numbers);

}  // namespace quenvale
