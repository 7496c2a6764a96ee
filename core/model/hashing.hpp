#pragma once
// Combining the hashes of a record's fields, in declaration order. Optional fields contribute a
// presence marker before their value, so an absent value and a present default never collide.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/model/date.hpp"

namespace quenvale::hashing {

inline void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void addOne(std::size_t& seed, const T& value);
template <class T>
void addOne(std::size_t& seed, const std::optional<T>& value);
template <class T>
void addOne(std::size_t& seed, const std::vector<T>& values);

template <class T>
void addOne(std::size_t& seed, const T& value) {
  if constexpr (std::is_same_v<T, Date>) {
    combine(seed, std::hash<long long>{}(value.time_since_epoch().count()));
  } else if constexpr (std::is_enum_v<T>) {
    combine(seed, std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
  } else {
    combine(seed, std::hash<T>{}(value));
  }
}

template <class T>
void addOne(std::size_t& seed, const std::optional<T>& value) {
  combine(seed, value.has_value() ? 1 : 0);
  if (value) addOne(seed, *value);
}

template <class T>
void addOne(std::size_t& seed, const std::vector<T>& values) {
  combine(seed, values.size());
  for (const auto& v : values) addOne(seed, v);
}

template <class... Fields>
std::size_t of(const Fields&... fields) {
  std::size_t seed = 0;
  (addOne(seed, fields), ...);
  return seed;
}

}  // namespace quenvale::hashing
