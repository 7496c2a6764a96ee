// The conversions between web events and iCalendar text, and between new events and web bodies.

#include <gtest/gtest.h>

#include "core/calendar_web/google_calendar_client.hpp"
#include "core/calendar_web/microsoft_calendar_client.hpp"
#include "core/icalendar/calendar_object.hpp"

namespace quenvale {
namespace {

using nlohmann::json;

// Dereferences the lookup without a check, so a name has to be one the time-zone database knows.
Calendar zone(const char* name) { return Calendar{*TimeZone::named(name), 2}; }

Instant local(const Calendar& calendar, int y, int m, int d, int h = 0, int min = 0) {
  return *calendar.date({y, m, d, h, min, 0});
}

// Finds the first line of a property, with or without parameters: "DTSTART" matches both
// "DTSTART:…" and "DTSTART;VALUE=DATE:…". The ":" or ";" must follow at once, so a longer name
// with the same beginning does not match. No match gives an empty string.
std::string line(const std::string& ics, const std::string& name) {
  for (const auto& l : CalendarObject::unfoldedLines(ics)) {
    if (l.starts_with(name + ":") || l.starts_with(name + ";")) return l;
  }
  return {};
}

// The content lines unfolded, one a line.
std::string unfolded(const std::string& ics) {
  // Long content lines are folded in the raw text, and a search for a whole line could miss one
  // broken in two. The plain "\n" also lets one search span two neighboring lines.
  std::string out;
  for (const auto& l : CalendarObject::unfoldedLines(ics)) out += l + "\n";
  return out;
}

// Ends in a slash because the expected hrefs below append "events/…" to it. The "@" of the
// calendar id is already escaped.
const std::string googleCalendar = "https://calendar.example.test/calendar/v3/calendars/me%40example.test/";

// The fixed stamp keeps the text independent of the clock.
std::optional<CalDAVObject> google(const json& event, const Calendar& calendar) {
  return GoogleCalendarClient::eventObject(event, googleCalendar, calendar, instantFromSeconds(0));
}

// The session is null, so this client serves for conversions alone; a test that sends a request
// needs a real one.
MicrosoftCalendarClient graphClient(const Calendar& calendar) {
  MicrosoftCalendarClient::Options options;
  options.base = "https://calendar.example.test/v1.0/";
  options.calendar = calendar;
  return MicrosoftCalendarClient("token", nullptr, options);
}

// All-day ends are whole calendar days, also across a 25-hour day (daylight-saving time ends in
// Berlin on 26 October 2025) and a day whose midnight does not exist (Santiago, 7 September 2025).
TEST(WebCalendarAllDay, EndsStayOnDayBoundariesAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    const char* start;
    const char* end;
    const char* dtstart;
    const char* dtend;
  };
  // Equal start and end still make a whole day: 1 May to 1 May ends on the 2nd. For 26 October, 24
  // hours added to midnight would reach just 23:00 of the same day, so the end has to be found by
  // calendar day. 30 March is the opposite case, a day of 23 hours.
  const Case cases[] = {
      {"Europe/Berlin", "2025-05-01", "2025-05-02", "DTSTART;VALUE=DATE:20250501", "DTEND;VALUE=DATE:20250502"},
      {"Europe/Berlin", "2025-05-01", "2025-05-01", "DTSTART;VALUE=DATE:20250501", "DTEND;VALUE=DATE:20250502"},
      {"Europe/Berlin", "2025-10-26", "2025-10-26", "DTSTART;VALUE=DATE:20251026", "DTEND;VALUE=DATE:20251027"},
      {"Europe/Berlin", "2025-10-26", "2025-10-27", "DTSTART;VALUE=DATE:20251026", "DTEND;VALUE=DATE:20251027"},
      {"Europe/Berlin", "2025-03-30", "2025-03-31", "DTSTART;VALUE=DATE:20250330", "DTEND;VALUE=DATE:20250331"},
      {"America/Santiago", "2025-09-06", "2025-09-07", "DTSTART;VALUE=DATE:20250906", "DTEND;VALUE=DATE:20250907"},
      {"America/Santiago", "2025-09-07", "2025-09-08", "DTSTART;VALUE=DATE:20250907", "DTEND;VALUE=DATE:20250908"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.start + " " + c.end);
    const Calendar calendar = zone(c.zone);
    const auto g = google({{"id", "e1"}, {"start", {{"date", c.start}}}, {"end", {{"date", c.end}}}}, calendar);
    // ASSERT ends the test here; with EXPECT the next line would dereference an empty optional.
    ASSERT_TRUE(g);
    EXPECT_EQ(line(g->ics, "DTSTART"), c.dtstart);
    EXPECT_EQ(line(g->ics, "DTEND"), c.dtend);
    // The times name UTC while the calendar is in Berlin or Santiago. The dates must come through
    // unchanged all the same, which shows that the zone plays no part in all-day events.
    const auto m = graphClient(calendar).eventObject(
        {{"id", "e1"},
         {"isAllDay", true},
         {"start", {{"dateTime", std::string(c.start) + "T00:00:00.0000000"}, {"timeZone", "UTC"}}},
         {"end", {{"dateTime", std::string(c.end) + "T00:00:00.0000000"}, {"timeZone", "UTC"}}}},
        instantFromSeconds(0));
    ASSERT_TRUE(m);
    EXPECT_EQ(line(m->ics, "DTSTART"), c.dtstart);
    EXPECT_EQ(line(m->ics, "DTEND"), c.dtend);
  }

