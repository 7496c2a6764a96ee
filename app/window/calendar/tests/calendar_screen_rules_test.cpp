/*
 * Checks the decisions behind the calendar screen as plain functions of their arguments: which
 * face to show, when a proposed event starts, how a period is titled, what a delete command does
 * and which fill keeps text readable. No window or application model is involved; events and times
 * come from the shared Berlin helpers. The delete rules build on each other, since an event that
 * repeats leads on to the question whose options are checked next.
 */
#include "app/window/calendar/calendar_screen_rules.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

using Access = quenvale::CalendarStore::Access;

TEST(CalendarScreen, ChoosesItsFaceFromAccessAndAccounts) {
  EXPECT_EQ(calendarFace(Access::notDetermined, false), CalendarFace::firstUse);
  EXPECT_EQ(calendarFace(Access::denied, false), CalendarFace::noAccess);
  EXPECT_EQ(calendarFace(Access::granted, false), CalendarFace::calendar);
  // A linked server calendar shows the calendar whatever the system store says.
  EXPECT_EQ(calendarFace(Access::notDetermined, true), CalendarFace::calendar);
  EXPECT_EQ(calendarFace(Access::denied, true), CalendarFace::calendar);
}

TEST(CalendarScreen, ProposesTheNextFullHour) {
  const auto cal = berlin();
  struct Case {
    const char* name;
    quenvale::Instant day, now, expected;
  };
  // The hour proposed is strictly later than now, so 14:00:00 gives 15:00 and 23:30 rolls over to
  // midnight of the next day. On any other day, past or future, now plays no part and the start is
  // 10:00.
  const std::vector<Case> cases = {
      {"today at 14:20", at(2025, 3, 12), at(2025, 3, 12, 14, 20), at(2025, 3, 12, 15)},
      {"today at 14:00:00", at(2025, 3, 12), at(2025, 3, 12, 14), at(2025, 3, 12, 15)},
      {"today at 23:30", at(2025, 3, 12), at(2025, 3, 12, 23, 30), at(2025, 3, 13)},
      {"another day", at(2025, 3, 20), at(2025, 3, 12, 14, 20), at(2025, 3, 20, 10)},
      {"a day in the past", at(2025, 2, 1), at(2025, 3, 12, 14, 20), at(2025, 2, 1, 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(proposedEventStart(c.day, c.now, cal), c.expected) << c.name;
}

TEST(CalendarScreen, TitlesADayWholeAndAWeekOrMonthByItsMonth) {
  auto text = usText();
  EXPECT_EQ(calendarTitle(CalendarMode::day, at(2025, 3, 5), text), "Wednesday, March 5, 2025");
  // March 31, 2025 is a Monday whose week runs into April; the title takes the month of the date
  // passed in.
  EXPECT_EQ(calendarTitle(CalendarMode::week, at(2025, 3, 31), text), "March 2025");
  EXPECT_EQ(calendarTitle(CalendarMode::month, at(2025, 3, 5), text), "March 2025");
}

TEST(CalendarScreen, DeletesOnlyFromWritableCalendarsAndAsksForSeries) {
  quenvale::CalendarStore::CalendarInfo writable;
  writable.id = "cal";
  writable.isWritable = true;
  auto single = eventAt("e1", at(2025, 3, 5, 9), at(2025, 3, 5, 10));
  auto series = single;
  series.isRecurring = true;
  auto readOnly = single;
  // Nothing on the event itself marks it read-only: its calendar is simply not among those passed
  // in. The other events keep "cal", the id of the writable calendar.
  readOnly.calendarId = "holidays";
  EXPECT_EQ(deleteChoice(std::nullopt, {writable}), DeleteChoice::nothing);
  EXPECT_EQ(deleteChoice(readOnly, {writable}), DeleteChoice::nothing);
  EXPECT_EQ(deleteChoice(single, {writable}), DeleteChoice::deleteWhole);
  EXPECT_EQ(deleteChoice(series, {writable}), DeleteChoice::askScope);

  series.title = std::string("Stand-up");
  auto question = recurringDeleteQuestion(series);
  EXPECT_EQ(question.title, "Delete \u201CStand-up\u201D?");
  EXPECT_EQ(question.message, "This is a repeating event.");
  EXPECT_FALSE(question.offersFuture);
  // Repeating is not enough to offer deleting future events; the event must also say that its
  // series can be ended.
  series.canEndSeries = true;
  EXPECT_TRUE(recurringDeleteQuestion(series).offersFuture);
}

TEST(CalendarScreenRules, ASelectedEventsFillIsDarkenedOrLightenedUntilItsTextReads) {
  const Rgb white{1, 1, 1}, black{0, 0, 0};
  // The theme's selection blue under white text reads at 3.8 to 1: darkened until 4.5.
  const Rgb blue{0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0};
  EXPECT_LT(contrastRatio(blue, white), 4.5);
  const Rgb darker = readableFill(blue, white);
  EXPECT_GE(contrastRatio(darker, white), 4.5);
  EXPECT_LT(darker.blue, blue.blue);
  // A pale blue under dark text already reads, and stays as it is.
  const Rgb pale{0.78, 0.87, 1.0};
  EXPECT_EQ(readableFill(pale, black), pale);
  // Pale blue under white text, and a dark fill under dark text, are taken far enough.
  EXPECT_GE(contrastRatio(readableFill(pale, white), white), 4.5);
  // The navy is darker than the ink, at a contrast of about 1.3 to 1. Even pure black would only
  // reach about 1.7, so the fill has to cross to the light side of the text to get to 4.5.
  const Rgb navy{0.1, 0.1, 0.3}, ink{0.2, 0.2, 0.2};
  const Rgb lighter = readableFill(navy, ink);
  EXPECT_GE(contrastRatio(lighter, ink), 4.5);
  // Checks the formula at its extreme: (1 + 0.05) / (0 + 0.05) = 21. The tolerance allows for
  // rounding in the floating-point sums.
  EXPECT_NEAR(contrastRatio(white, black), 21.0, 1e-9);
}

}  // namespace
}  // namespace kestovar::testing
