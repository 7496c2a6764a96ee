// Recurrence expansion: rule parts, ranges, overrides and the bounds of the work.

#include <gtest/gtest.h>

#include <thread>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using CO = CalendarObject;
using namespace icaltest;

CO objectOf(const std::string& body, const Calendar& calendar = calendarIn("UTC")) {
  auto object = CO::parse("BEGIN:VCALENDAR\n" + body + "END:VCALENDAR\n", calendar);
  EXPECT_TRUE(object);
  return object ? *object : CO{};
}

std::vector<Instant> startsOf(const CO& object, Instant from, Instant to,
                              const Calendar& calendar = calendarIn("UTC")) {
  std::vector<Instant> out;
  for (const auto& o : object.occurrences(from, to, calendar)) out.push_back(o.start);
  return out;
}

std::vector<Instant> ruleOf(const char* dtstart, const char* rule, Instant from, Instant to,
                            const Calendar& calendar = calendarIn("UTC")) {
  return startsOf(
      objectOf("BEGIN:VEVENT\nUID:x\n" + std::string(dtstart) + "\nRRULE:" + rule + "\nEND:VEVENT\n", calendar), from,
      to, calendar);
}

TEST(Recurrence, TimeOfDayStaysInTheEventZone) {
  // 09:00 Berlin on both sides of the spring change; UTC keeps its UTC time; floating follows the
  // caller's calendar.
  EXPECT_EQ(
      ruleOf("DTSTART;TZID=Europe/Berlin:20240330T090000", "FREQ=DAILY;COUNT=2", utcAt(2024, 3, 1), utcAt(2024, 5, 1)),
      (std::vector<Instant>{utcAt(2024, 3, 30, 8), utcAt(2024, 3, 31, 7)}));
  EXPECT_EQ(ruleOf("DTSTART:20240330T090000Z", "FREQ=DAILY;COUNT=2", utcAt(2024, 3, 1), utcAt(2024, 5, 1),
                   calendarIn("Europe/Berlin")),
            (std::vector<Instant>{utcAt(2024, 3, 30, 9), utcAt(2024, 3, 31, 9)}));
  EXPECT_EQ(ruleOf("DTSTART:20240330T090000", "FREQ=DAILY;COUNT=2", utcAt(2024, 3, 1), utcAt(2024, 5, 1),
                   calendarIn("America/New_York")),
            (std::vector<Instant>{utcAt(2024, 3, 30, 13), utcAt(2024, 3, 31, 13)}));
  // A time that occurs twice when the clocks go back gives one occurrence, the earlier one.
  EXPECT_EQ(ruleOf("DTSTART;TZID=Europe/Berlin:20241026T023000", "FREQ=DAILY;COUNT=3", utcAt(2024, 10, 1),
                   utcAt(2024, 11, 1)),
            (std::vector<Instant>{utcAt(2024, 10, 26, 0, 30), utcAt(2024, 10, 27, 0, 30), utcAt(2024, 10, 28, 1, 30)}));
  // Hourly steps in wall-clock hours: 00:30, 01:30, 03:30 on the spring day.
  EXPECT_EQ(ruleOf("DTSTART;TZID=Europe/Berlin:20240331T003000", "FREQ=HOURLY;COUNT=3", utcAt(2024, 3, 30),
                   utcAt(2024, 4, 2)),
            (std::vector<Instant>{utcAt(2024, 3, 30, 23, 30), utcAt(2024, 3, 31, 0, 30), utcAt(2024, 3, 31, 1, 30)}));
}

