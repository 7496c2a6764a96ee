#pragma once
// The Gregorian calendar in one time zone, for the date arithmetic of search text: days from
// year, month and day, the start of a day, week, month or year, and adding whole units.
// Immutable once made; safe to share between threads (each call works on a copy).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenvale {

class SearchCalendar {
 public:
  using Date = std::chrono::system_clock::time_point;
  enum class Unit { day, week, month, year };
  struct YearMonthDay {
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const YearMonthDay&) const = default;
  };

  /// The user's calendar: the process's time zone, weeks starting as the default locale says.
  static SearchCalendar current();
  /// A calendar in the named time zone (an IANA name such as "Europe/Istanbul"; unknown names
  /// give UTC) whose weeks start on `firstWeekday` (1 Sunday, 2 Monday ... 7 Saturday).
  static SearchCalendar gregorian(const std::string& timeZone, int firstWeekday = 2);

  /// The first moment of that day; the month and day may run over (13/2024 is January 2025).
  std::optional<Date> date(std::int64_t year, std::int64_t month, std::int64_t day) const;
  std::optional<YearMonthDay> components(Date date) const;
  /// The start of the day, week, month or year holding `date`.
  std::optional<Date> startOf(Unit unit, Date date) const;
  /// `date` moved by `count` units (negative: back), keeping the wall-clock time.
  std::optional<Date> adding(Unit unit, std::int64_t count, Date date) const;
  int firstWeekday() const;

  struct Impl;  ///< the ICU calendar behind it (internal)

 private:
  explicit SearchCalendar(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quenvale
