#pragma once
// The month grid's rules: how many event chips a day cell of a given height shows and what its
// overflow line counts, the weekday header from the first day of the week, and the look of a
// day's date label and background.

#include <cstddef>
#include <string>
#include <vector>

#include "app/window/calendar/calendar_preferences.hpp"
#include "core/icalendar/time_zone.hpp"

namespace kestovar {

/// What a day cell shows of its `events`: the first `chips` as chips, then, when `more` is above
/// 0, the line "N more". The number comes from the height alone (18 points a chip after 30 for
/// the date); when not all fit, one chip's place goes to the overflow line.
struct DayCellContent {
  std::size_t chips = 0;
  std::size_t more = 0;
  bool operator==(const DayCellContent&) const = default;
};
DayCellContent dayCellContent(std::size_t events, double height);
/// "3 more".
std::string moreText(std::size_t count);

/// The header's weekday names, given the names from Sunday on, starting at `firstWeekday` (1
/// Sunday ... 7 Saturday).
std::vector<std::string> weekdayHeaderSymbols(const std::vector<std::string>& fromSunday, int firstWeekday);

/// The date label of a day: its number, with the abbreviated month on the first of a month
/// ("Mar 1").
std::string dayLabel(quenvale::Instant day, const quenvale::Calendar& calendar, CalendarText& text);

/// How the date label is drawn: today on a red capsule, the shown month's days in the primary
/// colour, the neighbouring months' in the secondary colour.
enum class DayLabelLook { today, inMonth, outsideMonth };
/// The cell's background: the selected day tinted, the neighbouring months' days greyed.
enum class DayCellTint { selected, none, outsideMonth };
struct DayCellLook {
  DayLabelLook label = DayLabelLook::inMonth;
  DayCellTint tint = DayCellTint::none;
  bool operator==(const DayCellLook&) const = default;
};
DayCellLook dayCellLook(quenvale::Instant day, quenvale::Instant selectedDay, quenvale::Instant now,
                        const quenvale::Calendar& calendar);

}  // namespace kestovar
