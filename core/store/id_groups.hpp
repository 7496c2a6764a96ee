#pragma once
// Long id lists in one statement: SQLite refuses statements with more bound arguments than its
// limit (32766), so such lists are handled in groups of 500 inside the caller's transaction (the
// union of the groups is the answer), or bound as one JSON array.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale::store {

inline constexpr std::size_t idGroupSize = 500;

/// "?,?,...": `count` placeholders for a list in a statement.
inline std::string placeholders(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ",?";
  return marks;
}

/// Calls `body(marks, arguments)` for each group of at most `idGroupSize` ids, where `marks` is
/// "?,?,..." for the group and `arguments` binds its ids in order.
template <class Body>
void forEachIdGroup(const std::vector<std::int64_t>& ids, Body body) {
  for (std::size_t start = 0; start < ids.size(); start += idGroupSize) {
    const std::size_t count = std::min(idGroupSize, ids.size() - start);
    Arguments arguments;
    for (std::size_t i = 0; i < count; ++i) arguments.append(ids[start + i]);
    body(placeholders(count), std::move(arguments));
  }
}

/// The ids as a JSON array ("[1,2,3]"), for a statement that reads them through json_each(?):
/// one bound argument however long the list.
template <class Ids>
std::string jsonIntegers(const Ids& ids) {
  std::string out = "[";
  char digits[24];
  for (std::int64_t id : ids) {
    if (out.size() > 1) out.push_back(',');
    out.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
  }
  out.push_back(']');
  return out;
}

}  // namespace quenvale::store
