// Whole event texts and time zone blocks.

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using CO = CalendarObject;
using namespace icaltest;

// The system zone is part of what the writers read; pin it for each test.
class SystemZone {
 public:
  // Saving happens in the initializer list, before the body replaces the default. createDefault
  // returns a copy the caller owns, while adoptDefault takes over the zone it is given, so neither
  // zone needs a delete here.
  explicit SystemZone(const char* zone) : saved_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  // Ownership of the saved zone passes back to ICU. The object must be a named local, since a
  // temporary would restore the old zone before the test body ran.
  ~SystemZone() { icu::TimeZone::adoptDefault(saved_); }

 private:
  icu::TimeZone* saved_;
};

// Splits into physical lines, so folded lines stay in pieces, unlike in eventLines. The text must
// end in CR LF, because the loop counts on find succeeding for each line.
std::vector<std::string> linesOf(const std::string& text) {
  EXPECT_TRUE(text.ends_with("\r\n"));
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    out.push_back(text.substr(start, end - start));
    // Steps over the two octets of CR LF. After the last line start equals the size, so no empty
    // line is added at the end.
    start = end + 2;
  }
  return out;
}

// Gives the first event with folds joined, from BEGIN to END inclusive; both lines must be
// present. In texts from these writers index 3 is DTSTART and index 4 is DTEND, which the tests
// below rely on. A VTIMEZONE block ahead of the event is left out.
std::vector<std::string> eventLines(const std::string& text) {
  const auto all = CO::unfoldedLines(text);
  auto begin = std::find(all.begin(), all.end(), "BEGIN:VEVENT");
  auto end = std::find(all.begin(), all.end(), "END:VEVENT");
  return std::vector<std::string>(begin, end + 1);
}

// Holds the UID, title and time stamp fixed so that tests vary just times, repetition and zone.
// The zone name must be a known one, as the lookup result is dereferenced unchecked.
std::string writeSimple(Instant start, Instant end, bool allDay, CalendarStore::Repeat repeats,
                        const char* zone = "Europe/Berlin", std::optional<std::string> rule = std::nullopt) {
  return CO::ics("u1", "Title", start, end, allDay, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, repeats, std::nullopt, {}, {}, 0, false, rule, *TimeZone::named(zone),
                 utcAt(2025, 5, 20, 10, 15));
}

TEST(EventWriter, AllDayEventWithAlarm) {
  SystemZone zone("Europe/Berlin");
  const std::string text = CO::ics(
      "uid-1", "Planning, Q3", localAt("Europe/Berlin", 2025, 6, 2), localAt("Europe/Berlin", 2025, 6, 3), true,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::vector<int>{15}, CalendarStore::Repeat::never,
      std::nullopt, {}, {}, 0, false, std::nullopt, *TimeZone::named("Europe/Berlin"), utcAt(2025, 5, 20, 10, 15));
  // Compares the whole text, so the order of lines counts too. DTEND is exclusive: 3 June closes
  // an event that covers 2 June alone. The comma is escaped in both SUMMARY and the alarm's
  // DESCRIPTION.
  EXPECT_EQ(linesOf(text),
            (std::vector<std::string>{
                "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Brennacott Works//Pelwyn//EN", "CALSCALE:GREGORIAN",
                "BEGIN:VEVENT", "UID:uid-1", "DTSTAMP:20250520T101500Z", "DTSTART;VALUE=DATE:20250602",
                "DTEND;VALUE=DATE:20250603", "SUMMARY:Planning\\, Q3", "BEGIN:VALARM", "ACTION:DISPLAY",
                "DESCRIPTION:Planning\\, Q3", "TRIGGER:-PT15M", "END:VALARM", "END:VEVENT", "END:VCALENDAR"}));
}