  // Writing: a day that lasts 25 hours ends at the next midnight, not at 23:00 of the same day.
  const Calendar berlin = zone("Europe/Berlin");
  CalendarStore::NewEvent day;
  day.isAllDay = true;
  day.start = local(berlin, 2025, 10, 26);
  // The end lies within the day, as 23:59, and the exclusive end has to move on to the 27th.
  day.end = local(berlin, 2025, 10, 26, 23, 59);
  EXPECT_EQ(GoogleCalendarClient::eventBody(day, berlin, false)["end"]["date"], "2025-10-27");
  EXPECT_EQ(MicrosoftCalendarClient::eventBody(day, berlin, false)["end"]["dateTime"], "2025-10-27T00:00:00");
  day.end = local(berlin, 2025, 10, 28, 23, 59);  // three whole days
  EXPECT_EQ(GoogleCalendarClient::eventBody(day, berlin, false)["end"]["date"], "2025-10-29");
  EXPECT_EQ(MicrosoftCalendarClient::eventBody(day, berlin, false)["end"]["dateTime"], "2025-10-29T00:00:00");
  // An end that is already a midnight stays where it is: 1 May to 00:00 on 4 May covers three days
  // and is written as the 4th, not the 5th.
  day.end = local(berlin, 2025, 5, 4);
  day.start = local(berlin, 2025, 5, 1);
  EXPECT_EQ(GoogleCalendarClient::eventBody(day, berlin, false)["end"]["date"], "2025-05-04");
  EXPECT_EQ(MicrosoftCalendarClient::eventBody(day, berlin, false)["end"]["dateTime"], "2025-05-04T00:00:00");
}

TEST(WebCalendarTimes, GoogleAndGraphTimesAndZones) {
  const Calendar berlin = zone("Europe/Berlin");
  struct Case {
    json when;
    const char* dtstart;  // empty: rejected
  };
  // An offset of +02:00 turns 10:00 into 08:00 UTC, and a fraction of a second is dropped. The
  // third row pairs a malformed "dateTime" with a good "date" and expects rejection, so there is
  // no falling back from one to the other. The last row is a day that does not exist.
  const Case googleCases[] = {
      {{{"dateTime", "2025-05-01T10:00:00+02:00"}}, "DTSTART:20250501T080000Z"},
      {{{"dateTime", "2025-05-01T10:00:00.250Z"}}, "DTSTART:20250501T100000Z"},
      {{{"dateTime", "2025-05-01 10:00"}, {"date", "2025-05-01"}}, ""},
      {{{"date", "2025-02-30"}}, ""},
  };
  for (const auto& c : googleCases) {
    SCOPED_TRACE(c.when.dump());
    // The same value serves as start and end, so each row needs one time and a bad one spoils the
    // event at both places.
    const auto object = google({{"id", "t"}, {"start", c.when}, {"end", c.when}}, berlin);
    // A rejected event is compared as an empty string, which is how the table marks rejection.
    EXPECT_EQ(object ? line(object->ics, "DTSTART") : "", c.dtstart);
  }
  // The rows cover a plain UTC time, a Windows zone name in summer (10:00 at +2 gives 08:00 UTC)
  // and one in winter (10:00 at -8 gives 18:00 UTC). An unknown zone is read as UTC. "July first"
  // is too short to hold a date and time and is rejected.
  const Case graphCases[] = {
      {{{"dateTime", "2025-03-01T10:00:00.0000000"}, {"timeZone", "UTC"}}, "DTSTART:20250301T100000Z"},
      {{{"dateTime", "2025-07-01T10:00:00.0000000"}, {"timeZone", "W. Europe Standard Time"}},
       "DTSTART:20250701T080000Z"},
      {{{"dateTime", "2025-01-15T10:00:00"}, {"timeZone", "Pacific Standard Time"}}, "DTSTART:20250115T180000Z"},
      {{{"dateTime", "2025-07-01T10:00:00"}, {"timeZone", "Nowhere Standard Time"}}, "DTSTART:20250701T100000Z"},
      {{{"dateTime", "July first"}}, ""},
  };
  for (const auto& c : graphCases) {
    SCOPED_TRACE(c.when.dump());
    const auto object =
        graphClient(berlin).eventObject({{"id", "t"}, {"start", c.when}, {"end", c.when}}, instantFromSeconds(0));
    EXPECT_EQ(object ? line(object->ics, "DTSTART") : "", c.dtstart);
  }
  // An end before the start is the start.
  const auto backwards = google(
      {{"id", "b"}, {"start", {{"dateTime", "2025-05-01T10:00:00Z"}}}, {"end", {{"dateTime", "2025-05-01T09:00:00Z"}}}},
      berlin);
  ASSERT_TRUE(backwards);
  // The end was given as 09:00, an hour before the start, and comes out as 10:00.
  EXPECT_EQ(line(backwards->ics, "DTEND"), "DTEND:20250501T100000Z");
}

TEST(WebCalendarText, PeopleEscapingAndSeriesMarker) {
  const Calendar berlin = zone("Europe/Berlin");
  const json when = {{"dateTime", "2025-05-01T10:00:00Z"}};
  const auto object = google({{"id", "occ_20250501"},
                              {"etag", "\"33\""},
                              {"summary", "a,b;c\\d"},
                              {"description", "one\ntwo"},
                              {"start", when},
                              {"end", when},
                              {"recurringEventId", "master1"},
                              {"organizer", {{"email", "boss@example.test"}, {"displayName", "Boss"}}},
                              {"attendees",
                               {{{"email", "Ann@example.test"}, {"responseStatus", "accepted"}},
                                {{"email", "ann@example.test"}},
                                {{"email", "lee@example.test"}, {"displayName", "Lee, Sam"}}}}},
                             berlin);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->href, googleCalendar + "events/occ_20250501");
  // The quotation marks belong to the tag and have to survive, since it is sent back as it was
  // received.
  EXPECT_EQ(object->etag, "\"33\"");
  // Comma, semicolon and backslash each gain a backslash. In the C++ literal each of those is
  // doubled again, so the text itself reads a\,b\;c\\d.
  EXPECT_EQ(line(object->ics, "SUMMARY"), "SUMMARY:a\\,b\\;c\\\\d");
  EXPECT_EQ(line(object->ics, "DESCRIPTION"), "DESCRIPTION:one\\ntwo");
  EXPECT_EQ(line(object->ics, "UID"), "UID:occ_20250501");
  const std::string lines = unfolded(object->ics);
  // The two addresses differ in case alone and just the first has an answer. Both lines are
  // expected, both as ACCEPTED, so the answer is looked up without regard to case while neither
  // spelling is dropped.
  EXPECT_NE(lines.find("ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:Ann@example.test\n"
                       "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:ann@example.test\n"),
            std::string::npos);
  // Without an answer the attendee is asked for one with RSVP. The name needs its quotation marks
  // because a bare comma would separate two parameter values.
  EXPECT_NE(lines.find("PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=\"Lee, Sam\":mailto:lee@example.test"), std::string::npos);
  // Searches the raw text on purpose: the marker is about 100 characters long and is expected in
  // one piece, unfolded, as the last line of the event.
  EXPECT_NE(object->ics.find("X-PELWYN-SERIES:" + googleCalendar + "events/master1\r\nEND:VEVENT"), std::string::npos);
  // Reads the marker back with the function the rest of the program can use, so writer and reader
  // are checked against each other.
  EXPECT_EQ(CalendarObject::seriesMarker(object->ics), googleCalendar + "events/master1");
  ASSERT_TRUE(CalendarObject::parse(object->ics, berlin));

