#pragma once
// Helpers shared by the iCalendar tests.

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "core/icalendar/calendar_object.hpp"

namespace quenvale::icaltest {

inline Calendar calendarIn(const char* zone, int firstWeekday = 1) {
  return Calendar{*TimeZone::named(zone), firstWeekday};
}

inline Instant utcAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return TimeZone::utc().instant(LocalDateTime{y, mo, d, h, mi, s});
}

inline Instant localAt(const char* zone, int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return TimeZone::named(zone)->instant(LocalDateTime{y, mo, d, h, mi, s});
}

/// CR LF line ends for a text written with LF.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace quenvale::icaltest

namespace std::chrono {
// Readable instants in test failures.
inline void PrintTo(const quenvale::Instant& instant, std::ostream* out) {
  const auto f = quenvale::TimeZone::utc().local(instant);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(f.year), f.month, f.day,
                f.hour, f.minute, f.second);
  *out << text;
}
}  // namespace std::chrono
