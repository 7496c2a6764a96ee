// Names, initials and dates as the list and the reading views show them.
#include <gtest/gtest.h>

#include "app/window/message_list/display_helpers.hpp"
#include "core/rules/search_calendar.hpp"

namespace kestovar {
namespace {

using quenvale::Date;

// Berlin24 and berlin12 differ only in locale, berlin24 and utc24 only in time zone, so a changed
// result points to one of the two.
const DatePlace berlin24{"en_GB", "Europe/Berlin"};
const DatePlace berlin12{"en_US", "Europe/Berlin"};
const DatePlace utc24{"en_GB", "UTC"};

// Adds hours and minutes as elapsed time to Berlin's midnight, so the result reads as that wall
// time only if no clock change falls in between. On 29 March 2026, 15 hours would read 16:00. The
// optional is dereferenced unchecked, so the date has to exist.
Date berlinTime(std::int64_t year, int month, int day, int hour, int minute) {
  return *quenvale::SearchCalendar::gregorian("Europe/Berlin").date(year, month, day) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

// Words split at spaces only, and letters are taken and raised to upper case as characters, not
// bytes. The fallback steps in for a missing or empty name. A name of spaces doesn't count as
// empty, so it yields "?" even with an address at hand.
TEST(Initials, FirstLettersOfTheFirstTwoWordsOrOfTheFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::string fallback;
    std::string want;
  };
  const Case cases[] = {
      {"three words", "anna maria smith", "x@example.org", "AM"},
      {"spaces around and between", "  jo   ann  ", "", "JA"},
      {"a letter beyond ASCII", "élodie", "", "É"},
      {"no name", std::nullopt, "bob@example.org", "B"},
      {"an empty name", std::string(), "carol@example.org", "C"},
      {"nothing at all", std::string(), "", "?"},
      {"a name of spaces is a name", "   ", "dan@example.org", "?"},
      {"a tab stays inside a word", "a\tb c", "", "AC"},
  };
  for (const auto& c : cases) EXPECT_EQ(initials(c.given, c.fallback), c.want) << c.name;
}

TEST(RoleNames, EveryRoleHasItsName) {
  EXPECT_EQ(roleDisplayName(quenvale::MailboxRole::inbox), "Inbox");
  EXPECT_EQ(roleDisplayName(quenvale::MailboxRole::all), "All Mail");
}

TEST(RelativeDates, TodayAsATimeThenYesterdayTheWeekdayAndFromSevenDaysTheDate) {
  const Date now = berlinTime(2026, 3, 12, 15, 0);  // a Thursday
  struct Case {
    const char* name;
    Date date;
    DatePlace place;
    std::string want;
  };
  // The weekday holds until seven full days have passed: 6 March 16:00 is 5 days 23 hours before
  // now and gives Friday, while 5 March 14:00 is 7 days 1 hour before and gives the date. A future
  // date has no such limit here, so 1 September is just Tuesday. In March Berlin is one hour ahead
  // of UTC, so 00:30 there is 23:30 on the 11th in UTC.
  const Case cases[] = {
      {"today, 24-hour clock", berlinTime(2026, 3, 12, 9, 5), berlin24, "09:05"},
      {"yesterday just before midnight", berlinTime(2026, 3, 11, 23, 59), berlin24, "Yesterday"},
      {"two days ago", berlinTime(2026, 3, 10, 8, 0), berlin24, "Tuesday"},
      {"six days ago", berlinTime(2026, 3, 6, 16, 0), berlin24, "Friday"},
      {"seven whole days ago", berlinTime(2026, 3, 5, 14, 0), berlin24, "05/03/2026"},
      {"in the future", berlinTime(2026, 9, 1, 8, 0), berlin24, "Tuesday"},
      // One moment read in two zones in turn: each place keeps its own formatters.
      {"just after midnight here", berlinTime(2026, 3, 12, 0, 30), berlin24, "00:30"},
      {"still yesterday in UTC", berlinTime(2026, 3, 12, 0, 30), utc24, "Yesterday"},
      {"and here again", berlinTime(2026, 3, 12, 0, 30), berlin24, "00:30"},
      {"a time in UTC", berlinTime(2026, 3, 12, 9, 5), utc24, "08:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(relativeDateText(c.date, now, c.place), c.want) << c.name;
  // A 12-hour locale writes today's time with its marker.
  const std::string twelve = relativeDateText(berlinTime(2026, 3, 12, 9, 5), now, berlin12);
  // Searching backwards from position 0 can match only at the start, so a leading zero, as in
  // "09:05", would fail.
  EXPECT_EQ(twelve.rfind("9:05", 0), 0u) << twelve;
  EXPECT_NE(twelve.find("AM"), std::string::npos) << twelve;
  EXPECT_TRUE(usesTwelveHourClock(berlin12));
  EXPECT_FALSE(usesTwelveHourClock(berlin24));
}

TEST(LongDates, DayMonthNameYearAndTimeWithoutSeconds) {
  const std::string text = longDateText(berlinTime(2026, 3, 10, 21, 41), berlin24);
  EXPECT_NE(text.find("10 March 2026"), std::string::npos) << text;
  EXPECT_NE(text.find("21:41"), std::string::npos) << text;
  // The date is built from whole minutes, so seconds, if written, would appear as "21:41:00" and
  // be found here.
  EXPECT_EQ(text.find(":00"), std::string::npos) << "no seconds: " << text;
  EXPECT_EQ(groupedNumber(1234, berlin12), "1,234");
}

TEST(ShownClock, EveryShownTimeFollowsTheChosenClockElseTheLocales) {
  const Date now = berlinTime(2026, 3, 12, 15, 0);
  const Date morning = berlinTime(2026, 3, 12, 5, 4);
  const Date evening = berlinTime(2026, 3, 10, 21, 41);
  struct Case {
    const char* name;
    // True asks for 24 hours, false for 12, and no value leaves the choice to the place's locale.
    std::optional<bool> clock;
    DatePlace place;
    std::string today;    // the list's time of a message today
    std::string minutes;  // the reader's long and short dates hold this
    bool twelve;
  };
  // A chosen clock changes the hours but not the locale's style: en_GB under a 12-hour clock
  // writes a lower-case "am", en_US "AM". The marker follows a narrow no-break space, so an
  // ordinary space would not match.
  const Case cases[] = {
      {"a 12-hour locale, no clock chosen", std::nullopt, berlin12, "5:04\u202FAM", "9:41\u202FPM", true},
      {"a 24-hour locale, no clock chosen", std::nullopt, berlin24, "05:04", "21:41", false},
      {"a 12-hour locale under a 24-hour clock", true, berlin12, "05:04", "21:41", false},
      {"a 24-hour locale under a 12-hour clock", false, berlin24, "5:04\u202Fam", "9:41\u202Fpm", true},
  };
  for (const auto& c : cases) {
    setShownClock(c.clock);
    EXPECT_EQ(shownClock(), c.clock) << c.name;
    EXPECT_EQ(relativeDateText(morning, now, c.place), c.today) << c.name;
    EXPECT_NE(longDateText(evening, c.place).find(c.minutes), std::string::npos)
        << c.name << ": " << longDateText(evening, c.place);
    EXPECT_NE(shortDateTimeText(evening, c.place).find(c.minutes), std::string::npos)
        << c.name << ": " << shortDateTimeText(evening, c.place);
    EXPECT_EQ(usesTwelveHourClock(c.place), c.twelve) << c.name;
  }
  // A place's own clock holds over the shown one.
  setShownClock(true);
  DatePlace twelve = berlin24;
  twelve.twentyFourHours = false;
  EXPECT_TRUE(usesTwelveHourClock(twelve));
  // The shown clock outlives the test, and other tests here expect the locale's own, so it is
  // cleared last. The checks above don't return on failure, so this line is still reached.
  setShownClock(std::nullopt);
}

}  // namespace
}  // namespace kestovar