  // Ids become URL segments and UID lines: a line break in one would write lines of its own.
  for (const char* id : {"a\r\nATTENDEE:mailto:x@evil.test", "a\nb", ""}) {
    EXPECT_FALSE(google({{"id", id}, {"start", when}, {"end", when}}, berlin)) << id;
    // The times are readable, so the id alone can be the reason for the rejection, here and in the
    // line above.
    EXPECT_FALSE(graphClient(berlin).eventObject({{"id", id}, {"start", when}, {"end", when}}, instantFromSeconds(0)));
  }
  const auto marker =
      google({{"id", "x"}, {"start", when}, {"end", when}, {"recurringEventId", "m\r\nX-EVIL:1"}}, berlin);
  // A bad series id does not cost the event itself: the object must exist, without the marker.
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->ics.find("X-EVIL"), std::string::npos);

  // Graph: an id with "/" and "=" is encoded in the href only; answers map to PARTSTAT.
  const auto graph = graphClient(berlin).eventObject(
      {{"id", "AA/b=="},
       {"@odata.etag", "W/\"x\""},
       {"seriesMasterId", "M+1"},
       {"start", {{"dateTime", "2025-03-01T10:00:00"}, {"timeZone", "UTC"}}},
       {"end", {{"dateTime", "2025-03-01T11:00:00"}, {"timeZone", "UTC"}}},
       {"attendees",
        {{{"emailAddress", {{"address", "a@x.test"}}}, {"status", {{"response", "tentativelyAccepted"}}}},
         {{"emailAddress", {{"address", "o@x.test"}}}, {"status", {{"response", "organizer"}}}},
         {{"emailAddress", {{"name", "No Address"}}}}}}},
      instantFromSeconds(0));
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->href, "https://calendar.example.test/v1.0/me/events/AA%2Fb%3D%3D");
  // The UID holds the id unescaped, in contrast to the href above.
  EXPECT_EQ(line(graph->ics, "UID"), "UID:AA/b==");
  EXPECT_EQ(graph->etag, "W/\"x\"");
  // "+" is escaped as well, as %2B, and the master's href is built the same way as an event's own.
  EXPECT_EQ(CalendarObject::seriesMarker(graph->ics), "https://calendar.example.test/v1.0/me/events/M%2B1");
  EXPECT_NE(graph->ics.find("PARTSTAT=TENTATIVE:mailto:a@x.test"), std::string::npos);
  EXPECT_NE(graph->ics.find("PARTSTAT=ACCEPTED:mailto:o@x.test"), std::string::npos);
  // An attendee with a name and no address has nothing to put after "mailto:", so the whole line
  // is left out.
  EXPECT_EQ(graph->ics.find("No Address"), std::string::npos);
  // Start and end are in order here, which leaves the cancelled flag as the sole cause.
  EXPECT_FALSE(graphClient(berlin).eventObject({{"id", "c"},
                                                {"isCancelled", true},
                                                {"start", {{"dateTime", "2025-03-01T10:00:00"}}},
                                                {"end", {{"dateTime", "2025-03-01T10:00:00"}}}},
                                               instantFromSeconds(0)));
}

