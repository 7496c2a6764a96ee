#pragma once
// Regular expressions in ICU syntax over UTF-8 text.
//
// A Regex is compiled once (keep it in a function-local static) and may then be used from any
// thread: every call makes its own matcher. Invalid patterns are programming errors and throw
// std::invalid_argument at construction.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

class Regex {
 public:
  enum Options : unsigned {
    none = 0,
    caseInsensitive = 1u << 0,
    dotMatchesLineSeparators = 1u << 1,
    anchorsMatchLines = 1u << 2,
  };

  explicit Regex(std::string_view pattern, unsigned options = none);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  /// One match: byte offsets into the searched UTF-8 text, and the captured groups
  /// (group 0 is the whole match; an unmatched group has no value).
  struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::optional<std::string>> groups;
  };

  bool matchesAnywhere(std::string_view text) const;
  bool matchesWhole(std::string_view text) const;
  std::optional<Match> firstMatch(std::string_view text) const;
  std::vector<Match> allMatches(std::string_view text) const;
  std::size_t count(std::string_view text) const;

  /// Replaces every match, left to right, with `replacement`, in which "$1" names a group
  /// and "\\$" a literal dollar sign (ICU's template syntax).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenvale
