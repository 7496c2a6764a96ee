#pragma once
// Helpers shared by the iCalendar tests.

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
