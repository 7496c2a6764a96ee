#pragma once
// Delays of scheduled tasks, in nanoseconds, converted from the seconds that protocol code speaks in.
// Every conversion saturates at the 64-bit limits instead of overflowing, so a timeout of
// "forever" (INT64_MAX seconds) simply never fires.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarnwick::net {

struct TimeAmount {
  std::int64_t nanoseconds = 0;

  static constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();

  static constexpr TimeAmount nanos(std::int64_t n) { return {n}; }
  static constexpr TimeAmount milliseconds(std::int64_t n) { return {scaled(n, 1'000'000)}; }
  static constexpr TimeAmount seconds(std::int64_t n) { return {scaled(n, 1'000'000'000)}; }

  // ceil(seconds × 10^9), saturated; NaN counts as zero.
  static TimeAmount fractionalSeconds(double seconds) {
    if (std::isnan(seconds)) return {0};
    const double ns = std::ceil(seconds * 1e9);
    // 2^63 is exactly representable; anything at or above it saturates.
    if (ns >= 9223372036854775808.0) return {max};
    if (ns <= -9223372036854775808.0) return {min};
    return {static_cast<std::int64_t>(ns)};
  }

  constexpr std::chrono::nanoseconds duration() const { return std::chrono::nanoseconds(nanoseconds); }

  friend constexpr bool operator==(TimeAmount, TimeAmount) = default;

 private:
  static constexpr std::int64_t scaled(std::int64_t n, std::int64_t factor) {
    if (n > max / factor) return max;
    if (n < min / factor) return min;
    return n * factor;
  }
};

// a + b, saturated at the 64-bit limits.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > TimeAmount::max - b) return TimeAmount::max;
  if (b < 0 && a < TimeAmount::min - b) return TimeAmount::min;
  return a + b;
}

}  // namespace tarnwick::net