TEST(Recurrence, CountUntilAndRanges) {
  const auto jan = utcAt(2024, 1, 1);
  EXPECT_TRUE(ruleOf("DTSTART:20240101T090000Z", "FREQ=DAILY;COUNT=5", utcAt(2024, 1, 6), utcAt(2024, 2, 1)).empty());
  EXPECT_EQ(ruleOf("DTSTART:20240101T090000Z", "FREQ=DAILY;COUNT=0", jan, utcAt(2024, 2, 1)).size(), 0u);
  // UNTIL equal to a start includes it; a date UNTIL ends at its midnight for timed events.
  EXPECT_EQ(ruleOf("DTSTART:20240101T090000Z", "FREQ=DAILY;UNTIL=20240103T090000Z", jan, utcAt(2024, 2, 1)).size(), 3u);
  EXPECT_EQ(ruleOf("DTSTART:20240101T090000Z", "FREQ=DAILY;UNTIL=20240103", jan, utcAt(2024, 2, 1)).size(), 2u);
  EXPECT_EQ(ruleOf("DTSTART;VALUE=DATE:20240101", "FREQ=DAILY;UNTIL=20240103", jan, utcAt(2024, 2, 1)).size(), 3u);

  // Range edges: ends at `from` is out, starts at `to` is out, zero length at `from` is in.
  const auto one = objectOf("BEGIN:VEVENT\nUID:a\nDTSTART:20240101T090000Z\nDTEND:20240101T100000Z\nEND:VEVENT\n");
  EXPECT_TRUE(startsOf(one, utcAt(2024, 1, 1, 10), utcAt(2024, 1, 2)).empty());
  EXPECT_TRUE(startsOf(one, utcAt(2023, 1, 1), utcAt(2024, 1, 1, 9)).empty());
  EXPECT_EQ(startsOf(one, utcAt(2024, 1, 1, 9, 30), utcAt(2024, 1, 2)).size(), 1u);
  const auto point = objectOf("BEGIN:VEVENT\nUID:a\nDTSTART:20240101T090000Z\nEND:VEVENT\n");
  EXPECT_EQ(startsOf(point, utcAt(2024, 1, 1, 9), utcAt(2024, 1, 2)).size(), 1u);

  // A series that began long ago is listed without walking from its start; with a COUNT larger
  // than the walk's limit it is walked from its start and stops there.
  EXPECT_EQ(ruleOf("DTSTART:19900101T090000Z", "FREQ=DAILY", utcAt(2024, 1, 1), utcAt(2024, 1, 8)).size(), 7u);
  EXPECT_TRUE(
      ruleOf("DTSTART:19900101T090000Z", "FREQ=DAILY;COUNT=900000", utcAt(2024, 1, 1), utcAt(2024, 1, 8)).empty());
}

// RFC 5545 (3.8.5.3): DTSTART is the first instance of a series even when the rule would not
// make it, and it counts toward COUNT.
TEST(Recurrence, ASeriesStartOffItsRuleIsItsFirstOccurrence) {
  struct Case {
    const char* name;
    const char* dtstart;
    const char* rule;
    std::vector<Instant> starts;
  };
  const auto march = utcAt(2024, 3, 1), may = utcAt(2024, 5, 1);
  const Case cases[] = {
      {"a Saturday start of a weekday rule, counted",
       "DTSTART:20240323T090000Z",
       "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=3",
       {utcAt(2024, 3, 23, 9), utcAt(2024, 3, 25, 9), utcAt(2024, 3, 26, 9)}},
      {"a Saturday start of a Monday rule",
       "DTSTART:20240323T090000Z",
       "FREQ=WEEKLY;BYDAY=MO;UNTIL=20240402T000000Z",
       {utcAt(2024, 3, 23, 9), utcAt(2024, 3, 25, 9), utcAt(2024, 4, 1, 9)}},
      {"the 10th of a rule on the 15th",
       "DTSTART:20240310T090000Z",
       "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=2",
       {utcAt(2024, 3, 10, 9), utcAt(2024, 3, 15, 9)}},
      {"a start off a yearly last-Sunday rule",
       "DTSTART:20240320T090000Z",
       "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;COUNT=2",
       {utcAt(2024, 3, 20, 9), utcAt(2024, 3, 31, 9)}},
      {"COUNT=1 is the start alone",
       "DTSTART:20240323T090000Z",
       "FREQ=WEEKLY;BYDAY=MO;COUNT=1",
       {utcAt(2024, 3, 23, 9)}},
      {"a start on its rule is not doubled",
       "DTSTART:20240325T090000Z",
       "FREQ=WEEKLY;BYDAY=MO;COUNT=2",
       {utcAt(2024, 3, 25, 9), utcAt(2024, 4, 1, 9)}},
      {"an all-day start off its rule",
       "DTSTART;VALUE=DATE:20240323",
       "FREQ=WEEKLY;BYDAY=MO;COUNT=2",
       {utcAt(2024, 3, 23), utcAt(2024, 3, 25)}},
  };
  for (const auto& c : cases) EXPECT_EQ(ruleOf(c.dtstart, c.rule, march, may), c.starts) << c.name;
  // An exception date still removes it, and a listing of later days does not show it.
  EXPECT_EQ(startsOf(objectOf("BEGIN:VEVENT\nUID:x\nDTSTART:20240323T090000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\n"
                              "EXDATE:20240323T090000Z\nEND:VEVENT\n"),
                     march, may),
            (std::vector<Instant>{utcAt(2024, 3, 25, 9)}));
  EXPECT_EQ(ruleOf("DTSTART:20240323T090000Z", "FREQ=WEEKLY;BYDAY=MO", utcAt(2024, 4, 10), utcAt(2024, 4, 16)),
            (std::vector<Instant>{utcAt(2024, 4, 15, 9)}));
}

