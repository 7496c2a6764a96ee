#pragma once
// The stored text of each case of an enumeration, as a constant table of pairs, and the two
// lookups over it. A text that no case has reads as no value.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quenvale::rawvalue {

template <typename Enum, std::size_t N>
using Table = std::array<std::pair<Enum, std::string_view>, N>;

/// The text of `value`; empty when the table lacks it.
template <typename Enum, std::size_t N>
std::string_view textOf(const Table<Enum, N>& table, Enum value) {
  for (const auto& [item, text] : table) {
    if (item == value) return text;
  }
  return {};
}

/// The case whose text is exactly `text`.
template <typename Enum, std::size_t N>
std::optional<Enum> caseOf(const Table<Enum, N>& table, std::string_view text) {
  for (const auto& [item, itemText] : table) {
    if (itemText == text) return item;
  }
  return std::nullopt;
}

}  // namespace quenvale::rawvalue
