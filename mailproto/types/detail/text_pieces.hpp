#pragma once
// Small text helpers of the value types: lists joined into one text, prefix tests. Internal to the
// types library.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::detail {

/// The items in order with `separator` between each two.
inline std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

inline bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

}  // namespace tarnwick::detail