TEST(Recurrence, RuleParts) {
  const auto from = utcAt(2024, 1, 1), to = utcAt(2030, 1, 1);
  struct Case {
    const char* dtstart;
    const char* rule;
    std::vector<Instant> expected;
  };
  const Case cases[] = {
      // Weekly from a Wednesday: Wednesday and Friday, then Monday; the Monday before is not counted.
      {"DTSTART:20240103T090000Z",
       "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=3",
       {utcAt(2024, 1, 3, 9), utcAt(2024, 1, 5, 9), utcAt(2024, 1, 8, 9)}},
      // Lower-case codes are not weekdays: the weekday of DTSTART.
      {"DTSTART:20240103T090000Z", "FREQ=WEEKLY;BYDAY=mo,we;COUNT=2", {utcAt(2024, 1, 3, 9), utcAt(2024, 1, 10, 9)}},
      {"DTSTART:20240101T090000Z",
       "FREQ=DAILY;BYDAY=MO,TU;COUNT=3",
       {utcAt(2024, 1, 1, 9), utcAt(2024, 1, 2, 9), utcAt(2024, 1, 8, 9)}},
      {"DTSTART:20240101T090000Z", "FREQ=DAILY;BYDAY=1MO;UNTIL=20240201T000000Z", {}},
      {"DTSTART:20240131T090000Z",
       "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3",
       {utcAt(2024, 1, 31, 9), utcAt(2024, 3, 31, 9), utcAt(2024, 5, 31, 9)}},
      {"DTSTART:20240131T090000Z",
       "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3",
       {utcAt(2024, 1, 31, 9), utcAt(2024, 2, 29, 9), utcAt(2024, 3, 31, 9)}},
      {"DTSTART:20240126T090000Z", "FREQ=MONTHLY;BYDAY=-1FR;COUNT=2", {utcAt(2024, 1, 26, 9), utcAt(2024, 2, 23, 9)}},
      {"DTSTART:20240129T090000Z",
       "FREQ=MONTHLY;BYDAY=5MO;COUNT=3",
       {utcAt(2024, 1, 29, 9), utcAt(2024, 4, 29, 9), utcAt(2024, 7, 29, 9)}},
      {"DTSTART:20240101T090000Z", "FREQ=MONTHLY;BYDAY=0MO;UNTIL=20240601T000000Z", {}},
      {"DTSTART:20240501T090000Z",
       "FREQ=MONTHLY;BYDAY=WE;COUNT=5",
       {utcAt(2024, 5, 1, 9), utcAt(2024, 5, 8, 9), utcAt(2024, 5, 15, 9), utcAt(2024, 5, 22, 9),
        utcAt(2024, 5, 29, 9)}},
      // BYMONTHDAY narrows a monthly BYDAY (RFC 5545): Mondays that are the 13th.
      {"DTSTART:20240513T090000Z",
       "FREQ=MONTHLY;BYDAY=MO;BYMONTHDAY=13;COUNT=2",
       {utcAt(2024, 5, 13, 9), utcAt(2025, 1, 13, 9)}},
      // A leap day repeats only in leap years.
      {"DTSTART:20240229T090000Z", "FREQ=YEARLY;COUNT=2", {utcAt(2024, 2, 29, 9), utcAt(2028, 2, 29, 9)}},
      {"DTSTART:20240101T090000Z", "FREQ=MINUTELY;COUNT=5", {utcAt(2024, 1, 1, 9)}},
      {"DTSTART:20240101T090000Z", "INTERVAL=2", {utcAt(2024, 1, 1, 9)}},
      {"DTSTART:20240101T090000Z", "FREQ=DAILY;INTERVAL=-3;COUNT=2", {utcAt(2024, 1, 1, 9), utcAt(2024, 1, 2, 9)}},
      // Numbers far beyond any calendar end the walk instead of overflowing.
      {"DTSTART:20240101T090000Z", "FREQ=DAILY;INTERVAL=9223372036854775807", {utcAt(2024, 1, 1, 9)}},
      {"DTSTART:20240101T090000Z",
       "FREQ=MONTHLY;BYMONTHDAY=-9223372036854775808,1;COUNT=2",
       {utcAt(2024, 1, 1, 9), utcAt(2024, 2, 1, 9)}},
      {"DTSTART:20240101T090000Z", "FREQ=YEARLY;BYSETPOS=-9223372036854775808;BYMONTH=1", {}},
  };
  for (const Case& c : cases) {
    const auto starts = ruleOf(c.dtstart, c.rule, from, to);
    std::vector<Instant> firstOnes(starts.begin(), starts.begin() + std::min(starts.size(), c.expected.size()));
    EXPECT_EQ(starts.size() >= c.expected.size() ? firstOnes : starts, c.expected) << c.rule;
    if (std::string(c.rule).find("COUNT") != std::string::npos) {
      EXPECT_EQ(starts.size(), c.expected.size()) << c.rule;
    }
  }
}

