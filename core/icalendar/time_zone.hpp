#pragma once
// Instants, named time zones and the Gregorian calendar arithmetic of the iCalendar code.
//
// An `Instant` is a point in time in seconds since 1970 (UTC), held as a double so that iCalendar
// values far from 1970 (16010101T000000 in VTIMEZONE blocks, 99991231 as "forever") are exact. A
// `TimeZone` is a zone of the ICU time-zone database, shared read-only between threads. A
// `Calendar` is the Gregorian calendar in one zone with a first weekday; every operation that
// works on days, months or years takes one by value. Calendar steps that leave the years 1 to
// 9999 give no date, as a platform calendar would, so hostile numbers never overflow.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

/// The instant `seconds` after 1970-01-01T00:00:00Z.
inline Instant instantFromSeconds(double seconds) { return Instant(std::chrono::duration<double>(seconds)); }
inline double secondsOf(Instant instant) { return instant.time_since_epoch().count(); }

/// Wall-clock fields of a civil date and time, with no zone.
struct LocalDateTime {
  std::int64_t year = 1970;
  int month = 1;  ///< 1...12
  int day = 1;    ///< 1...31
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const LocalDateTime&) const = default;
};

/// Days since 1970-01-01 of a proleptic Gregorian date; `month` and `day` may lie outside their
/// usual ranges and roll over.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
/// The date of a day number (inverse of `daysFromCivil`).
LocalDateTime civilFromDays(std::int64_t days);
/// 1 = Sunday ... 7 = Saturday.
int weekdayOfDays(std::int64_t days);
bool isLeapYear(std::int64_t year);
int daysInMonth(std::int64_t year, int month);

class TimeZone {
 public:
  /// The zone of an identifier of the time-zone database ("Europe/Berlin", "UTC", aliases);
  /// absent for an identifier the database does not know. Zones are built once and cached.
  static std::optional<TimeZone> named(std::string_view identifier);
  static const TimeZone& utc();
  /// The system's current zone.
  static TimeZone current();
  /// A zone a fixed number of seconds east of UTC, without daylight-saving time.
  static TimeZone fixed(int offsetSeconds);
  /// One change of a zone given by its list of changes.
  struct Transition {
    Instant at;
    int offset = 0;  ///< seconds east of UTC from `at` on
    bool isDaylightSavingTime = false;
  };
  /// A zone given by its offset before the first change and its changes (sorted by `at`), such
  /// as an iCalendar VTIMEZONE block describes.
  static TimeZone fromTransitions(std::string identifier, int initialOffset, std::vector<Transition> transitions);

  const std::string& identifier() const { return identifier_; }
  bool isUTC() const { return zone_ == nullptr; }

  /// Seconds east of UTC at `instant`.
  int offset(Instant instant) const;
  bool isDaylightSavingTime(Instant instant) const;
  /// The first offset change strictly after `instant`, or absent when the zone has no more.
  std::optional<Instant> nextTransition(Instant instant) const;

  /// Wall-clock fields at `instant` (fractions of a second are dropped).
  LocalDateTime local(Instant instant) const;
  /// The instant of wall-clock fields. A time that occurs twice (daylight-saving time ends)
  /// gives the earlier instant; a time that a change skips is read with the offset before the
  /// change, so it lands as far after the change as it lay after the skipped start.
  Instant instant(const LocalDateTime& fields) const;
  /// The same from seconds of local time since 1970 (fields folded into one number).
  Instant instantFromLocalSeconds(double localSeconds) const;

  bool operator==(const TimeZone& other) const { return identifier_ == other.identifier_; }

 private:
  struct Data;  // the ICU zone, kept out of this header
  TimeZone(std::shared_ptr<const Data> zone, std::string identifier)
      : zone_(std::move(zone)), identifier_(std::move(identifier)) {}

  std::shared_ptr<const Data> zone_;  ///< null for UTC
  std::string identifier_;
};

/// The Gregorian calendar in a zone, with a first weekday (1 = Sunday ... 7 = Saturday).
struct Calendar {
  TimeZone timeZone = TimeZone::utc();
  int firstWeekday = 1;

  /// The user's current calendar: the system zone, weeks from the locale's first weekday.
  static Calendar current();
  Calendar withTimeZone(TimeZone zone) const {
    Calendar copy = *this;
    copy.timeZone = std::move(zone);
    return copy;
  }

  LocalDateTime fields(Instant instant) const { return timeZone.local(instant); }
  /// The instant of the given fields; absent outside the years 1 to 9999 or for fields out of
  /// their ranges (month 13, hour 24...).
  std::optional<Instant> date(const LocalDateTime& fields) const;
  /// Midnight at the start of the day of `instant` (the first existing time of that day).
  Instant startOfDay(Instant instant) const;
  /// `instant` moved by whole days, months or years with its wall-clock time kept; a day of month
  /// that the target month lacks becomes its last day. Absent outside the years 1 to 9999.
  std::optional<Instant> addingDays(Instant instant, std::int64_t days) const;
  std::optional<Instant> addingMonths(Instant instant, std::int64_t months) const;
  std::optional<Instant> addingYears(Instant instant, std::int64_t years) const;
  int weekday(Instant instant) const;
  bool isSameDay(Instant a, Instant b) const;
  /// Whole calendar days from the day of `from` to the day of `to` (negative when earlier).
  std::int64_t daysBetween(Instant from, Instant to) const;
  /// Midnight of the first day of the week (from `firstWeekday`) that holds `instant`.
  std::optional<Instant> startOfWeek(Instant instant) const;
  std::optional<Instant> startOfMonth(Instant instant) const;
  /// The same day at the given wall-clock time; a skipped time moves forward as in
  /// `TimeZone::instant`.
  std::optional<Instant> settingTime(Instant day, int hour, int minute, int second) const;
};

}  // namespace quenvale