TEST(EventWriter, StartsEndsAndZones) {
  SystemZone zone("Europe/Berlin");
  // Berlin is two hours ahead of UTC in June, so this is 07:00 UTC, the value the plain DTSTART
  // and DTEND below carry.
  const Instant nine = localAt("Europe/Berlin", 2025, 6, 2, 9);
  // All-day ends: equal to the start covers one day; 15:00 on the second day covers two.
  EXPECT_EQ(eventLines(writeSimple(nine, nine, true, CalendarStore::Repeat::never))[4], "DTEND;VALUE=DATE:20250603");
  // 15:00 on 3 June lies inside the second day, so the exclusive end moves on to 4 June.
  EXPECT_EQ(
      eventLines(writeSimple(nine, localAt("Europe/Berlin", 2025, 6, 3, 15), true, CalendarStore::Repeat::never))[4],
      "DTEND;VALUE=DATE:20250604");
  // A timed end before the start is the start.
  auto lines =
      eventLines(writeSimple(nine, nine - std::chrono::duration<double>(60), false, CalendarStore::Repeat::never));
  EXPECT_EQ(lines[3], "DTSTART:20250602T070000Z");
  EXPECT_EQ(lines[4], "DTEND:20250602T070000Z");

  // Repeating in a named zone: a VTIMEZONE block and local times; UTC, GMT and all-day stay plain.
  std::string text =
      writeSimple(nine, nine + std::chrono::duration<double>(3600), false, CalendarStore::Repeat::weekly);
  // Searches the whole text, because eventLines would drop the zone block.
  EXPECT_NE(text.find("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"), std::string::npos);
  lines = eventLines(text);
  EXPECT_EQ(lines[3], "DTSTART;TZID=Europe/Berlin:20250602T090000");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "RRULE:FREQ=WEEKLY"), lines.end());
  // The system zone is still Berlin here, so the missing block shows that the zone passed in
  // decides, not the system's.
  for (const char* plain : {"UTC", "GMT"}) {
    EXPECT_EQ(writeSimple(nine, nine, false, CalendarStore::Repeat::daily, plain).find("VTIMEZONE"), std::string::npos);
  }
  EXPECT_EQ(writeSimple(nine, nine, true, CalendarStore::Repeat::daily).find("VTIMEZONE"), std::string::npos);
  // A rule counts as repeating and is written unchanged.
  text = writeSimple(nine, nine, false, CalendarStore::Repeat::never, "Europe/Berlin", "FREQ=MONTHLY;BYDAY=1MO");
  EXPECT_NE(text.find("VTIMEZONE"), std::string::npos);
  EXPECT_NE(text.find("\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO\r\n"), std::string::npos);
}

