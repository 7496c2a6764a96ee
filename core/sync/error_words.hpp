#pragma once
// Word tests over the lower-cased text of an error, for telling failures apart by what servers and
// libraries say.

#include <array>
#include <cstddef>
#include <string_view>

namespace quenvale::errorwords {

/// True when any of `words` stands anywhere in `text`.
template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace quenvale::errorwords
