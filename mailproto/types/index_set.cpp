#include "mailproto/types/index_set.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnwick {

std::int64_t IndexSet::count() const {
  std::int64_t total = 0;
  for (const auto& r : ranges_) total += r.upper - r.lower + 1;
  return total;
}

bool IndexSet::contains(std::int64_t n) const {
  auto it =
      std::upper_bound(ranges_.begin(), ranges_.end(), n, [](std::int64_t v, const Range& r) { return v < r.lower; });
  if (it == ranges_.begin()) return false;
  --it;
  return n <= it->upper;
}

std::int64_t IndexSet::insert(std::int64_t lower, std::int64_t upper) {
  // Members are non-negative: the part of a range below 0 is not kept.
  lower = std::max<std::int64_t>(lower, 0);
  if (upper < lower) return 0;
  // The common case of ascending input: after the last range, or extending it.
  if (ranges_.empty() || (ranges_.back().upper < INT64_MAX && lower > ranges_.back().upper + 1)) {
    ranges_.push_back(Range{lower, upper});
    return upper - lower + 1;
  }
  // First range that could touch [lower, upper]: its upper end is at least lower - 1
  // (lower >= 0, so lower - 1 cannot overflow).
  auto first = std::lower_bound(ranges_.begin(), ranges_.end(), lower,
                                [](const Range& r, std::int64_t v) { return r.upper < v - 1; });
  const std::int64_t asked = upper - lower + 1;
  std::int64_t present = 0;
  auto last = first;
  const std::int64_t touchLimit = upper == INT64_MAX ? upper : upper + 1;
  std::int64_t newLower = lower;
  std::int64_t newUpper = upper;
  while (last != ranges_.end() && last->lower <= touchLimit) {
    const std::int64_t overlapLower = std::max(lower, last->lower);
    const std::int64_t overlapUpper = std::min(upper, last->upper);
    if (overlapLower <= overlapUpper) present += overlapUpper - overlapLower + 1;
    newLower = std::min(newLower, last->lower);
    newUpper = std::max(newUpper, last->upper);
    ++last;
  }
  if (first == last) {
    ranges_.insert(first, Range{newLower, newUpper});
  } else {
    // Merged into existing ranges: the first one takes the union, the others go (no shift
    // at all when only one range is touched).
    *first = Range{newLower, newUpper};
    ranges_.erase(first + 1, last);
  }
  return asked - present;
}

void IndexSet::insertValues(std::vector<std::int64_t> values) {
  std::vector<Range> ranges;
  ranges.reserve(values.size());
  for (std::int64_t v : values) ranges.push_back(Range{v, v});
  insertRanges(std::move(ranges));
}

void IndexSet::insertRanges(std::vector<Range> ranges) {
  std::erase_if(ranges, [](Range& r) {
    r.lower = std::max<std::int64_t>(r.lower, 0);
    return r.upper < r.lower;
  });
  if (ranges.empty()) return;
  if (ranges.size() == 1) {
    insert(ranges.front().lower, ranges.front().upper);
    return;
  }
  // Only the new ranges are sorted; the existing ones already are, so the two merge in one pass.
  const auto byLower = [](const Range& a, const Range& b) { return a.lower < b.lower; };
  std::sort(ranges.begin(), ranges.end(), byLower);
  std::vector<Range> merged;
  merged.reserve(ranges_.size() + ranges.size());
  auto add = [&merged](const Range& r) {
    if (!merged.empty() && (merged.back().upper == INT64_MAX || r.lower <= merged.back().upper + 1)) {
      merged.back().upper = std::max(merged.back().upper, r.upper);
    } else {
      merged.push_back(r);
    }
  };
  auto existing = ranges_.begin();
  auto incoming = ranges.begin();
  while (existing != ranges_.end() || incoming != ranges.end()) {
    if (incoming == ranges.end() || (existing != ranges_.end() && existing->lower <= incoming->lower)) {
      add(*existing++);
    } else {
      add(*incoming++);
    }
  }
  merged.shrink_to_fit();
  ranges_ = std::move(merged);
}

}  // namespace tarnwick
