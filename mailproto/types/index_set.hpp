#pragma once
// A set of non-negative integers kept as sorted, disjoint, non-adjacent closed ranges, so a
// set covering 1 through 4294967295 costs one range.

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

  void insert(std::int64_t n) { insert(n, n); }
  /// Inserts lower through upper; an empty range (upper < lower) inserts nothing.
  void insert(std::int64_t lower, std::int64_t upper);

  friend bool operator==(const IndexSet&, const IndexSet&) = default;

 private:
  std::vector<Range> ranges_;
};

}  // namespace tarnwick