// A one-day all-day event on a day that a clock change makes 23 or 25 hours long ends on the
// next calendar day, whether its end is counted in hours from the start or is the next midnight.
TEST(EventWriter, AllDayEndsOnTheNextCalendarDayOverClockChanges) {
  struct Case {
    const char* name;
    const char* zone;
    int month, day;
    const char* dtend;
  };
  const Case cases[] = {
      {"Berlin, spring forward", "Europe/Berlin", 3, 30, "DTEND;VALUE=DATE:20250331"},
      {"Berlin, fall back", "Europe/Berlin", 10, 26, "DTEND;VALUE=DATE:20251027"},
      {"New York, spring forward", "America/New_York", 3, 9, "DTEND;VALUE=DATE:20250310"},
      {"Lord Howe, half an hour forward", "Australia/Lord_Howe", 10, 5, "DTEND;VALUE=DATE:20251006"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case puts the earlier zone back before the next one pins
    // its own.
    SystemZone zone(c.zone);
    const Instant start = localAt(c.zone, 2025, c.month, c.day);
    const Instant nextMidnight = calendarIn(c.zone).addingDays(start, 1).value();
    // 24 hours from midnight miss the next midnight on these days. In Berlin they reach 01:00 on
    // 31 March in spring, yet must not add a second day; in autumn they reach only 23:00 on 26
    // October and must still end on the 27th.
    for (const Instant end : {start + std::chrono::duration<double>(86400), nextMidnight}) {
      const auto lines = eventLines(writeSimple(start, end, true, CalendarStore::Repeat::never, c.zone));
      // Pads month and day to two digits, so 3 and 9 give 20250309.
      EXPECT_EQ(lines[3], "DTSTART;VALUE=DATE:2025" + std::string(c.month < 10 ? "0" : "") + std::to_string(c.month) +
                              (c.day < 10 ? "0" : "") + std::to_string(c.day))
          << c.name;
      EXPECT_EQ(lines[4], c.dtend) << c.name;
    }
  }
}

// The two optional texts passed as empty strings write no line. Five attendees give four lines,
// since the one with an empty address is dropped.
TEST(EventWriter, PeopleAlarmsAndOptionalLines) {
  SystemZone zone("UTC");
  const std::string text = CO::ics(
      "u", "Two\nlines " + std::string(80, 'x'), utcAt(2025, 1, 1, 9), utcAt(2025, 1, 1, 10), false, std::string(),
      std::string(), std::string("https://example.com/a?b=c"), 10, std::nullopt, CalendarStore::Repeat::never,
      EmailAddress(std::string("Ann"), "ann"),
      {EmailAddress(std::string("Ann"), "ann"), EmailAddress(std::string("Doe, Jane"), "jane@x"),
       EmailAddress(std::string(""), "e@x"), EmailAddress(std::nullopt, ""), EmailAddress(std::nullopt, "Bob@X")},
      {{"jane@x", "ACCEPTED"}, {"bob@x", "needs-action"}}, 3, true, std::nullopt, TimeZone::utc(), utcAt(2025, 1, 1));
  const auto lines = eventLines(text);
  // Bob@X finds its status under bob@x, so the lookup ignores case, but address and status are
  // written as given. RSVP=TRUE stands only on the two people with no recorded status. An empty
  // name still writes CN=, a missing one writes none, and the comma in "Doe, Jane" calls for
  // quotes.
  const std::vector<std::string> expected{
      "BEGIN:VEVENT",
      "UID:u",
      "DTSTAMP:20250101T000000Z",
      "DTSTART:20250101T090000Z",
      "DTEND:20250101T100000Z",
      "SUMMARY:Two\\nlines " + std::string(80, 'x'),
      "SEQUENCE:3",
      "URL:https://example.com/a?b=c",
      "ORGANIZER;CN=Ann:mailto:ann",
      "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;SCHEDULE-AGENT=CLIENT;CN=Ann:mailto:ann",
      "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;SCHEDULE-AGENT=CLIENT;CN=\"Doe, Jane\":mailto:jane@x",
      "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;SCHEDULE-AGENT=CLIENT;CN=:mailto:e@x",
      "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=needs-action;SCHEDULE-AGENT=CLIENT:mailto:Bob@X",
      "BEGIN:VALARM",
      "ACTION:DISPLAY",
      "DESCRIPTION:Two\\nlines " + std::string(80, 'x'),
      "TRIGGER:-PT10M",
      "END:VALARM",
      "END:VEVENT"};
  // SUMMARY is 99 octets long here, so it has to be folded in the text; equality after unfolding
  // shows that folding loses nothing.
  EXPECT_EQ(lines, expected);
  // Every physical line is at most 75 octets.
  for (const auto& physical : linesOf(text)) EXPECT_LE(physical.size(), 75u);

  // One alarm takes five lines, so ten lines mean two alarms: the repeated 5 is written once.
  // Index 3 is the first alarm's TRIGGER, and 15 comes ahead of 5.
  EXPECT_EQ(CO::alarmText({5, 15, 5}, "t").size(), 10u);
  EXPECT_EQ(CO::alarmText({5, 15, 5}, "t")[3], "TRIGGER:-PT15M");
  EXPECT_EQ(CO::alarmText({0}, "t")[3], "TRIGGER:-PT0M");
  // An empty alerts list writes no alarm, even with alertMinutes.
  EXPECT_EQ(CO::ics("u", "t", utcAt(2025, 1, 1), utcAt(2025, 1, 1), false, std::nullopt, std::nullopt, std::nullopt, 10,
                    std::vector<int>{}, CalendarStore::Repeat::never, std::nullopt, {}, {}, 0, false, std::nullopt,
                    TimeZone::utc(), utcAt(2025, 1, 1))
                .find("VALARM"),
            std::string::npos);
}

TEST(EventWriter, ServiceWriterForNewEvents) {
  SystemZone zone("America/New_York");
  CalendarStore::NewEvent event("Sync", localAt("America/New_York", 2025, 3, 5, 17),
                                localAt("America/New_York", 2025, 3, 5, 18), false, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, 10, std::nullopt, CalendarStore::Repeat::daily);
  event.organizer = EmailAddress(std::string("Me"), "me@x");
  // No zone is passed to this overload, so the TZID expected below comes from the pinned system
  // zone.
  std::string text = CO::ics(event, "new-uid", 0);
  EXPECT_EQ(text.find("ORGANIZER"), std::string::npos);  // no attendees, no organizer
  EXPECT_NE(text.find("DTSTART;TZID=America/New_York:20250305T170000"), std::string::npos);
  EXPECT_NE(text.find("TRIGGER:-PT10M"), std::string::npos);
  event.attendees = {EmailAddress(std::nullopt, "a@x")};
  text = CO::ics(event, "new-uid", 0);
  EXPECT_NE(text.find("ORGANIZER;CN=Me:mailto:me@x"), std::string::npos);
  // The address follows RSVP=TRUE directly: without a name there is no CN, and this writer adds no
  // SCHEDULE-AGENT.
  EXPECT_NE(text.find("ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:a@x"), std::string::npos);
  // What is written reads back with the same times.
  auto object = CO::parse(text, calendarIn("UTC"));
  ASSERT_TRUE(object);
  // Reading with a UTC calendar proves that the text carries its own zone: 17:00 in New York on 5
  // March is 22:00 UTC, and a lost TZID would give 17:00 UTC.
  EXPECT_EQ(object->components[0]->start, event.start);
  EXPECT_EQ(object->components[0]->end, event.end);
}

TEST(TimeZoneBlocks, RulesListsAndFixedZones) {
  // A zone without changes still needs one STANDARD part, with the same offset before and after.
  EXPECT_EQ(CO::timeZoneText(*TimeZone::named("Asia/Tokyo"), utcAt(2025, 6, 1), 50),
            (std::vector<std::string>{"BEGIN:VTIMEZONE", "TZID:Asia/Tokyo", "BEGIN:STANDARD", "DTSTART:19700101T000000",
                                      "TZOFFSETFROM:+0900", "TZOFFSETTO:+0900", "END:STANDARD", "END:VTIMEZONE"}));
  // Each DTSTART is the latest such change before the given instant, in local time by the offset
  // in force until then. 03:00 at +0200 and 02:00 at +0100 are both 01:00 UTC.
  EXPECT_EQ(CO::timeZoneText(*TimeZone::named("Europe/Berlin"), localAt("Europe/Berlin", 2025, 6, 2, 9), 50),
            (std::vector<std::string>{"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "BEGIN:STANDARD",
                                      "DTSTART:20241027T030000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
                                      "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "END:STANDARD", "BEGIN:DAYLIGHT",
                                      "DTSTART:20250330T020000", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
                                      "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200", "END:DAYLIGHT", "END:VTIMEZONE"}));
  const auto york = CO::timeZoneText(*TimeZone::named("America/New_York"), utcAt(2025, 6, 1), 50);
  // New York's Sundays are counted from the start of the month, unlike Berlin's last Sunday, so
  // both ways of counting are covered.
  EXPECT_NE(std::find(york.begin(), york.end(), "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"), york.end());
  EXPECT_NE(std::find(york.begin(), york.end(), "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"), york.end());
  // Istanbul around its 2016 change: no single yearly rule, so dates or a single change.
  const auto istanbul = CO::timeZoneText(*TimeZone::named("Europe/Istanbul"), utcAt(2015, 6, 1), 3);
  // Checks only that the block is closed, leaving open which form the changes take.
  EXPECT_EQ(istanbul.back(), "END:VTIMEZONE");
  EXPECT_EQ(CO::offsetText(19800), "+0530");
  // Hours and minutes come from the size of the offset, with the sign put in front: 12600 seconds
  // are 3 hours 30 minutes. Rounding the negative value down would give 4 hours instead.
  EXPECT_EQ(CO::offsetText(-12600), "-0330");
  EXPECT_EQ(CO::offsetText(0), "+0000");
  EXPECT_EQ(CO::offsetText(-18000), "-0500");
}

}  // namespace
}  // namespace quenvale
