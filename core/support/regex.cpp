#include "core/support/regex.hpp"

#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>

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

// ICU reports positions in UTF-16 units; callers want byte offsets into their UTF-8 text.
class OffsetMap {
 public:
  explicit OffsetMap(const icu::UnicodeString& text) : offsets_(static_cast<std::size_t>(text.length()) + 1, 0) {
    std::size_t bytes = 0;
    int32_t i = 0;
    while (i < text.length()) {
      UChar32 c = text.char32At(i);
      int32_t units = U16_LENGTH(c);
      std::size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      for (int32_t k = 0; k < units; ++k) offsets_[static_cast<std::size_t>(i + k)] = bytes;
      bytes += width;
      i += units;
    }
    offsets_.back() = bytes;
  }
  std::size_t operator[](int32_t unit) const { return offsets_[static_cast<std::size_t>(unit)]; }

 private:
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
  icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->compiled->matcher(input, status));
  if (U_FAILURE(status)) return result;
  OffsetMap offsets(input);
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match match;
    match.begin = offsets[matcher->start(status)];
    match.end = offsets[matcher->end(status)];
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
