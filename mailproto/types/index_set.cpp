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
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), n,
                             [](std::int64_t v, const Range& r) { return v < r.lower; });
  if (it == ranges_.begin()) return false;
  --it;
  return n <= it->upper;
}

void IndexSet::insert(std::int64_t lower, std::int64_t upper) {
  // Members are non-negative: the part of a range below 0 is not kept.
  lower = std::max<std::int64_t>(lower, 0);
  if (upper < lower) return;
  // First range that could touch [lower, upper]: its upper end is at least lower - 1
  // (lower >= 0, so lower - 1 cannot overflow).
  auto first = std::lower_bound(ranges_.begin(), ranges_.end(), lower,
                                [](const Range& r, std::int64_t v) { return r.upper < v - 1; });
  auto last = first;
  const std::int64_t touchLimit = upper == INT64_MAX ? upper : upper + 1;
  while (last != ranges_.end() && last->lower <= touchLimit) {
    lower = std::min(lower, last->lower);
    upper = std::max(upper, last->upper);
    ++last;
  }
  first = ranges_.erase(first, last);
  ranges_.insert(first, Range{lower, upper});
}

}  // namespace tarnwick
