// Editing stored event text: series and single edits, moved rules, removed occurrences.

#include <gtest/gtest.h>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using CO = CalendarObject;
using namespace icaltest;
using Kind = CO::EditError::Kind;

// Runs the edits that CalendarObject makes on stored iCalendar text and compares the text that
// comes back. movedRule shifts a recurrence rule by whole days, updating applies an edit to an
// event or a series, and removingOccurrences cuts one occurrence or the rest. An edit can fail in
// two ways, kept apart here: an empty optional when the text has no event to change, and a thrown
// EditError when the rule can't be changed exactly. refusal turns that throw into its kind, with
// nullopt for a normal return, so a table can mix both outcomes. Other exception types pass
// through it and fail the test.
std::optional<Kind> refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const CO::EditError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// The default start is Thursday 5 June 2025, so rows that give no start are judged against day 5
// of a 30-day month.
std::string moved(const char* rule, std::int64_t days, bool timeChanged = false, Instant start = utcAt(2025, 6, 5, 9)) {
  return CO::movedRule(rule, days, timeChanged, start, calendarIn("UTC"));
}

TEST(MovedRule, ShiftsOrRefuses) {
  struct Case {
    const char* rule;
    // Whole days to shift by; negative moves the series earlier.
    std::int64_t days;
    const char* expected;  // nullptr: refused
    // The series start before the move. It matters when the rule names no day itself: FREQ=MONTHLY
    // from 5 June moved by -7 lands on 29 May, the third day from the month's end, hence
    // BYMONTHDAY=-3.
    Instant start = utcAt(2025, 6, 5, 9);
    // Comes last, so a row that sets it has to spell out the start as well.
    bool timeChanged = false;
  };
  // A shift is accepted only if one rule describes it in each period. With INTERVAL=2, MO,FR plus
  // 3 days puts Friday's event on the Monday of a skipped week, so it is refused; plus 2 gives
  // WE,SU in the same week, unless WKST=SU makes that Sunday open a new one. 2TU covers days 8 to
  // 14, so 7 more days is exactly 3TU, while 3 more (11 to 17) is no fixed Friday. A zero shift
  // returns the text as written, lower case included. UNTIL stays as it is here; updating moves
  // it.
  const Case cases[] = {
      {"FREQ=WEEKLY;BYDAY=TU;COUNT=5;UNTIL=20250101T000000Z", 2, "FREQ=WEEKLY;BYDAY=TH;COUNT=5;UNTIL=20250101T000000Z"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR", 3, nullptr},
      {"FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,FR", 3, "FREQ=WEEKLY;INTERVAL=1;BYDAY=TH,MO"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR", 2, "FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,SU"},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=MO,FR", 2, nullptr},
      {"FREQ=MONTHLY;BYDAY=2TU", 7, "FREQ=MONTHLY;BYDAY=3TU"},
      {"FREQ=MONTHLY;BYDAY=4TU", 14, nullptr},
      {"FREQ=MONTHLY;BYDAY=1MO", -7, "FREQ=MONTHLY;BYDAY=-1MO"},
      {"FREQ=MONTHLY;BYDAY=2TU", 3, nullptr},
      {"FREQ=WEEKLY;BYDAY=1MO", 7, nullptr},
      {"FREQ=MONTHLY;BYMONTHDAY=30", 1, nullptr},
      {"FREQ=MONTHLY", -7, "FREQ=MONTHLY;BYMONTHDAY=-3"},
      {"FREQ=MONTHLY", 3, "FREQ=MONTHLY"},
      {"FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=1,15", -2, nullptr},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15", -2, "FREQ=MONTHLY;BYMONTHDAY=-2,13"},
      {"FREQ=YEARLY", 1, nullptr, utcAt(2024, 2, 29, 9)},
      {"FREQ=YEARLY", 1, nullptr, utcAt(2025, 2, 28, 9)},
      {"FREQ=YEARLY;BYMONTH=3", 1, "FREQ=YEARLY;BYMONTH=4", utcAt(2025, 3, 31, 9)},
      {"FREQ=YEARLY;BYMONTH=03", 1, nullptr, utcAt(2025, 3, 31, 9)},
      {"FREQ=DAILY;BYHOUR=9", 0, nullptr, utcAt(2025, 6, 5, 9), true},
      {"FREQ=HOURLY", 0, nullptr, utcAt(2025, 6, 5, 9), true},
      {"FREQ=HOURLY", 2, "FREQ=HOURLY"},
      {"FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU", 7, nullptr},
      {"FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU", 0, "FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU", utcAt(2025, 6, 5, 9), true},
      {"freq=daily;byday=mo", 1, "FREQ=daily;BYDAY=TU"},
      {"freq=daily;byday=mo", 0, "freq=daily;byday=mo"},
      {"FREQ=MONTHLY;BYMONTHDAY=1", -40, nullptr},
      {"FREQ=MINUTELY;BYDAY=MO", 1, nullptr},
      {"BYDAY=MO", 1, nullptr},
  };
  for (const Case& c : cases) {
    std::string result;
    // result is assigned only when nothing is thrown, so after a refusal it is still empty.
    const auto refused = refusal([&] { result = moved(c.rule, c.days, c.timeChanged, c.start); });
    if (c.expected) {
      EXPECT_EQ(refused, std::nullopt) << c.rule << " by " << c.days;
      EXPECT_EQ(result, c.expected) << c.rule << " by " << c.days;
    } else {
      EXPECT_EQ(refused, Kind::unmovableRule) << c.rule << " by " << c.days << " gave " << result;
    }
  }
}

// Tuesdays 10:00 to 11:00 in Berlin from 3 June to 29 July; UNTIL 08:00Z is 10:00 summer time, so
// 29 July still counts. 10 June is removed, Friday 20 June added, and 17 June moved to 12:00 by an
// override. The tests below expect each of these parts to follow an edit or vanish with it.
const char* kWeeklySeries =
    "BEGIN:VCALENDAR\nPRODID:-//Other//App//EN\nBEGIN:VTIMEZONE\nTZID:Europe/Berlin\nEND:VTIMEZONE\n"
    "BEGIN:VEVENT\nUID:w\nDTSTAMP:20250101T000000Z\nLAST-MODIFIED:20250101T000000Z\nSEQUENCE:4\n"
    "DTSTART;TZID=Europe/Berlin:20250603T100000\nDTEND;TZID=Europe/Berlin:20250603T110000\n"
    "RRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20250729T080000Z\nEXDATE;TZID=Europe/Berlin:20250610T100000\n"
    "RDATE;TZID=Europe/Berlin:20250620T100000\nSUMMARY:Review\nX-PELWYN-SERIES:https://api/series\nCLASS:PRIVATE\n"
    "ORGANIZER;CN=Boss:mailto:boss@x\nATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED;CUTYPE=INDIVIDUAL:mailto:Ann@x\n"
    "BEGIN:VALARM\nTRIGGER:-PT5M\nACTION:DISPLAY\nEND:VALARM\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:w\nRECURRENCE-ID;TZID=Europe/Berlin:20250617T100000\nDTSTART;TZID=Europe/"
    "Berlin:20250617T120000\n"
    "DTEND;TZID=Europe/Berlin:20250617T130000\nSUMMARY:Review (moved)\nEND:VEVENT\nEND:VCALENDAR\n";

// The weekly repeat is used only when the stored event has no rule to keep. ann@x differs from the
// stored Ann@x in case alone, so it must be matched to that attendee, and the second address is
// blank.
CalendarStore::NewEvent editOf(Instant start, Instant end, bool keepsRecurrence, std::optional<Instant> occurrence) {
  CalendarStore::NewEvent e("Review", start, end, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, CalendarStore::Repeat::weekly);
  e.keepsRecurrence = keepsRecurrence;
  e.occurrenceStart = occurrence;
  e.attendees = {EmailAddress(std::nullopt, "ann@x"), EmailAddress(std::nullopt, "")};
  return e;
}

TEST(EventEditing, MovesAWholeSeriesExactly) {
  // Drag the occurrence of Tuesday 24 June 10:00 to Thursday 26 June 10:00 for the whole series.
  auto edit = editOf(localAt("Europe/Berlin", 2025, 6, 26, 10), localAt("Europe/Berlin", 2025, 6, 26, 11), true,
                     localAt("Europe/Berlin", 2025, 6, 24, 10));
  // The 5 is written as SEQUENCE and the instant as DTSTAMP. The calendar passed in is UTC on
  // purpose: the results must still be in the zone the event was stored with.
  const auto text = CO::updating(kWeeklySeries, edit, 5, false, utcAt(2025, 6, 1), calendarIn("UTC"));
  ASSERT_TRUE(text);
  // Long lines are folded in the text, so whole properties can be compared only after unfolding.
  const auto lines = CO::unfoldedLines(*text);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The shift is the dragged occurrence's, 24 to 26 June, applied to the stored start: 3 June
  // becomes 5 June, not 26 June.
  EXPECT_TRUE(has("DTSTART;TZID=Europe/Berlin:20250605T100000"));
  EXPECT_TRUE(has("DTEND;TZID=Europe/Berlin:20250605T110000"));
  // UNTIL has to move with the days. Left at 29 July, it would cut off the last Thursday, 31 July.
  EXPECT_TRUE(has("RRULE:FREQ=WEEKLY;BYDAY=TH;UNTIL=20250731T080000Z"));
  // Had this stayed on 10 June, it would match no Thursday, and the removed occurrence would come
  // back on 12 June.
  EXPECT_TRUE(has("EXDATE;TZID=Europe/Berlin:20250612T100000"));
  EXPECT_TRUE(has("RDATE;TZID=Europe/Berlin:20250622T100000"));
  // The identifier must name the shifted slot, 19 June; otherwise the override would replace
  // nothing and that Thursday would show twice.
  EXPECT_TRUE(has("RECURRENCE-ID;TZID=Europe/Berlin:20250619T100000"));
  EXPECT_TRUE(has("SEQUENCE:5"));
  EXPECT_TRUE(has("DTSTAMP:20250601T000000Z"));
  EXPECT_FALSE(has("LAST-MODIFIED:20250101T000000Z"));
  EXPECT_TRUE(has("X-PELWYN-SERIES:https://api/series"));
  EXPECT_TRUE(has("CLASS:PRIVATE"));
  EXPECT_TRUE(has("ORGANIZER;CN=Boss:mailto:boss@x"));
  EXPECT_TRUE(has("TZID:Europe/Berlin"));
  EXPECT_TRUE(has("TRIGGER:-PT5M"));  // alerts absent: stored alarms stay
  // Times changed, so the attendee is asked again; their optional role and kind stay.
  EXPECT_TRUE(has("ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CUTYPE=INDIVIDUAL:mailto:ann@x"));

  // The moved series lists exactly the old occurrences two days later.
  const auto before =
      CO::parse(kWeeklySeries, calendarIn("UTC"))->occurrences(utcAt(2025, 1, 1), utcAt(2026, 1, 1), calendarIn("UTC"));
  const auto after =
      CO::parse(*text, calendarIn("UTC"))->occurrences(utcAt(2025, 1, 1), utcAt(2026, 1, 1), calendarIn("UTC"));
  // (The override keeps its own start; only its identifier moves with the series.)
  ASSERT_EQ(before.size(), after.size());
  // Equal sizes, asserted just above, keep the index into after in range. In order of start the
  // override is second in both lists, between 3 and 20 June in one and between 5 and 22 June in
  // the other.
  for (std::size_t i = 0, j = 0; i < before.size(); ++i, ++j) {
    if (before[i].event->recurrenceId) continue;
    while (after[j].event->recurrenceId) ++j;
    // Days are added in the event's own zone, so wall-clock times are compared rather than blocks
    // of 24 hours.
    EXPECT_EQ(calendarIn("Europe/Berlin").addingDays(before[i].start, 2), after[j].start) << i;
  }
}

TEST(EventEditing, SingleEditsAndDetails) {
  // An unchanged time keeps the stored status; keepsRecurrence false drops the series parts.
  auto edit =
      editOf(localAt("Europe/Berlin", 2025, 6, 3, 10), localAt("Europe/Berlin", 2025, 6, 3, 11), false, std::nullopt);
  edit.repeats = CalendarStore::Repeat::never;
  // An empty list removes the stored alarms, unlike the absent list in the test above, which
  // leaves them.
  edit.alerts = std::vector<int>{};
  // Sequence 0 writes no SEQUENCE line, although the stored event had 4. The true flag is what
  // adds SCHEDULE-AGENT=CLIENT to the attendee.
  auto text = *CO::updating(kWeeklySeries, edit, 0, true, utcAt(2025, 6, 1), calendarIn("UTC"));
  std::string unfolded;
  for (const auto& line : CO::unfoldedLines(text)) unfolded += line + "\n";
  // "(moved)" is in the override's summary, so its absence shows that the whole override went, not
  // just its identifier.
  for (const char* gone : {"RRULE", "EXDATE", "RDATE", "RECURRENCE-ID", "VALARM", "SEQUENCE", "(moved)"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(unfolded.find(
                "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED;SCHEDULE-AGENT=CLIENT;CUTYPE=INDIVIDUAL:mailto:ann@x"),
            std::string::npos);

  // A single event with keepsRecurrence gets the plain rule; DURATION stays while the length does.
  const std::string single = "BEGIN:VEVENT\nUID:s\nDTSTART:20250603T080000Z\nDURATION:PT1H\nSUMMARY:x\nEND:VEVENT\n";
  edit = editOf(utcAt(2025, 6, 4, 8), utcAt(2025, 6, 4, 9), true, std::nullopt);
  text = *CO::updating(single, edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC"));
  // The new time, 08:00 to 09:00, is still one hour, so DURATION is kept and no DTEND takes its
  // place. Lines end in CRLF although the input used bare line feeds.
  EXPECT_NE(text.find("DTSTART:20250604T080000Z\r\nDURATION:PT1H\r\n"), std::string::npos);
  EXPECT_NE(text.find("RRULE:FREQ=WEEKLY"), std::string::npos);
  // Two hours no longer fit PT1H, so DTEND replaces DURATION.
  edit.end = utcAt(2025, 6, 4, 10);
  text = *CO::updating(single, edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC"));
  EXPECT_NE(text.find("DTEND:20250604T100000Z"), std::string::npos);
  // An end before the start is raised to the start: 07:00 becomes 08:00.
  edit.end = utcAt(2025, 6, 4, 7);
  text = *CO::updating(single, edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC"));
  EXPECT_NE(text.find("DTEND:20250604T080000Z"), std::string::npos);

  // To all-day: dates in the caller's zone, at least one day.
  edit.isAllDay = true;
  edit.start = utcAt(2025, 6, 4);
  // Both times fall on 4 June. DTEND is exclusive for dates, so one full day is written as 5 June.
  edit.end = utcAt(2025, 6, 4, 15);
  text = *CO::updating(single, edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC"));
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20250604\r\nDTEND;VALUE=DATE:20250605\r\n"), std::string::npos);

  // Only an override is stored, with no main event to edit: the result is empty and nothing is
  // thrown.
  EXPECT_FALSE(
      CO::updating("BEGIN:VEVENT\nUID:o\nRECURRENCE-ID:20250101T000000Z\nDTSTART:20250101T000000Z\n"
                   "END:VEVENT\n",
                   edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC")));
  EXPECT_FALSE(CO::updating("garbage", edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC")));
}

TEST(EventEditing, RefusesWhatCannotMoveExactly) {
  const std::string monthly =
      "BEGIN:VEVENT\nUID:m\nDTSTART:20250630T090000Z\nDTEND:20250630T100000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=30\n"
      "END:VEVENT\n";
  // One day after the 30th is the 31st in some months and the 1st in others, so no single
  // BYMONTHDAY fits.
  auto edit = editOf(utcAt(2025, 7, 1, 9), utcAt(2025, 7, 1, 10), true, utcAt(2025, 6, 30, 9));
  EXPECT_EQ(refusal([&] { CO::updating(monthly, edit, 0, false, utcAt(2025, 6, 1), calendarIn("UTC")); }),
            Kind::unmovableRule);
  EXPECT_EQ(CO::EditError(Kind::unmovableRule).errorDescription(),
            "Pelwyn can't move all of this repeating event exactly. Change its Repeat setting, or move it in the app "
            "it was made in.");
}

TEST(RemovingOccurrences, OneOrFromOneOn) {
  const Calendar utc = calendarIn("UTC");
  // One occurrence: an EXDATE in the stored zone right after the UID, the override for it gone.
  auto text =
      CO::removingOccurrences(kWeeklySeries, localAt("Europe/Berlin", 2025, 6, 17, 10), true, utcAt(2025, 6, 1), utc);
  ASSERT_TRUE(text);
  // Here the sequence is raised from the stored 4 to 5, where updating takes the number from its
  // caller.
  EXPECT_NE(
      text->find("UID:w\r\nSEQUENCE:5\r\nDTSTAMP:20250601T000000Z\r\nEXDATE;TZID=Europe/Berlin:20250617T100000\r\n"),
      std::string::npos);
  EXPECT_EQ(text->find("(moved)"), std::string::npos);
  EXPECT_NE(text->find("RRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20250729T080000Z"), std::string::npos);

  // From one on: UNTIL a second before, in UTC; later RDATEs and overrides go.
  text =
      CO::removingOccurrences(kWeeklySeries, localAt("Europe/Berlin", 2025, 6, 17, 10), false, utcAt(2025, 6, 1), utc);
  // 10:00 in Berlin is 08:00Z. UNTIL is inclusive, so it must lie before that moment to leave out
  // 17 June itself.
  EXPECT_NE(text->find("RRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20250617T075959Z\r\n"), std::string::npos);
  EXPECT_EQ(text->find("RDATE"), std::string::npos);
  EXPECT_EQ(text->find("(moved)"), std::string::npos);
  // Exceptions before the cut still apply to what remains; without this one 10 June would
  // reappear.
  EXPECT_NE(text->find("EXDATE;TZID=Europe/Berlin:20250610T100000"), std::string::npos);
  EXPECT_NE(text->find("TRIGGER:-PT5M"), std::string::npos);

  struct Case {
    // The event's lines after UID; each must end in a line feed, since END:VEVENT is appended
    // directly.
    const char* body;
    Instant date;
    const char* expectedRule;  // nullptr: refused; "" : no RRULE line expected
  };
  // UNTIL takes the form of DTSTART: a date gives the day before, a time without zone has no Z, a
  // UTC time has one. An UNTIL that is already earlier stays, and so does COUNT=3 from 1 June,
  // which ends on 3 June, before the cut. COUNT=10 reaches past 5 June and gives way to UNTIL, as
  // a rule may not hold both. The three refused rows combine COUNT with BYMONTH, BYSETPOS or a
  // minutely rule.
  const Case cases[] = {
      {"DTSTART;VALUE=DATE:20250601\nRRULE:FREQ=WEEKLY\n", utcAt(2025, 6, 15), "RRULE:FREQ=WEEKLY;UNTIL=20250614"},
      {"DTSTART:20250601T090000\nRRULE:FREQ=DAILY\n", utcAt(2025, 6, 5, 9), "RRULE:FREQ=DAILY;UNTIL=20250605T085959"},
      {"DTSTART:20250601T090000Z\nRRULE:FREQ=DAILY;UNTIL=20250603T090000Z\n", utcAt(2025, 6, 10, 9),
       "RRULE:FREQ=DAILY;UNTIL=20250603T090000Z"},
      {"DTSTART:20250601T090000Z\nRRULE:FREQ=DAILY;COUNT=10\n", utcAt(2025, 6, 5, 9),
       "RRULE:FREQ=DAILY;UNTIL=20250605T085959Z"},
      {"DTSTART:20250601T090000Z\nRRULE:FREQ=DAILY;COUNT=3\n", utcAt(2025, 6, 6, 9), "RRULE:FREQ=DAILY;COUNT=3"},
      {"DTSTART:20250601T090000Z\nRRULE:FREQ=YEARLY;COUNT=3;BYMONTH=6\n", utcAt(2026, 6, 1, 9), nullptr},
      {"DTSTART:20250601T090000Z\nRRULE:FREQ=MONTHLY;COUNT=3;BYSETPOS=1;BYDAY=MO\n", utcAt(2025, 8, 1, 9), nullptr},
      {"DTSTART:20250601T090000Z\nRRULE:FREQ=MINUTELY;COUNT=3\n", utcAt(2025, 8, 1, 9), nullptr},
      {"DTSTART:20250601T090000Z\nRDATE:20250602T090000Z,20250610T090000Z\n", utcAt(2025, 6, 5, 9), ""},
  };
  for (const Case& c : cases) {
    const std::string stored = "BEGIN:VEVENT\nUID:c\n" + std::string(c.body) + "END:VEVENT\n";
    std::optional<std::string> result;
    const auto refused =
        refusal([&] { result = CO::removingOccurrences(stored, c.date, false, utcAt(2025, 1, 1), utc); });
    if (!c.expectedRule) {
      EXPECT_EQ(refused, Kind::uncountableRule) << c.body;
      // Removing only one occurrence of such a series works.
      EXPECT_TRUE(CO::removingOccurrences(stored, c.date, true, utcAt(2025, 1, 1), utc)) << c.body;
      continue;
    }
    ASSERT_TRUE(result) << c.body;
    if (*c.expectedRule) {
      // The added line end makes the match run to the end of the rule, so a COUNT left behind
      // UNTIL would fail.
      EXPECT_NE(result->find(std::string(c.expectedRule) + "\r\n"), std::string::npos) << c.body << *result;
    } else {
      // Dates are dropped one by one from a shared line: 2 June stays, 10 June goes.
      EXPECT_NE(result->find("RDATE:20250602T090000Z\r\n"), std::string::npos) << *result;
      EXPECT_EQ(result->find("RRULE"), std::string::npos);
    }
    // A missing SEQUENCE counts as 0. It is raised even when the rule itself did not need to
    // change.
    EXPECT_NE(result->find("UID:c\r\nSEQUENCE:1\r\n"), std::string::npos);
  }
  // An event that doesn't repeat has no occurrence to take out, even when the date is its own
  // start.
  EXPECT_FALSE(CO::removingOccurrences("BEGIN:VEVENT\nUID:x\nDTSTART:20250101T000000Z\nEND:VEVENT\n", utcAt(2025, 1, 1),
                                       true, utcAt(2025, 1, 1), utc));
}

}  // namespace
}  // namespace quenvale
