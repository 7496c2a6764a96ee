#pragma once
// Membership of a large set of row ids, asked once for every listed row. A std::set answers each
// question with a walk over scattered tree nodes: over 64,000 rows that alone holds the main
// thread for tens of milliseconds. Ids close together (as a list's usually are) are kept as a
// bitmap of their span, others as a sorted array; either costs at most a few words per id.

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace kestovar {

class IdLookup {
 public:
  explicit IdLookup(const std::set<std::int64_t>& ids) {
    if (ids.empty()) return;
    first_ = *ids.begin();
    span_ = static_cast<std::uint64_t>(*ids.rbegin()) - static_cast<std::uint64_t>(first_);
    if (span_ / 64 <= ids.size() + 64) {
      bits_.assign(span_ / 64 + 1, 0);
      for (std::int64_t id : ids) {
        const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_);
        bits_[at / 64] |= std::uint64_t{1} << (at % 64);
      }
    } else {
      sorted_.assign(ids.begin(), ids.end());
    }
  }

  bool contains(std::int64_t id) const {
    if (!bits_.empty()) {
      const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_);
      return at <= span_ && ((bits_[at / 64] >> (at % 64)) & 1) != 0;
    }
    return std::binary_search(sorted_.begin(), sorted_.end(), id);
  }

 private:
  std::int64_t first_ = 0;
  std::uint64_t span_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::int64_t> sorted_;
};

/// A set of ids made from a vector in one pass after sorting: inserting a large selection's ids
/// one by one in list order costs a tree search each.
inline std::set<std::int64_t> sortedIdSet(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return std::set<std::int64_t>(ids.begin(), ids.end());
}

}  // namespace kestovar