TEST(Recurrence, ExtraDatesExceptionsAndOverrides) {
  const auto object = objectOf(
      "BEGIN:VEVENT\nUID:s\nDTSTART:20240101T090000Z\nDTEND:20240101T100000Z\nRRULE:FREQ=DAILY;COUNT=5\n"
      "EXDATE:20240102T090001Z\nEXDATE:20240103T090000Z\nRDATE;VALUE=PERIOD:20240104T090000Z/PT3H\n"
      "RDATE:20231201T090000Z,20240301T090000Z\nEXDATE:20240301T090000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240105T090000Z\nDTSTART:20240105T150000Z\nDTEND:20240105T151500Z\n"
      "END:VEVENT\nBEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240102T090000Z\nDTSTART:20240102T090000Z\n"
      "STATUS:CANCELLED\nEND:VEVENT\nBEGIN:VEVENT\nUID:other\nRECURRENCE-ID:20240101T090000Z\n"
      "DTSTART:20240101T120000Z\nEND:VEVENT\n");
  const auto list = object.occurrences(utcAt(2023, 1, 1), utcAt(2025, 1, 1), calendarIn("UTC"));
  std::vector<std::pair<Instant, Instant>> spans;
  for (const auto& o : list) spans.emplace_back(o.start, o.end);
  EXPECT_EQ(spans, (std::vector<std::pair<Instant, Instant>>{
                       {utcAt(2023, 12, 1, 9), utcAt(2023, 12, 1, 10)},  // RDATE before DTSTART
                       {utcAt(2024, 1, 1, 9), utcAt(2024, 1, 1, 10)},
                       {utcAt(2024, 1, 1, 12), utcAt(2024, 1, 1, 12)},  // override without its series
                       {utcAt(2024, 1, 4, 9), utcAt(2024, 1, 4, 12)},   // the PERIOD's length
                       {utcAt(2024, 1, 5, 15), utcAt(2024, 1, 5, 15, 15)},
                   }));
  // The override carries its own component; generated ones carry the series.
  EXPECT_EQ(list[4].event->recurrenceId, utcAt(2024, 1, 5, 9));
  EXPECT_EQ(list[1].event->recurrenceId, std::nullopt);

  // An all-day daily event lasts whole days, also over a day of 23 hours.
  const auto allDay = objectOf(
      "BEGIN:VEVENT\nUID:d\nDTSTART;VALUE=DATE:20240330\nDTEND;VALUE=DATE:20240331\nRRULE:FREQ=DAILY;COUNT=2\n"
      "END:VEVENT\n",
      calendarIn("Europe/Berlin"));
  const auto days = allDay.occurrences(utcAt(2024, 3, 1), utcAt(2024, 4, 30), calendarIn("Europe/Berlin"));
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[1].start, utcAt(2024, 3, 30, 23));
  EXPECT_EQ(days[1].end, utcAt(2024, 3, 31, 22));  // midnight of 1 April, 23 hours later

  // A cancelled series lists only its live overrides; EXDATE on DTSTART of a single event removes it.
  EXPECT_EQ(startsOf(objectOf("BEGIN:VEVENT\nUID:c\nDTSTART:20240101T090000Z\nRRULE:FREQ=DAILY;COUNT=3\n"
                              "STATUS:CANCELLED\nEND:VEVENT\nBEGIN:VEVENT\nUID:c\nRECURRENCE-ID:20240102T090000Z\n"
                              "DTSTART:20240102T100000Z\nEND:VEVENT\n"),
                     utcAt(2024, 1, 1), utcAt(2024, 2, 1)),
            (std::vector<Instant>{utcAt(2024, 1, 2, 10)}));
  EXPECT_TRUE(startsOf(objectOf("BEGIN:VEVENT\nUID:e\nDTSTART:20240101T090000Z\nEXDATE:20240101T090000Z\nEND:VEVENT\n"),
                       utcAt(2024, 1, 1), utcAt(2024, 2, 1))
                  .empty());
}

