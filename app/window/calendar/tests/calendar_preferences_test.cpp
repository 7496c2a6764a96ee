/*
 * Reads calendar preferences from an in-memory settings store, then checks the functions that turn
 * the clock choice into a locale, into formatted times and into the labels of the preference
 * choices. Raw values go in under string keys and come out as typed values, or as a default where
 * the stored value cannot be used. Each test builds its own store or passes its values directly,
 * so the tests can run in any order. Times are wall-clock times in Berlin and locales are named
 * outright, so the expected texts do not depend on the machine's own zone or language.
 */
#include "app/window/calendar/calendar_preferences.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

TEST(CalendarPreferences, ReadersFallBackToTheirDefaults) {
  auto settings = Settings::inMemory();
  EXPECT_EQ(calendarTimeFormatSetting(*settings), CalendarTimeFormat::system);
  EXPECT_EQ(calendarFirstWeekdaySetting(*settings), 0);
  EXPECT_EQ(calendarDefaultCalendarSetting(*settings), std::nullopt);
  EXPECT_EQ(calendarDefaultAlertSetting(*settings), 60);
  EXPECT_EQ(calendarEventLength(*settings), 30);
  EXPECT_EQ(calendarStyle(*settings), "system-0");

  // The inputs are SettingValue rather than the types the readers return, so a row can store a
  // value of the wrong kind, such as the text "2" for a weekday.
  struct Case {
    const char* name;
    SettingValue format, weekday, calendar, alert, length;
    CalendarTimeFormat expectedFormat;
    int expectedWeekday;
    std::optional<std::string> expectedCalendar;
    std::optional<int> expectedAlert;
    int expectedLength;
  };
  // The unknown row shows that names match by case ("TwelveHour" is not "twelveHour") and that
  // weekday 9 falls back to 0. An alert of -1 is a real choice, no alert, and reads as nullopt;
  // the text "ten" is unusable and reads as the default 60. Lengths 0 and -5 both read as 30.
  const std::vector<Case> cases = {
      {"chosen", "twentyFourHour", 2, "cal-1", 0, 90, CalendarTimeFormat::twentyFourHour, 2, "cal-1", 0, 90},
      {"twelve", "twelveHour", 7, "", 15, 1, CalendarTimeFormat::twelveHour, 7, std::nullopt, 15, 1},
      {"unknown", "TwelveHour", 9, "x", -1, 0, CalendarTimeFormat::system, 0, "x", std::nullopt, 30},
      {"wrong kinds", 12, "2", 3, "ten", -5, CalendarTimeFormat::system, 0, std::nullopt, 60, 30},
  };
  // The rows share one store, so each must write all five keys; a key left out would keep the
  // value of the row before.
  for (const auto& c : cases) {
    settings->set("calendarTimeFormat", c.format);
    settings->set("calendarFirstWeekday", c.weekday);
    settings->set("calendarDefaultCalendar", c.calendar);
    settings->set("calendarDefaultAlert", c.alert);
    settings->set("calendarEventLength", c.length);
    EXPECT_EQ(calendarTimeFormatSetting(*settings), c.expectedFormat) << c.name;
    EXPECT_EQ(calendarFirstWeekdaySetting(*settings), c.expectedWeekday) << c.name;
    EXPECT_EQ(calendarDefaultCalendarSetting(*settings), c.expectedCalendar) << c.name;
    EXPECT_EQ(calendarDefaultAlertSetting(*settings), c.expectedAlert) << c.name;
    EXPECT_EQ(calendarEventLength(*settings), c.expectedLength) << c.name;
  }
  // The style joins the format's name and the weekday number, so changing either one gives a
  // different string.
  settings->set("calendarTimeFormat", "twelveHour");
  settings->set("calendarFirstWeekday", 2);
  EXPECT_EQ(calendarStyle(*settings), "twelveHour-2");
}

TEST(CalendarPreferences, TheClockFollowsTheChoiceThenTheDesktopThenTheLocale) {
  // The choice outranks the desktop's 24-hour clock, while the language and region stay those of
  // the locale passed in.
  EXPECT_EQ(timeFormatLocale(CalendarTimeFormat::twelveHour, HourCycle::h23, "de_DE"),
            (TimeLocale{"de_DE", HourCycle::h12}));
  EXPECT_EQ(timeFormatLocale(CalendarTimeFormat::twentyFourHour, std::nullopt, "en_US"),
            (TimeLocale{"en_US", HourCycle::h23}));
  EXPECT_EQ(timeFormatLocale(CalendarTimeFormat::system, HourCycle::h23, "en_US"),
            (TimeLocale{"en_US", HourCycle::h23}));
  // With neither a choice nor a desktop clock the cycle stays empty, which leaves the clock to the
  // locale itself.
  EXPECT_EQ(timeFormatLocale(CalendarTimeFormat::system, std::nullopt, "en_US"), (TimeLocale{"en_US", std::nullopt}));
}

