/*
 * Checks the plain calculations behind a month grid, with no widget made: how many chips fit a
 * cell, the order of the weekday names, a day's label and its look. Dates and the current moment
 * are passed in.
 */
#include "app/window/calendar/month_grid_layout.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

TEST(MonthGrid, ADayCellShowsTheChipsItsHeightHolds) {
  struct Case {
    double height;
    std::size_t events;
    DayCellContent expected;
  };
  // Each expected pair is chips shown, then events left over. When not all fit, a place is given
  // up for the count: 120 points hold five chips, so six events give 4 and 2.
  const std::vector<Case> cases = {
      {120, 5, {5, 0}}, {120, 6, {4, 2}}, {120, 0, {0, 0}}, {66, 2, {2, 0}}, {66, 3, {1, 2}},
      {48, 1, {1, 0}},  {48, 2, {0, 2}},  {47, 1, {0, 1}},  {30, 3, {0, 3}}, {10, 0, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dayCellContent(c.events, c.height), c.expected) << c.height << " points, " << c.events << " events";
  EXPECT_EQ(moreText(2), "2 more");
}

TEST(MonthGrid, TheHeaderStartsOnTheFirstWeekday) {
  const std::vector<std::string> names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  EXPECT_EQ(weekdayHeaderSymbols(names, 1), names);
  // The first weekday counts from 1 for Sunday, so 2 moves Sunday to the end.
  EXPECT_EQ(weekdayHeaderSymbols(names, 2),
            (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(weekdayHeaderSymbols(names, 7).front(), "Sat");
}

TEST(MonthGrid, TheFirstOfAMonthCarriesItsMonthName) {
  auto text = usText();
  EXPECT_EQ(dayLabel(at(2025, 3, 1), berlin(), text), "Mar 1");
  EXPECT_EQ(dayLabel(at(2025, 4, 1), berlin(), text), "Apr 1");
  EXPECT_EQ(dayLabel(at(2025, 3, 15), berlin(), text), "15");
}

TEST(MonthGrid, TodayTheSelectedDayAndTheNeighbouringMonths) {
  const auto cal = berlin();
  const auto now = at(2025, 3, 12, 10);
  const auto selected = at(2025, 3, 20);
  EXPECT_EQ(dayCellLook(at(2025, 3, 12), selected, now, cal), (DayCellLook{DayLabelLook::today, DayCellTint::none}));
  EXPECT_EQ(dayCellLook(at(2025, 3, 20), selected, now, cal),
            (DayCellLook{DayLabelLook::inMonth, DayCellTint::selected}));
  EXPECT_EQ(dayCellLook(at(2025, 4, 2), selected, now, cal),
            (DayCellLook{DayLabelLook::outsideMonth, DayCellTint::outsideMonth}));
  // Label and tint are decided separately, and by day: 08:00 selects the cell that 10:00 makes
  // today.
  EXPECT_EQ(dayCellLook(at(2025, 3, 12), at(2025, 3, 12, 8), now, cal),
            (DayCellLook{DayLabelLook::today, DayCellTint::selected}));
}

}  // namespace
}  // namespace kestovar::testing