TEST(Recurrence, WorkIsBoundedByTheCallerNotTheRule) {
  // A rule without end lists at most what the window and the period limit allow.
  const auto hourly = ruleOf("DTSTART:20240101T000000Z", "FREQ=HOURLY", utcAt(2024, 1, 1), utcAt(2100, 1, 1));
  EXPECT_EQ(hourly.size(), static_cast<std::size_t>(CO::listingPeriodLimit));
  EXPECT_EQ(ruleOf("DTSTART:20240101T000000Z", "FREQ=SECONDLY", utcAt(2024, 1, 1), utcAt(2100, 1, 1)).size(), 1u);

  // A BY list longer than any real rule needs is refused with a reason, not walked.
  std::string days = "FREQ=MONTHLY;BYDAY=MO";
  for (int i = 0; i < 100000; ++i) days += ",TU";
  const auto object = objectOf("BEGIN:VEVENT\nUID:h\nDTSTART:20240101T000000Z\nRRULE:" + days + "\nEND:VEVENT\n");
  const auto result = CO::ruleStarts(*object.components[0], *object.components[0]->rrule, utcAt(2024, 1, 1),
                                     utcAt(2100, 1, 1), calendarIn("UTC"), CO::listingPeriodLimit);
  EXPECT_EQ(result.problem, CO::RuleProblem::tooManyValues);
  EXPECT_EQ(result.starts.size(), 1u);
  EXPECT_FALSE(CO::describe(result.problem).empty());

  // Repeated values within the cap select what one would.
  std::string repeated = "FREQ=MONTHLY;COUNT=6;BYDAY=-1FR";
  for (std::size_t i = 1; i < CO::maxRuleValues; ++i) repeated += ",-1FR";
  EXPECT_EQ(
      ruleOf("DTSTART:20240126T090000Z", repeated.c_str(), utcAt(2024, 1, 1), utcAt(2025, 1, 1)),
      ruleOf("DTSTART:20240126T090000Z", "FREQ=MONTHLY;COUNT=6;BYDAY=-1FR", utcAt(2024, 1, 1), utcAt(2025, 1, 1)));

  // reachedEnd tells a complete count from one cut short by the limit.
  const auto daily = objectOf("BEGIN:VEVENT\nUID:d\nDTSTART:20240101T000000Z\nRRULE:FREQ=DAILY;COUNT=10\nEND:VEVENT\n");
  const auto& c = *daily.components[0];
  EXPECT_TRUE(CO::ruleStarts(c, *c.rrule, utcAt(1, 1, 1), utcAt(2030, 1, 1), calendarIn("UTC"), 200000).reachedEnd);
  EXPECT_FALSE(CO::ruleStarts(c, *c.rrule, utcAt(1, 1, 1), utcAt(2030, 1, 1), calendarIn("UTC"), 10).reachedEnd);
  EXPECT_TRUE(CO::ruleStarts(c, *c.rrule, utcAt(1, 1, 1), utcAt(2024, 1, 5), calendarIn("UTC"), 10).reachedEnd);
}

