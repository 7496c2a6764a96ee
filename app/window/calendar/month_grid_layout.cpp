/*
 * Works out what month cells and the header show, from plain values and without widgets. The
 * functions keep no state and don't call one another, so they need no order.
 */
#include "app/window/calendar/month_grid_layout.hpp"

#include <cmath>

#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::Instant;

DayCellContent dayCellContent(std::size_t events, double height) {
  const double fit = std::trunc((height - 30) / 18);
  // A height under 30 makes `fit` zero or negative, and a negative double must not be cast to an
  // unsigned type.
  const std::size_t capacity = fit > 0 ? static_cast<std::size_t>(fit) : 0;
  if (capacity >= events) return {events, 0};
  // At height 100 `fit` is 3: three events all show, five give 2 chips and 3 more. With room for
  // one line, the overflow line takes it.
  const std::size_t shown = fit >= 2 ? capacity - 1 : 0;
  return {shown, events - shown};
}

std::string moreText(std::size_t count) { return quenvale::localizedFormat("%1$s more", {std::to_string(count)}); }

std::vector<std::string> weekdayHeaderSymbols(const std::vector<std::string>& fromSunday, int firstWeekday) {
  if (fromSunday.size() != 7) return fromSunday;
  const int first = firstWeekday >= 1 && firstWeekday <= 7 ? firstWeekday : 1;
  std::vector<std::string> names;
  // With `first` at 2 the indices run 1 to 6, then 0.
  for (int i = 0; i < 7; ++i) names.push_back(fromSunday[static_cast<std::size_t>((first - 1 + i) % 7)]);
  return names;
}

std::string dayLabel(Instant day, const quenvale::Calendar& calendar, CalendarText& text) {
  const auto fields = calendar.fields(day);
  if (fields.day == 1) return text.skeleton(day, "MMMd");
  return std::to_string(fields.day);
}

DayCellLook dayCellLook(Instant day, Instant selectedDay, Instant now, const quenvale::Calendar& calendar) {
  const auto a = calendar.fields(day), b = calendar.fields(selectedDay);
  const bool sameMonth = a.year == b.year && a.month == b.month;
  DayCellLook look;
  // Today is tested first, so it keeps its look outside the selected month too.
  look.label = calendar.isSameDay(day, now) ? DayLabelLook::today
               : sameMonth                  ? DayLabelLook::inMonth
                                            : DayLabelLook::outsideMonth;
  look.tint = calendar.isSameDay(day, selectedDay) ? DayCellTint::selected
              : sameMonth                          ? DayCellTint::none
                                                   : DayCellTint::outsideMonth;
  return look;
}

}  // namespace kestovar
