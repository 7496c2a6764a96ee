#pragma once
// ICU regular expressions compiled once and matched against UTF-8 text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tarnwick {

/// A pattern compiled once (keep it in a function-local static); matching is thread-safe.
class CompiledRegex {
 public:
  CompiledRegex(const char* pattern, unsigned flags = 0);
  ~CompiledRegex();
  bool valid() const { return pattern_ != nullptr; }
  /// The text of the first match (group 0, or `group`), none when nothing matches.
  std::optional<std::string> firstMatch(std::string_view text, int group = 0) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace tarnwick