TEST(CalendarPreferences, TimesAndHourLabelsUnderEachClock) {
  const auto cal = berlin();
  const auto one = at(2025, 3, 5, 13);
  const auto nine = at(2025, 3, 5, 9);
  struct Case {
    const char* name;
    TimeLocale locale;
    const char *time, *hourOfOne, *hourOfNine;
  };
  // U+202F is the narrow no-break space before PM; an ordinary space there would fail the
  // comparison.
  const std::vector<Case> cases = {
      {"US English, its own clock", {"en_US", std::nullopt}, "1:00\u202FPM", "1\u202FPM", "9\u202FAM"},
      {"US English, 24 hours", {"en_US", HourCycle::h23}, "13:00", "13:00", "09:00"},
      {"German, its own clock", {"de_DE", std::nullopt}, "13:00", "13:00", "09:00"},
      {"German, 12 hours", {"de_DE", HourCycle::h12}, "1:00\u202FPM", "1 Uhr PM", "9 Uhr AM"},
  };
  for (const auto& c : cases) {
    CalendarText text(c.locale, cal.timeZone);
    EXPECT_EQ(text.time(one, DateStyle::omitted, TimeStyle::shortened), c.time) << c.name;
    EXPECT_EQ(text.hour(one, cal), c.hourOfOne) << c.name;
    EXPECT_EQ(text.hour(nine, cal), c.hourOfNine) << c.name;
  }
  // The month and weekday names stay the locale's under a forced clock.
  CalendarText us24({"en_US", HourCycle::h23}, cal.timeZone);
  EXPECT_EQ(us24.time(one, DateStyle::complete, TimeStyle::shortened), "Wednesday, March 5, 2025 at 13:00");
  EXPECT_EQ(us24.time(one, DateStyle::abbreviated, TimeStyle::omitted), "Mar 5, 2025");
  EXPECT_TRUE(us24.usesTwentyFourHours());
  EXPECT_FALSE(usText().usesTwentyFourHours());
}

TEST(CalendarPreferences, TheFormsChoices) {
  const auto cal = berlin();
  // The instant passed is 08:00, yet the samples read 1:00 PM and 13:00: the day is used, not its
  // hour. A morning sample would hardly tell the two clocks apart.
  const auto formats = timeFormatChoices(at(2025, 3, 5, 8), cal, std::nullopt, "en_US");
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].label, "System setting (1:00\u202FPM)");
  EXPECT_EQ(formats[1].label, "12-hour (1:00\u202FPM)");
  EXPECT_EQ(formats[2].label, "24-hour (13:00)");
  // With the desktop on a 24-hour clock, the system choice shows it.
  EXPECT_EQ(timeFormatChoices(at(2025, 3, 5, 8), cal, HourCycle::h23, "en_US")[0].label, "System setting (13:00)");

  // Each choice's position equals the number it stores, and 0 stands for the region's own first
  // day, here 2, Monday.
  const auto weekdays = firstWeekdayChoices(2, "en_US");
  ASSERT_EQ(weekdays.size(), 8u);
  EXPECT_EQ(weekdays[0], (NumberChoice{"Region setting (Monday)", 0}));
  EXPECT_EQ(weekdays[1], (NumberChoice{"Sunday", 1}));
  EXPECT_EQ(weekdays[7], (NumberChoice{"Saturday", 7}));

  const auto alerts = defaultAlertChoices();
  // This is the same -1 that the alert reader turns into nullopt.
  EXPECT_EQ(alerts.front(), (NumberChoice{"None", -1}));
  EXPECT_EQ(alerts[2], (NumberChoice{"5 minutes before", 5}));
  EXPECT_EQ(alerts.back(), (NumberChoice{"1 day before", 1440}));
  const auto lengths = eventLengthChoices();
  EXPECT_EQ(lengths[2], (NumberChoice{"45 minutes", 45}));
  EXPECT_EQ(lengths[4], (NumberChoice{"1\u00BD hours", 90}));

  const std::vector<CalendarChoiceGroup> groups = {{"Personal", {{"a", "Home"}, {"b", "Work"}}}};
  using Kind = CalendarChoice::Kind;
  EXPECT_EQ(defaultCalendarChoices({}, ""), (std::vector<CalendarChoice>{{Kind::choice, "System default", ""}}));
  EXPECT_EQ(defaultCalendarChoices(groups, "b").size(), 4u);
  // A stored id that matches no calendar still gets an entry, at the end, so the present choice
  // can be shown.
  const auto missing = defaultCalendarChoices(groups, "gone");
  EXPECT_EQ(missing.back(), (CalendarChoice{Kind::choice, "Unavailable calendar", "gone"}));
}

}  // namespace
}  // namespace kestovar::testing