// A COUNT rule must be walked from its first start: one of every day since the year 1 once cost
// 740,000 starts (0.7 s) per event on every listing.
TEST(Recurrence, ACountRuleFromLongAgoIsWalkedBoundedAndOnce) {
  const auto object = objectOf(
      "BEGIN:VEVENT\nUID:y\nDTSTART:00010101T090000Z\n"
      "RRULE:FREQ=YEARLY;COUNT=1000000000;BYDAY=MO,TU,WE,TH,FR,SA,SU\nEND:VEVENT\n");
  const auto& c = *object.components[0];
  const std::int64_t bound = CO::listingInstanceLimit + 366;  // the last period may end the walk
  const auto walk = CO::ruleStarts(c, *c.rrule, utcAt(2025, 6, 1), utcAt(2025, 7, 1), calendarIn("UTC"),
                                   CO::listingPeriodLimit, CO::listingInstanceLimit);
  EXPECT_EQ(walk.problem, CO::RuleProblem::tooManyInstances);
  EXPECT_FALSE(walk.reachedEnd);
  EXPECT_LE(walk.walked, bound);
  EXPECT_FALSE(CO::describe(walk.problem).empty());
  EXPECT_EQ(walk.starts.front(), utcAt(1, 1, 1, 9));

  // Month after month, and from a copy of the object: the walk is paid by the first listing.
  const std::int64_t before = CO::instancesWalkedOnThisThread();
  const CO copy = object;
  for (int month = 6; month <= 9; ++month) {
    EXPECT_TRUE(startsOf(month % 2 ? copy : object, utcAt(2025, month, 1), utcAt(2025, month + 1, 1)).empty());
  }
  EXPECT_LE(CO::instancesWalkedOnThisThread() - before, bound);
  // What the bound lets through is listed as before.
  EXPECT_EQ(startsOf(object, utcAt(1, 1, 1), utcAt(1, 1, 4)),
            (std::vector<Instant>{utcAt(1, 1, 1, 9), utcAt(1, 1, 2, 9), utcAt(1, 1, 3, 9)}));
  EXPECT_LE(CO::instancesWalkedOnThisThread() - before, bound);

  // Kept starts belong to one zone: a floating series listed in another zone is walked again
  // (its first start stays the one read with the text).
  const auto floating =
      objectOf("BEGIN:VEVENT\nUID:f\nDTSTART:20250602T090000\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n");
  EXPECT_EQ(startsOf(floating, utcAt(2025, 6, 1), utcAt(2025, 7, 1), calendarIn("UTC")),
            (std::vector<Instant>{utcAt(2025, 6, 2, 9), utcAt(2025, 6, 3, 9), utcAt(2025, 6, 4, 9)}));
  EXPECT_EQ(startsOf(floating, utcAt(2025, 6, 1), utcAt(2025, 7, 1), calendarIn("Europe/Berlin")),
            (std::vector<Instant>{utcAt(2025, 6, 2, 9), utcAt(2025, 6, 3, 7), utcAt(2025, 6, 4, 7)}));
}

TEST(Recurrence, ReadsAndExpandsOnSeveralThreadsAtOnce) {
  // Shared pieces (zone caches, tables, zones read from blocks) under concurrent use give each
  // thread what one thread alone gets.
  const std::vector<std::string> texts{
      "BEGIN:VEVENT\nUID:a\nDTSTART;TZID=Europe/Berlin:20250303T090000\nRRULE:FREQ=DAILY\nEND:VEVENT\n",
      "BEGIN:VEVENT\nUID:b\nDTSTART;TZID=W. Europe Standard Time:20250303T090000\nRRULE:FREQ=WEEKLY;BYDAY=MO,FR\n"
      "END:VEVENT\n",
      "BEGIN:VTIMEZONE\nTZID:Own\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:16010101T020000\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE\n"
      "BEGIN:VEVENT\nUID:c\nDTSTART;TZID=Own:20250303T090000\nRRULE:FREQ=MONTHLY;BYDAY=-1FR\nEND:VEVENT\n",
  };
  auto expand = [&](const std::string& text) {
    return startsOf(*CO::parse(text, calendarIn("America/New_York")), utcAt(2025, 1, 1), utcAt(2026, 1, 1),
                    calendarIn("America/New_York"));
  };
  std::vector<std::vector<Instant>> expected;
  for (const auto& text : texts) expected.push_back(expand(text));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (expand(texts[i]) != expected[i]) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quenvale
