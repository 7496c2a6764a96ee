#pragma once
// The calendar's own preferences as its views read them (the clock style of times, the first day
// of the week, the calendar, alert and length of new events), and the texts of dates and times in
// the user's locale under the chosen clock. The readers look at the settings store at each call:
// a change takes effect at the next read.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/start/settings.hpp"
#include "core/icalendar/time_zone.hpp"

namespace kestovar {

/// "calendarTimeFormat": follow the desktop, or force a 12- or 24-hour clock.
enum class CalendarTimeFormat { system, twelveHour, twentyFourHour };
std::string_view rawValue(CalendarTimeFormat format);
std::optional<CalendarTimeFormat> calendarTimeFormatFromRaw(std::string_view text);

/// The stored clock style; a missing or unknown text gives `system`.
CalendarTimeFormat calendarTimeFormatSetting(const Settings& settings);
/// The stored first weekday (1 Sunday ... 7 Saturday), or 0 for the region's; values outside 1 to
/// 7 give 0.
int calendarFirstWeekdaySetting(const Settings& settings);
/// The stored calendar of new events, or none when missing or empty.
std::optional<std::string> calendarDefaultCalendarSetting(const Settings& settings);
/// The alert new events start with, in minutes before the start: 60 when the key is missing or
/// not a whole number, none for a negative value, else the value (0 = at the start).
std::optional<int> calendarDefaultAlertSetting(const Settings& settings);
/// The length of a new event in minutes; a missing value or one below 1 gives 30.
int calendarEventLength(const Settings& settings);
/// The text the grids are rebuilt on when a display preference changes ("system-0").
std::string calendarStyle(const Settings& settings);

/// A clock of 12 hours with a day period, or of 24 hours.
enum class HourCycle { h12, h23 };

/// The locale of shown times: the user's locale, with the hour cycle forced or left to it.
struct TimeLocale {
  std::string locale;                  ///< an ICU locale identifier ("en_US")
  std::optional<HourCycle> hourCycle;  ///< none: the locale's own clock
  bool operator==(const TimeLocale&) const = default;
};

/// The user's locale as ICU reads it from the environment.
std::string defaultLocaleName();

/// The locale of a clock style. `system` follows the desktop's clock setting where the desktop
/// has one (`desktopClock`, GNOME's clock-format), else the locale's own clock.
TimeLocale timeFormatLocale(CalendarTimeFormat format, std::optional<HourCycle> desktopClock,
                            std::string locale = defaultLocaleName());

/// The date and time styles of the platform's formatter.
enum class DateStyle { omitted, numeric, abbreviated, wide, complete };
enum class TimeStyle { omitted, shortened };

/// The texts of dates and times of the calendar, in one locale and zone. Formatters are made on
/// first use and kept: one object serves every redraw. Not for use from several threads.
class CalendarText {
 public:
  CalendarText(TimeLocale locale, quenvale::TimeZone zone);
  ~CalendarText();
  CalendarText(const CalendarText&) = delete;
  CalendarText& operator=(const CalendarText&) = delete;

  const TimeLocale& locale() const { return locale_; }
  const quenvale::TimeZone& zone() const { return zone_; }

  /// The date in those styles (the calendar time text); both omitted gives the empty text.
  std::string time(quenvale::Instant date, DateStyle dateStyle, TimeStyle timeStyle);
  /// The hour label of the time grid: the 24-hour time ("09:00") when the clock shows 13 for one
  /// o'clock in the afternoon, else the hour with its day period ("9 AM").
  std::string hour(quenvale::Instant date, const quenvale::Calendar& calendar);
  /// Whether this clock counts 24 hours.
  bool usesTwentyFourHours();
  /// The date in the locale's best pattern for an ICU skeleton ("yMMMM" gives "March 2025"); the
  /// hour cycle of this object applies to hour fields.
  std::string skeleton(quenvale::Instant date, std::string_view skeleton);
  /// The seven weekday names from Sunday: abbreviated, short stand-alone or wide stand-alone.
  enum class NameWidth { abbreviated, shortest, wide };
  std::vector<std::string> weekdayNames(NameWidth width);

 private:
  struct Formats;
  std::string format(const std::string& key, quenvale::Instant date, const std::string& pattern);
  std::string patternFor(std::string_view skeleton);

  TimeLocale locale_;
  quenvale::TimeZone zone_;
  std::unique_ptr<Formats> formats_;
};

/// The clock-style choices of the settings form: label (with an example of 13:00 today) and
/// stored value.
struct TimeFormatChoice {
  std::string label;
  CalendarTimeFormat value;
};
std::vector<TimeFormatChoice> timeFormatChoices(quenvale::Instant now, const quenvale::Calendar& calendar,
                                                std::optional<HourCycle> desktopClock,
                                                const std::string& locale = defaultLocaleName());

/// One choice of a picker of the form that stores a number.
struct NumberChoice {
  std::string label;
  int value;
  bool operator==(const NumberChoice&) const = default;
};
/// "Region setting (Monday)", then Sunday to Saturday (1 to 7).
std::vector<NumberChoice> firstWeekdayChoices(int regionFirstWeekday, const std::string& locale = defaultLocaleName());
/// None (-1), at the time of the event (0), 5, 10, 15 and 30 minutes, 1 and 2 hours and 1 day.
std::vector<NumberChoice> defaultAlertChoices();
/// 15, 30 and 45 minutes, 1 hour, 1½ hours, 2 hours.
std::vector<NumberChoice> eventLengthChoices();

/// One row of the "Default calendar" picker: a heading of an account's calendars, or a choice.
struct CalendarChoice {
  enum class Kind { choice, heading };
  Kind kind = Kind::choice;
  std::string label;
  std::string value;  ///< the stored identifier ("" for the system default)
  bool operator==(const CalendarChoice&) const = default;
};
struct CalendarChoiceGroup {
  std::string title;
  std::vector<std::pair<std::string, std::string>> calendars;  ///< identifier and title
};
/// "System default", one heading and its calendars per group, and "Unavailable calendar" for a
/// stored identifier that no group holds.
std::vector<CalendarChoice> defaultCalendarChoices(const std::vector<CalendarChoiceGroup>& groups,
                                                   const std::string& stored);

}  // namespace kestovar