TEST(WebCalendarBodies, NewEventsAndClearedFields) {
  const Calendar berlin = zone("Europe/Berlin");
  CalendarStore::NewEvent event;
  event.title = "Plan";
  event.start = local(berlin, 2025, 3, 12, 9);  // a Wednesday
  // Set an hour before the start on purpose; both bodies below must pull it up to the start.
  event.end = local(berlin, 2025, 3, 12, 8);
  event.notes = "word";
  event.url = "https://example.test/x";
  // Unsorted, with 10 given twice: six different values, from 0 to 1440.
  event.alerts = std::vector<int>{10, 30, 10, 0, 60, 1440, 5};
  event.repeats = CalendarStore::Repeat::weekly;
  // The first name is present but empty and must be treated like a missing one.
  event.attendees = {EmailAddress(std::string(""), "a@x.test"), EmailAddress(std::string("B"), "b@x.test")};

  const json g = GoogleCalendarClient::eventBody(event, berlin, false);
  EXPECT_EQ(g["description"], "word\nhttps://example.test/x");
  // The Google body holds UTC: 09:00 in Berlin is 08:00 in March, before summer time starts. The
  // Graph body further down keeps 09:00 and leaves the zone to its own key.
  EXPECT_EQ(g["start"]["dateTime"], "2025-03-12T08:00:00Z");
  EXPECT_EQ(g["end"]["dateTime"], "2025-03-12T08:00:00Z");
  EXPECT_EQ(g["start"]["timeZone"], "Europe/Berlin");
  EXPECT_EQ(g["recurrence"], json::array({"RRULE:FREQ=WEEKLY"}));
  // Of the six different alerts five remain. Sorted they are 0, 5, 10, 30 and 60, so index 4 is 60
  // and the largest, 1440, is the one left out.
  EXPECT_EQ(g["reminders"]["overrides"].size(), 5u);
  EXPECT_EQ(g["reminders"]["overrides"][4]["minutes"], 60);
  EXPECT_FALSE(g.contains("location"));
  EXPECT_EQ(g["attendees"][0], json({{"email", "a@x.test"}}));

  const json m = MicrosoftCalendarClient::eventBody(event, berlin, false);
  EXPECT_EQ(m["start"]["dateTime"], "2025-03-12T09:00:00");
  EXPECT_EQ(m["end"]["dateTime"], "2025-03-12T09:00:00");
  // Graph's body holds a single reminder, and the one furthest ahead of the start is chosen.
  EXPECT_EQ(m["reminderMinutesBeforeStart"], 1440);
  EXPECT_EQ(m["recurrence"]["pattern"]["daysOfWeek"], json::array({"wednesday"}));
  EXPECT_EQ(m["recurrence"]["range"], json({{"type", "noEnd"}, {"startDate", "2025-03-12"}}));
  EXPECT_EQ(m["attendees"][0], json({{"emailAddress", {{"address", "a@x.test"}}}, {"type", "required"}}));
  // Notes and link share the description, joined by a line break.
  EXPECT_EQ(m["body"]["content"], "word\nhttps://example.test/x");

  // A change that cleared the location and the notes sends them empty, so the server clears them;
  // leaving the keys out would keep the old values.
  CalendarStore::NewEvent cleared = event;
  cleared.location = std::string();
  cleared.notes.reset();
  cleared.url.reset();
  // Unset alerts mean "leave the reminders as they are", so no reminder key may appear in either
  // body.
  cleared.alerts.reset();
  const json gu = GoogleCalendarClient::eventBody(cleared, berlin, true);
  EXPECT_EQ(gu["location"], "");
  EXPECT_EQ(gu["description"], "");
  EXPECT_FALSE(gu.contains("reminders"));
  const json mu = MicrosoftCalendarClient::eventBody(cleared, berlin, true);
  EXPECT_EQ(mu["location"], json({{"displayName", ""}}));
  EXPECT_EQ(mu["body"], json({{"contentType", "text"}, {"content", ""}}));
  EXPECT_FALSE(mu.contains("isReminderOn"));
  // An empty list, unlike an unset one, is a choice for no reminder and is sent as false.
  cleared.alerts = std::vector<int>{};
  EXPECT_EQ(MicrosoftCalendarClient::eventBody(cleared, berlin, true)["isReminderOn"], false);

  cleared.repeats = CalendarStore::Repeat::yearly;
  // Moves the start to the 15th, so that day and month in the pattern are seen to come from the
  // start: 15 and 3.
  cleared.start = local(berlin, 2025, 3, 15, 9);
  const auto yearly = MicrosoftCalendarClient::recurrencePattern(cleared.repeats, cleared.start, berlin);
  EXPECT_EQ(*yearly, json({{"type", "absoluteYearly"}, {"interval", 1}, {"dayOfMonth", 15}, {"month", 3}}));
}

}  // namespace
}  // namespace quenvale
