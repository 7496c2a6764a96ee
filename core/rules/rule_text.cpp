/*
 * Compares and converts UTF-8 text, leaving the Unicode work to ICU and the `unicode` helpers. The
 * folding and lower-casing functions return new strings, while trimming returns a view into the
 * caller's buffer, which must outlive it. The prefix, suffix and substring tests compare bytes, so
 * case and accents count unless both sides were folded first.
 */
#include "core/rules/rule_text.hpp"

#include <charconv>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/support/unicode_text.hpp"

namespace quenvale::ruletext {
namespace {

icu::UnicodeString toICU(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromICU(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string_view trimSpacesTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string foldedCase(std::string_view text) { return unicode::caseFolded(unicode::nfc(text)); }

// "É" decomposes to "E" plus U+0301, loses the mark and then folds to "e". An ICU failure is not
// reported: the caller gets a weaker form, either the text with only its case folded or the result
// without the second pass.
std::string foldedCaseAndDiacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return unicode::caseFolded(text);
  icu::UnicodeString decomposed = nfd->normalize(toICU(text), status);
  if (U_FAILURE(status)) return unicode::caseFolded(text);
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    // A character outside the basic plane takes two UTF-16 units, so the index steps by the
    // character's length.
    i += U16_LENGTH(c);
  }
  bare.foldCase();
  // Folding can bring marks back (U+0130 folds to "i" + combining dot): drop them once more.
  icu::UnicodeString decomposedAgain = nfd->normalize(bare, status);
  if (U_FAILURE(status)) return fromICU(bare);
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposedAgain.length();) {
    UChar32 c = decomposedAgain.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    i += U16_LENGTH(c);
  }
  return fromICU(out);
}

std::string turkishLowercased(std::string_view text) {
  static const icu::Locale turkish("tr", "TR");
  icu::UnicodeString s = toICU(text);
  s.toLower(turkish);
  return fromICU(s);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::int64_t> decimalInteger(std::string_view text) {
  // `from_chars` takes a leading "-" but no "+", so the plus is cut off first. "+-7" must be
  // refused here, as the rest would read as -7.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" stops before the end and a number beyond 64 bits sets an error; both give no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quenvale::ruletext
