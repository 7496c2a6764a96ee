#pragma once
// A set of non-negative integers kept as sorted, disjoint, non-adjacent closed ranges, so a
// set covering 1 through 4294967295 costs one range.
//
// Inserting one range costs a binary search plus, when it neither extends nor merges existing
// ranges, a shift of the ranges above it. Many values or ranges in any order (a SORT answer,
// a descending list) go through insertValues() / insertRanges(), which sort and merge once:
// O(n log n) instead of a shift per value.

#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick {

class IndexSet {
 public:
  /// A closed range lower...upper (lower <= upper).
  struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };

  IndexSet() = default;

  bool isEmpty() const { return ranges_.empty(); }
  /// Number of members (a range a...b counts b - a + 1).
  std::int64_t count() const;
  bool contains(std::int64_t n) const;
  /// Maximal ranges in ascending order; two ranges never touch or overlap.
  const std::vector<Range>& ranges() const { return ranges_; }
  std::int64_t first() const { return ranges_.front().lower; }
  std::int64_t last() const { return ranges_.back().upper; }

  /// Inserts n; returns 1 when it was not a member yet, else 0.
  std::int64_t insert(std::int64_t n) { return insert(n, n); }
  /// Inserts lower through upper; an empty range (upper < lower) inserts nothing. Returns the
  /// number of members that were not in the set before (negative values are never members).
  std::int64_t insert(std::int64_t lower, std::int64_t upper);
  /// Inserts every value, in any order, duplicates allowed: one sort and one merge.
  void insertValues(std::vector<std::int64_t> values);
  /// Inserts every range (upper < lower inserts nothing), in any order: one sort and one merge.
  void insertRanges(std::vector<Range> ranges);

  friend bool operator==(const IndexSet&, const IndexSet&) = default;

 private:
  std::vector<Range> ranges_;
};

}  // namespace tarnwick
