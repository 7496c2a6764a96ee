#include "core/support/regex.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quenvale {

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> compiled;
};

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The searched text in UTF-16 for ICU, with the byte offset in the UTF-8 text at which each UTF-16
// unit starts (and one past the end), since ICU reports positions in UTF-16 units and callers slice
// their UTF-8 text with them. The text is decoded here rather than by ICU's converter so that the
// table follows the decoding exactly: each ill-formed sequence (a maximal subpart, as ICU's U8_NEXT
// reads it) becomes one U+FFFD that stands for the bytes it replaces, however many they are.
class Utf16Text {
 public:
  explicit Utf16Text(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    offsets_.reserve(static_cast<std::size_t>(length) + 1);
    int32_t at = 0;
    while (at < length) {
      const int32_t start = at;
      UChar32 c = 0;
      U8_NEXT(bytes, at, length, c);
      if (c < 0) c = 0xFFFD;
      units_.append(c);
      for (int32_t k = 0; k < U16_LENGTH(c); ++k) offsets_.push_back(static_cast<std::size_t>(start));
    }
    offsets_.push_back(static_cast<std::size_t>(length));
  }
  const icu::UnicodeString& units() const { return units_; }
  std::size_t byteOffset(int32_t unit) const { return offsets_[static_cast<std::size_t>(unit)]; }

 private:
  icu::UnicodeString units_;
  std::vector<std::size_t> offsets_;
};

}  // namespace

Regex::Regex(std::string_view pattern, unsigned options) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  uint32_t flags = 0;
  if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & anchorsMatchLines) flags |= UREGEX_MULTILINE;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  impl_->compiled.reset(icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !impl_->compiled) {
    throw std::invalid_argument("invalid regular expression: " + pattern_);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::matchesAnywhere(std::string_view text) const { return firstMatch(text).has_value(); }

bool Regex::matchesWhole(std::string_view text) const {
  icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->compiled->matcher(input, status));
  if (U_FAILURE(status)) return false;
  bool whole = matcher->matches(status);
  return U_SUCCESS(status) && whole;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
  auto matches = allMatches(text);  // cheap enough for the short texts this is used on
  if (matches.empty()) return std::nullopt;
  return std::move(matches.front());
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
  std::vector<Match> result;
  const Utf16Text input(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->compiled->matcher(input.units(), status));
  if (U_FAILURE(status)) return result;
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match match;
    match.begin = input.byteOffset(matcher->start(status));
    match.end = input.byteOffset(matcher->end(status));
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
      int32_t start = matcher->start(g, status);
      if (start < 0) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(toUtf8(matcher->group(g, status)));
      }
    }
    result.push_back(std::move(match));
  }
  return result;
}

std::size_t Regex::count(std::string_view text) const {
  icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->compiled->matcher(input, status));
  if (U_FAILURE(status)) return 0;
  std::size_t n = 0;
  while (matcher->find(status) && U_SUCCESS(status)) ++n;
  return n;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->compiled->matcher(input, status));
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString out = matcher->replaceAll(toUnicode(replacement), status);
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(out);
}

}  // namespace quenvale
