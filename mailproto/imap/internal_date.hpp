#pragma once
// The IMAP date-time value (RFC 3501 section 9, date-time): INTERNALDATE in FETCH responses and
// the optional date of APPEND.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::imap {

struct InternalDate {
  int year = 0;         ///< 1 ... 9999
  int month = 0;        ///< 1 ... 12
  int day = 0;          ///< 1 ... days of that month (leap years counted)
  int hour = 0;         ///< 0 ... 23
  int minute = 0;       ///< 0 ... 59
  int second = 0;       ///< 0 ... 60 (a leap second)
  int zoneMinutes = 0;  ///< offset from UTC, -1439 ... 1439 (the wire form is +HHMM)

  /// The value when the seven numbers form a valid date-time, otherwise nothing.
  static std::optional<InternalDate> make(int year, int month, int day, int hour, int minute, int second,
                                          int zoneMinutes);

  /// Reads the text inside the quotes: "17-Jul-1996 02:44:25 -0700" (a day below 10 may be
  /// written with a leading space or without padding). Nothing when the text is not a valid
  /// date-time.
  static std::optional<InternalDate> parse(std::string_view text);

  /// The instant as seconds since 1970-01-01 00:00:00 UTC (the zone offset applied; a leap
  /// second counts as the next second).
  std::int64_t toUnixTime() const;

  /// The quoted wire form: "\"17-Jul-1996 02:44:25 -0700\"" (day padded with a space).
  std::string toWire() const;

  friend bool operator==(const InternalDate&, const InternalDate&) = default;
};

}  // namespace tarnwick::imap
