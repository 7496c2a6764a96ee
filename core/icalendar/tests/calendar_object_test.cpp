// Reading calendar objects.

#include <gtest/gtest.h>

#include <cstdio>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/tests/test_support.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {
namespace {

using CO = CalendarObject;
using namespace icaltest;

// Feeds small iCalendar texts to CalendarObject::parse and compares the components that come out,
// from plain fields to zones, ends and repetition. The helper only() parses a text that should
// hold one event and returns a copy of it, or an empty component when there is none, so that a
// test can go on. event() wraps property lines in a calendar, and its body must end with a line
// end. Two tests measure work instead of results, through a per-thread counter of walked rule
// instances, and use zone names that are new on each run.
CO::Component only(std::string_view ics, const Calendar& calendar = calendarIn("UTC")) {
  auto object = CO::parse(ics, calendar);
  EXPECT_TRUE(object);
  if (!object || object->components.empty()) return {};
  EXPECT_EQ(object->components.size(), 1u);
  return *object->components.front();
}

std::string event(std::string_view body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + std::string(body) + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One event carries many irregular values at once, which shows that a bad one does not spoil its
// neighbours: an empty LOCATION counts as absent, SEQUENCE:abc reads as 0, the second RRULE is
// ignored, and the unreadable EXDATE is dropped from between two good ones.
TEST(CalendarObjectParse, ReadsAWholeEvent) {
  const auto c = only(
      event("UID:abc\\,1\r\nDTSTART;TZID=Europe/Paris:20240101T093000\r\nDTEND;TZID=Europe/Paris:20240101T103000\r\n"
            "SUMMARY:Team\\, weekly\r\nLOCATION:\r\nDESCRIPTION:Line 1\\nLine 2\r\nURL:https://example.com/x\r\n"
            "ORGANIZER;CN=\"Boss, The\":mailto:boss@example.com\r\n"
            "ATTENDEE;PARTSTAT=accepted:mailto:Ann@Example.com\r\nATTENDEE;CN=Ann again:MAILTO:ann@example.com\r\n"
            "ATTENDEE:mailto:bob@example.com\r\nSEQUENCE:abc\r\nRRULE:FREQ=weekly;INTERVAL=2;;BYDAY=MO;=X;Y=\r\n"
            "RRULE:FREQ=DAILY\r\nEXDATE;TZID=Europe/Paris:20240108T093000,bad,20240115T093000\r\n"
            "RDATE;VALUE=PERIOD:20240110T090000Z/20240110T100000Z,20240111T090000Z/PT30M\r\n"
            "RDATE:20240301T090000Z\r\nSTATUS:cancelled\r\n"));
  // The UID is an identifier and keeps its backslash, whereas the same escape in SUMMARY is
  // resolved.
  EXPECT_EQ(c.uid, "abc\\,1");
  EXPECT_EQ(c.summary, "Team, weekly");
  // Paris is one hour ahead of UTC in January, so 09:30 there is 08:30 here.
  EXPECT_EQ(c.start, utcAt(2024, 1, 1, 8, 30));
  EXPECT_EQ(c.end, utcAt(2024, 1, 1, 9, 30));
  EXPECT_FALSE(c.isAllDay);
  EXPECT_EQ(c.location, std::nullopt);
  EXPECT_EQ(c.notes, "Line 1\nLine 2");
  EXPECT_EQ(c.url, "https://example.com/x");
  EXPECT_EQ(c.organizer, "Boss, The");
  EXPECT_EQ(c.organizerEmail, "boss@example.com");
  // Ann is listed twice in different case. Names and addresses keep one entry per line, the
  // address standing in for a missing CN, but the status map is keyed by the lowercase address and
  // holds her once. Her ACCEPTED stays although the second line names no status; Bob, with none at
  // all, gets NEEDS-ACTION.
  EXPECT_EQ(c.attendees, (std::vector<std::string>{"Ann@Example.com", "Ann again", "bob@example.com"}));
  EXPECT_EQ(c.attendeeEmails, (std::vector<std::string>{"Ann@Example.com", "ann@example.com", "bob@example.com"}));
  EXPECT_EQ(c.attendeeStatuses,
            (std::map<std::string, std::string>{{"ann@example.com", "ACCEPTED"}, {"bob@example.com", "NEEDS-ACTION"}}));
  EXPECT_EQ(c.sequence, 0);
  // Pieces without a key or a value (the empty one, =X and Y=) are dropped, and values keep their
  // case.
  EXPECT_EQ(c.rrule, (std::map<std::string, std::string>{{"FREQ", "weekly"}, {"INTERVAL", "2"}, {"BYDAY", "MO"}}));
  EXPECT_EQ(c.exdates, (std::set<Instant>{utcAt(2024, 1, 8, 8, 30), utcAt(2024, 1, 15, 8, 30)}));
  EXPECT_EQ(c.rdates, (std::set<Instant>{utcAt(2024, 1, 10, 9), utcAt(2024, 1, 11, 9), utcAt(2024, 3, 1, 9)}));
  // A period gives its length by an end or by a duration, here in seconds: 09:00 to 10:00 is 3600
  // and PT30M is 1800. The plain RDATE has no entry, so it has no length of its own.
  EXPECT_EQ(c.rdateLengths, (std::map<Instant, double>{{utcAt(2024, 1, 10, 9), 3600}, {utcAt(2024, 1, 11, 9), 1800}}));
  EXPECT_EQ(c.timeZone->identifier(), "Europe/Paris");
  EXPECT_EQ(c.wallTime, (CO::WallTime{9, 30, 0}));
  EXPECT_TRUE(c.isCancelled);
  EXPECT_EQ(c.recurrenceId, std::nullopt);
}

TEST(CalendarObjectParse, StructureOfTheText) {
  // A bare VEVENT; lower-case names; a VALARM whose lines are not the event's; nested VEVENT.
  const auto c = only(
      "begin:vevent\nuid:1\ndtstart:20240101T090000Z\nBEGIN:VALARM\nDESCRIPTION:alarm\nTRIGGER:-PT5M\n"
      "END:VALARM\nBEGIN:VEVENT\nSUMMARY:inner\nEND:VEVENT\ndescription:own\nend:vevent\n");
  EXPECT_EQ(c.notes, "own");
  // SUMMARY stands only in the nested VEVENT, so the outer event's stays empty.
  EXPECT_EQ(c.summary, "");

  // Two VCALENDARs give the events of both in text order; a VTIMEZONE is skipped; an event
  // without a start and one never closed are dropped.
  const std::string two =
      "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Custom\nBEGIN:STANDARD\nDTSTART:19700101T000000\nEND:STANDARD\n"
      "END:VTIMEZONE\nBEGIN:VEVENT\nUID:a\nDTSTART;TZID=W. Europe Standard Time:20240101T090000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:nostart\nEND:VEVENT\nEND:VCALENDAR\n"
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:b\nDTSTART:20240102\nEND:VEVENT\nBEGIN:VEVENT\nUID:open\n"
      "DTSTART:20240103\n";
  auto object = CO::parse(two, calendarIn("UTC"));
  ASSERT_TRUE(object);
  ASSERT_EQ(object->components.size(), 2u);
  EXPECT_EQ(object->components[0]->uid, "a");
  // The Windows zone name is translated to a zone one hour ahead of UTC in January.
  EXPECT_EQ(object->components[0]->start, utcAt(2024, 1, 1, 8));
  EXPECT_EQ(object->components[1]->uid, "b");

  // Without a usable event parse gives no object at all, not one without components.
  EXPECT_FALSE(CO::parse("BEGIN:VEVENT\nUID:open\nDTSTART:20240103\n", calendarIn("UTC")));
  EXPECT_FALSE(CO::parse("BEGIN:VCALENDAR\nEND:VCALENDAR\n", calendarIn("UTC")));
  EXPECT_FALSE(CO::parse("", calendarIn("UTC")));
}

TEST(CalendarObjectParse, EndsAndAllDayForms) {
  // Midnight in Berlin is 23:00 UTC in winter and 22:00 in summer, which gives the uneven bounds
  // of the 31 March case.
  const Calendar berlin = calendarIn("Europe/Berlin");
  struct Case {
    const char* body;
    Instant start;
    Instant end;
    bool allDay;
  };
  // An end before the start, or a negative duration, collapses to zero length, while an unreadable
  // DTEND gives way to DURATION.
  const Case cases[] = {
      // No DTEND and no DURATION: zero length, or one calendar day (23 hours over the change).
      {"DTSTART:20240101T090000Z\n", utcAt(2024, 1, 1, 9), utcAt(2024, 1, 1, 9), false},
      {"DTSTART;VALUE=DATE:20240331\n", utcAt(2024, 3, 30, 23), utcAt(2024, 3, 31, 22), true},
      {"DTSTART:20240101T090000Z\nDTEND:20231231T090000Z\n", utcAt(2024, 1, 1, 9), utcAt(2024, 1, 1, 9), false},
      {"DTSTART:20240101T090000Z\nDTEND:garbage\nDURATION:PT1H\n", utcAt(2024, 1, 1, 9), utcAt(2024, 1, 1, 10), false},
      {"DTSTART:20240101T090000Z\nDURATION:-PT1H\n", utcAt(2024, 1, 1, 9), utcAt(2024, 1, 1, 9), false},
      // VALUE=DATE with a date-time value: all-day at that time of day.
      {"DTSTART;VALUE=DATE:20240101T090000Z\n", utcAt(2024, 1, 1, 9), utcAt(2024, 1, 2, 9), true},
      {"DTSTART:20240101\n", utcAt(2023, 12, 31, 23), utcAt(2024, 1, 1, 23), true},
  };
  for (const Case& c : cases) {
    const auto read = only("BEGIN:VEVENT\nUID:x\n" + std::string(c.body) + "END:VEVENT\n", berlin);
    EXPECT_EQ(read.start, c.start) << c.body;
    EXPECT_EQ(read.end, c.end) << c.body;
    EXPECT_EQ(read.isAllDay, c.allDay) << c.body;
    if (c.allDay) {
      EXPECT_EQ(read.timeZone, std::nullopt);
      EXPECT_EQ(read.wallTime, std::nullopt);
    }
  }
}

TEST(CalendarObjectParse, ZonesAndWallTimes) {
  const Calendar tokyo = calendarIn("Asia/Tokyo");
  // An unknown TZID leaves neither zone nor wall time, yet the instant is still read in the
  // calendar's zone: 09:30 in Tokyo, nine hours ahead, is 00:30 UTC.
  auto c = only("BEGIN:VEVENT\nDTSTART;TZID=Nowhere:20240101T093000\nEND:VEVENT\n", tokyo);
  EXPECT_EQ(c.timeZone, std::nullopt);
  EXPECT_EQ(c.wallTime, std::nullopt);
  EXPECT_EQ(c.start, utcAt(2024, 1, 1, 0, 30));
  EXPECT_EQ(c.uid.size(), 36u);  // a generated UUID

  c = only("BEGIN:VEVENT\nDTSTART:20240101T093000Z\nEND:VEVENT\n", tokyo);
  EXPECT_EQ(c.timeZone->identifier(), "UTC");
  EXPECT_EQ(c.wallTime, (CO::WallTime{9, 30, 0}));

  // A value with neither TZID nor Z floats: it has a wall time but no zone, and the calendar's
  // zone fixes its instant.
  c = only("BEGIN:VEVENT\nDTSTART:20240101T093000\nRECURRENCE-ID;TZID=Asia/Tokyo:20231231T093000\nEND:VEVENT\n", tokyo);
  EXPECT_EQ(c.timeZone, std::nullopt);
  EXPECT_EQ(c.wallTime, (CO::WallTime{9, 30, 0}));
  EXPECT_EQ(c.recurrenceId, utcAt(2023, 12, 31, 0, 30));
}

TEST(CalendarObjectParse, ZonesKnownOnlyFromTheirBlock) {
  const std::string block =
      "BEGIN:VTIMEZONE\nTZID:Customized Time Zone\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\n"
      "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
      "DTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
      "END:DAYLIGHT\nEND:VTIMEZONE\n";
  const std::string event =
      "BEGIN:VEVENT\nUID:c\nDTSTART;TZID=Customized Time Zone:20250701T090000\nRRULE:FREQ=DAILY\nEND:VEVENT\n";
  // The block gives the zone, wherever it stands in the text, and the daylight-saving rules apply.
  for (const std::string& text : {block + event, event + block}) {
    // With New York as the calendar's zone, a block left unused would show as 13:00 UTC.
    const auto c = only(text, calendarIn("America/New_York"));
    // In July the block's daylight offset of +0200 turns 09:00 into 07:00 UTC. The December
    // occurrence below falls under +0100 and lands on 08:00, so the wall time holds across the
    // change.
    EXPECT_EQ(c.start, utcAt(2025, 7, 1, 7));
    ASSERT_TRUE(c.timeZone);
    EXPECT_EQ(c.timeZone->identifier(), "Customized Time Zone");
    const auto style = CO::startStyle(text, calendarIn("America/New_York"));
    EXPECT_EQ(style->first.kind, CO::DateStyle::Kind::zone("Customized Time Zone"));
    const auto december =
        CO::parse(text, calendarIn("UTC"))->occurrences(utcAt(2025, 12, 1), utcAt(2025, 12, 2), calendarIn("UTC"));
    ASSERT_EQ(december.size(), 1u);
    EXPECT_EQ(december[0].start, utcAt(2025, 12, 1, 8));
  }
  // Without the block, or with a block that does not read, the calendar's zone is used.
  EXPECT_EQ(only(event, calendarIn("America/New_York")).start, utcAt(2025, 7, 1, 13));
  EXPECT_EQ(
      only("BEGIN:VTIMEZONE\nTZID:Customized Time Zone\nX:y\nEND:VTIMEZONE\n" + event, calendarIn("America/New_York"))
          .start,
      utcAt(2025, 7, 1, 13));
  // A block never overrides a zone the database knows.
  EXPECT_EQ(only("BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0500\n"
                 "TZOFFSETTO:+0500\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:b\n"
                 "DTSTART;TZID=Europe/Berlin:20250701T090000\nEND:VEVENT\n")
                .start,
            utcAt(2025, 7, 1, 7));
}

// Thirty-two custom zones whose changes repeat daily (a 10 KB text) once cost 7 million rule
// starts to read, of which all but 4000 per zone were then dropped.
TEST(CalendarObjectParse, ZoneBlocksStopAtTheirChangeCapWhileExpanding) {
  // The static counter makes the zone names new each time the test repeats in one process, so that
  // a cached block cannot hide the work.
  static int run = 0;
  const std::string prefix = "Daily zone " + std::to_string(++run) + "-";
  std::string text = "BEGIN:VCALENDAR\n";
  for (int i = 0; i < 32; ++i) {
    text += "BEGIN:VTIMEZONE\nTZID:" + prefix + std::to_string(i) +
            "\nBEGIN:STANDARD\nDTSTART:16010101T000000\nRRULE:FREQ=YEARLY;BYDAY=SU,MO,TU,WE,TH,FR,SA\n"
            "TZOFFSETFROM:+0100\nTZOFFSETTO:+0000\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:16010101T120000\n"
            "RRULE:FREQ=YEARLY;BYDAY=SU,MO,TU,WE,TH,FR,SA\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0100\nEND:DAYLIGHT\n"
            "END:VTIMEZONE\n";
  }
  text += "BEGIN:VEVENT\nUID:z\nDTSTART;TZID=" + prefix + "0:20250601T090000\nEND:VEVENT\nEND:VCALENDAR\n";
  // The counter keeps growing over the whole thread, so only the difference belongs to this parse.
  const std::int64_t before = CO::instancesWalkedOnThisThread();
  const auto object = CO::parse(text, calendarIn("UTC"));
  ASSERT_TRUE(object);
  // The 366 on top of the limit leaves each zone room for one leap year of daily starts.
  EXPECT_LE(CO::instancesWalkedOnThisThread() - before,
            32 * static_cast<std::int64_t>(ical::zoneBlockChangeLimit + 366));
  EXPECT_EQ(object->components[0]->timeZone->identifier(), prefix + "0");
}

// A full cache of zones read from blocks makes room for a new block by dropping the one used
// longest ago, not every block: a listing over more blocks than it holds once read them all
// again.
TEST(CalendarObjectParse, ZoneBlockCacheDropsOneBlockAtATime) {
  static int run = 0;
  const std::string prefix = "Cached zone " + std::to_string(++run) + "-";
  // Returns how many rule instances the parse walked: more than 0 means the block was read, 0 that
  // it came from the cache.
  auto walkedParsing = [&](std::size_t i) {
    const std::string tzid = prefix + std::to_string(i);
    const std::int64_t before = CO::instancesWalkedOnThisThread();
    EXPECT_TRUE(CO::parse("BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:" + tzid +
                              "\nBEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
                              "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
                              "BEGIN:VEVENT\nUID:e\nDTSTART;TZID=" +
                              tzid + ":20250601T090000\nEND:VEVENT\nEND:VCALENDAR\n",
                          calendarIn("UTC")));
    return CO::instancesWalkedOnThisThread() - before;
  };
  const std::size_t capacity = ical::zoneBlockCacheCapacity;
  // Each first reading must cost something, or the zeros below would prove nothing.
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_GT(walkedParsing(i), 0) << i;
  EXPECT_EQ(walkedParsing(0), 0);         // kept, and now the most recently used
  EXPECT_GT(walkedParsing(capacity), 0);  // one more: block 1, used longest ago, makes room
  EXPECT_EQ(walkedParsing(0), 0);
  EXPECT_EQ(walkedParsing(2), 0);
  EXPECT_EQ(walkedParsing(capacity - 1), 0);
  // Block 1 comes last because reading it again puts it back into a full cache, which pushes out
  // another block.
  EXPECT_GT(walkedParsing(1), 0);
}

TEST(CalendarObjectParse, LargeTextsByCountAndSize) {
  // 20,000 exception dates on one line, 10,000 attendees and a 512 KB description read in full.
  std::string exdates = "EXDATE:";
  // The dates run daily from 2 January 2025, one day after DTSTART, so the first occurrence is not
  // among the exceptions.
  for (int day = 0; day < 20000; ++day) {
    const LocalDateTime f = civilFromDays(daysFromCivil(2025, 1, 2) + day);
    char text[32];
    // The comma goes before every date but the first, so the list has no empty value.
    std::snprintf(text, sizeof text, "%s%04lld%02d%02dT090000Z", day ? "," : "", static_cast<long long>(f.year),
                  f.month, f.day);
    exdates += text;
  }
  std::string attendees;
  for (int i = 0; i < 10000; ++i) attendees += "ATTENDEE:mailto:p" + std::to_string(i) + "@example.com\n";
  const std::string description(512 * 1024, 'd');
  // Folding cuts the long lines into pieces that parse has to join again, so the sizes checked
  // below also cover the unfolding.
  const auto c = only("BEGIN:VEVENT\nUID:big\nDTSTART:20250101T090000Z\nRRULE:FREQ=DAILY\n" + CO::foldLines(exdates) +
                      "\r\n" + attendees + CO::foldLines("DESCRIPTION:" + description) + "\r\nEND:VEVENT\n");
  EXPECT_EQ(c.exdates.size(), 20000u);
  EXPECT_EQ(c.attendeeEmails.size(), 10000u);
  EXPECT_EQ(c.notes->size(), description.size());
  // Only DTSTART survives the exception dates within the window.
  CO object;
  object.components.push_back(std::make_shared<const CO::Component>(c));
  EXPECT_EQ(object.occurrences(utcAt(2025, 1, 1), utcAt(2026, 1, 1), calendarIn("UTC")).size(), 1u);
}

TEST(CalendarObjectParse, AbsurdDurationsStayNumbers) {
  // A DURATION of 10^299 seconds reads; writing the end it gives neither overflows nor fails.
  const std::string text =
      "BEGIN:VEVENT\nUID:d\nDTSTART:20250101T090000Z\nDURATION:PT1" + std::string(299, '0') + "S\nEND:VEVENT\n";
  const auto c = only(text);
  EXPECT_GT(secondsOf(c.end), 1e298);
  const auto invitation = Invitation::parse(text, calendarIn("UTC"));
  ASSERT_TRUE(invitation);
  // Only the presence of a DTEND line is checked, not its value.
  EXPECT_NE(invitation->reply(Invitation::Response::accepted, EmailAddress(std::nullopt, "me@x"), utcAt(2025, 1, 1))
                .find("DTEND:"),
            std::string::npos);
}

// A rule is simple only if it comes down to a bare frequency: INTERVAL=1 and WKST=SU change
// nothing here and are accepted, while INTERVAL=01 is not, although it is the same number.
TEST(CalendarObjectParse, SimpleRepeat) {
  auto repeatOf = [](const char* rule) {
    return only("BEGIN:VEVENT\nDTSTART:20240101T090000Z\nRRULE:" + std::string(rule) + "\nEND:VEVENT\n").simpleRepeat();
  };
  EXPECT_EQ(repeatOf("FREQ=WEEKLY;INTERVAL=1;WKST=SU"), CalendarStore::Repeat::weekly);
  EXPECT_EQ(repeatOf("FREQ=daily"), CalendarStore::Repeat::daily);
  EXPECT_EQ(repeatOf("FREQ=WEEKLY;INTERVAL=01"), std::nullopt);
  EXPECT_EQ(repeatOf("FREQ=WEEKLY;BYDAY=MO"), std::nullopt);
  EXPECT_EQ(repeatOf("FREQ=HOURLY"), std::nullopt);
  EXPECT_EQ(repeatOf(";;"), std::nullopt);
}

}  // namespace
}  // namespace quenvale
