/*
 * Compiles an ICU pattern once and searches UTF-8 text with it, converting to UTF-16 and back. A
 * pattern that fails to compile is dropped, after which every search finds nothing.
 */
#include "mailproto/mime/icu_regex.hpp"

#include <unicode/regex.h>

namespace tarnwick {

CompiledRegex::CompiledRegex(const char* pattern, unsigned flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, error, status));
  if (U_FAILURE(status)) pattern_.reset();
}

// Defined here because deleting the pattern needs the complete RegexPattern type, which the header
// only declares.
CompiledRegex::~CompiledRegex() = default;

std::optional<std::string> CompiledRegex::firstMatch(std::string_view text, int group) const {
  if (!pattern_) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The matcher refers to the input without copying it, so the input must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  std::string out;
  matcher->group(group, status).toUTF8String(out);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace tarnwick
