// Listing stored events: the service's listing (parsed once per row, rows outside the range passed
// over) against the straightforward form that parses and expands every row on every call.

#include <gtest/gtest.h>

#include <set>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/tests/service_fixture.hpp"
#include "core/store/caldav_spans.hpp"

namespace quenvale {
namespace {

using testing::ServiceFixture;

std::string vevent(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

const std::vector<std::string> texts = {
    vevent("BEGIN:VEVENT\r\nUID:single\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T100000Z\r\nSUMMARY:Single\r\n"
           "ATTENDEE;CN=Bo;PARTSTAT=ACCEPTED:mailto:Bo@corp.test\r\nORGANIZER:mailto:a@corp.test\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:allday\r\nDTSTART;VALUE=DATE:20250330\r\nDTEND;VALUE=DATE:20250331\r\n"
           "SUMMARY:All day\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:floating\r\nDTSTART:20250330T020000\r\nDTEND:20250330T040000\r\nSUMMARY:Floating\r\n"
           "END:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:weekly\r\nDTSTART;TZID=Europe/Berlin:20250303T083000\r\n"
           "DTEND;TZID=Europe/Berlin:20250303T093000\r\nRRULE:FREQ=WEEKLY\r\n"
           "EXDATE;TZID=Europe/Berlin:20250317T083000\r\nSUMMARY:Weekly\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:weekly\r\nRECURRENCE-ID;TZID=Europe/Berlin:20250324T083000\r\n"
           "DTSTART;TZID=Europe/Berlin:20250325T100000\r\nDTEND;TZID=Europe/Berlin:20250325T110000\r\n"
           "SUMMARY:Moved\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:daily\r\nDTSTART:20250401T070000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"
           "SUMMARY:Daily\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:rdates\r\nDTSTART:20250101T120000Z\r\nDTEND:20250101T130000Z\r\n"
           "RDATE:20250312T120000Z,20250601T120000Z\r\nSUMMARY:Extra dates\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:orphan\r\nRECURRENCE-ID:20250311T090000Z\r\nDTSTART:20250311T090000Z\r\n"
           "DTEND:20250311T093000Z\r\nSUMMARY:Orphan override\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:same-start\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T091000Z\r\nSUMMARY:A first\r\n"
           "END:VEVENT\r\n"),
    "this is not iCalendar",
    vevent("BEGIN:VEVENT\r\nUID:long-ago\r\nDTSTART:20200101T090000Z\r\nDTEND:20200101T100000Z\r\nSUMMARY:Old\r\n"
           "END:VEVENT\r\n"),
};

struct ListingFixture : ServiceFixture {
  std::int64_t calendarA = 0, calendarB = 0;
  /// The user's calendar of the service and of the oracle.
  Calendar userCalendar = makeOptions().calendar;

  explicit ListingFixture(const std::vector<std::string>& stored = texts) {
    const Account account = addAccount("a@corp.test", "a", "imap.corp.test");
    db->saveCalDAV(*account.id, "Work",
                   {"https://dav.corp.test/",
                    "https://dav.corp.test/p/",
                    "https://dav.corp.test/h/",
                    {{"https://dav.corp.test/h/a/", "A", std::nullopt, std::nullopt, true},
                     {"https://dav.corp.test/h/b/", "B", "#FF0000", std::nullopt, true}}});
    for (const auto& calendar : db->calDAVCalendars()) (calendar.title == "A" ? calendarA : calendarB) = *calendar.id;
    std::vector<CalDAVObject> a, b;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      CalDAVObject object{"https://dav.corp.test/h/x/" + std::to_string(i) + ".ics", "\"" + std::to_string(i) + "\"",
                          stored[i]};
      (i % 2 ? b : a).push_back(object);
    }
    db->replaceCalDAVEvents(calendarA, "1", a);
    db->replaceCalDAVEvents(calendarB, "1", b);
  }

  // The straightforward listing: every row parsed and expanded on every call.
  std::vector<CalendarStore::Event> oracle(Instant from, Instant to,
                                           const std::optional<std::vector<std::string>>& ids) {
    std::map<std::string, CalendarStore::CalendarInfo> kept;
    for (const auto& account : service->calendarAccounts()) {
      for (const auto& calendar : account.calendars) {
        if (!ids || std::find(ids->begin(), ids->end(), calendar.id) != ids->end()) kept.emplace(calendar.id, calendar);
      }
    }
    std::vector<std::int64_t> rowIds;
    for (const auto& [id, info] : kept) rowIds.push_back(*CalDAVService::calendarRowId(id));
    if (rowIds.empty()) return {};
    std::vector<CalendarStore::Event> events;
    for (const auto& row : db->calDAVEvents(rowIds)) {
      const auto object = CalendarObject::parse(row.ics, userCalendar);
      if (!object) continue;
      auto made = CalDAVService::occurrenceEvents(
          row, *object, kept.at("caldav:" + std::to_string(row.calDAVCalendarId)), from, to, userCalendar);
      events.insert(events.end(), made.begin(), made.end());
    }
    CalDAVService::sortEvents(events);
    return events;
  }

  void expectSameAsOracle(const std::optional<std::vector<std::string>>& ids = std::nullopt) {
    const std::pair<const char*, const char*> ranges[] = {
        {"2025-03-01T00:00:00Z", "2025-04-01T00:00:00Z"}, {"2025-03-29T00:00:00Z", "2025-03-31T00:00:00Z"},
        {"2025-04-01T00:00:00Z", "2025-07-01T00:00:00Z"}, {"2019-12-31T00:00:00Z", "2020-01-02T00:00:00Z"},
        {"2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z"}, {"2025-03-10T09:00:00Z", "2025-03-10T09:00:01Z"},
    };
    for (const auto& [fromText, toText] : ranges) {
      const Instant from = parseInstant(fromText), to = parseInstant(toText);
      EXPECT_EQ(run(service->events(from, to, ids)), oracle(from, to, ids)) << fromText;
    }
  }

  static Instant parseInstant(const char* text) {
    std::tm tm{};
    strptime(text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return instantFromSeconds(static_cast<double>(timegm(&tm)));
  }
};

TEST(CalDAVServiceListing, SortIsTheStableOrderOfStartThenTitle) {
  // Few starts and titles, so that ties on both are many: they keep their order.
  const char* const titles[] = {"Zoom call", "budget review", "", "\u00e9cole", "e\u0301cole", "a"};
  for (std::size_t count : {0, 1, 2, 500}) {
    std::vector<CalendarStore::Event> events;
    std::uint32_t seed = 3;
    for (std::size_t i = 0; i < count; ++i) {
      seed = seed * 1103515245 + 12345;
      CalendarStore::Event e;
      e.id = std::to_string(i);
      e.title = std::string(titles[(seed >> 8) % std::size(titles)]);
      e.start = Instant(std::chrono::hours((seed >> 20) % 5));
      events.push_back(std::move(e));
    }
    auto expected = events;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return a.start != b.start ? a.start < b.start : *a.title < *b.title;
    });
    CalDAVService::sortEvents(events);
    EXPECT_EQ(events, expected) << count;
  }
}

TEST(CalDAVServiceListing, SameEventsAsParsingEveryRowEveryTime) {
  ListingFixture f;
  f.expectSameAsOracle();
  f.expectSameAsOracle();  // from the cache
  f.expectSameAsOracle(std::vector<std::string>{"caldav:" + std::to_string(f.calendarB)});

  // A row whose text changed under the same entity tag is read again.
  const auto rows = f.db->calDAVEvents(std::nullopt);
  for (const auto& row : rows) {
    if (row.ics.find("UID:weekly") != std::string::npos) {
      std::string changed = row.ics;
      changed.replace(changed.find("SUMMARY:Weekly"), 14, "SUMMARY:Renamed");
      f.db->updateCalDAVEvent(*row.id, row.href, row.etag, changed);
    }
    if (row.ics.find("UID:single") != std::string::npos) f.db->deleteCalDAVEvent(*row.id);
  }
  f.expectSameAsOracle();
  // A calendar renamed and recoloured, its rows unchanged: the events show the new name.
  const auto account = f.db->calDAVAccounts().at(0);
  f.db->updateCalDAVCalendars(*account.id, {{"https://dav.corp.test/h/a/", "A renamed", "#00FF00", std::nullopt, true},
                                            {"https://dav.corp.test/h/b/", "B", "#FF0000", std::nullopt, true}});
  f.expectSameAsOracle();
  const auto march = f.run(f.service->events(ListingFixture::parseInstant("2025-03-01T00:00:00Z"),
                                             ListingFixture::parseInstant("2025-04-01T00:00:00Z"), std::nullopt));
  EXPECT_TRUE(std::any_of(march.begin(), march.end(), [](const auto& e) { return e.title == "Renamed"; }));
  EXPECT_FALSE(std::any_of(march.begin(), march.end(), [](const auto& e) { return e.title == "Single"; }));
}

// Texts whose occurrences reach far from where they begin, or that sit on the edges of months.
const std::vector<std::string> spanTexts = {
    // A weekly series ended by UNTIL, one occurrence moved past its end and one before its start.
    vevent("BEGIN:VEVENT\r\nUID:ended\r\nDTSTART;TZID=America/New_York:20250106T170000\r\n"
           "DTEND;TZID=America/New_York:20250106T180000\r\nRRULE:FREQ=WEEKLY;UNTIL=20250310T220000Z\r\n"
           "SUMMARY:Ended\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:ended\r\nRECURRENCE-ID;TZID=America/New_York:20250303T170000\r\n"
           "DTSTART:20250502T160000Z\r\nDTEND:20250502T170000Z\r\nSUMMARY:Moved late\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:ended\r\nRECURRENCE-ID;TZID=America/New_York:20250113T170000\r\n"
           "DTSTART:20241215T160000Z\r\nDTEND:20241215T170000Z\r\nSUMMARY:Moved early\r\nEND:VEVENT\r\n"),
    // All-day days ended by a date UNTIL, over the end of March.
    vevent("BEGIN:VEVENT\r\nUID:days\r\nDTSTART;VALUE=DATE:20250329\r\nDTEND;VALUE=DATE:20250330\r\n"
           "RRULE:FREQ=DAILY;UNTIL=20250402\r\nSUMMARY:Days\r\nEND:VEVENT\r\n"),
    // A yearly series without end since 2019, one year left out.
    vevent("BEGIN:VEVENT\r\nUID:yearly\r\nDTSTART:20190401T080000Z\r\nDTEND:20190401T090000Z\r\n"
           "RRULE:FREQ=YEARLY\r\nEXDATE:20240401T080000Z\r\nSUMMARY:Yearly\r\nEND:VEVENT\r\n"),
    // A monthly series ended by COUNT.
    vevent("BEGIN:VEVENT\r\nUID:counted\r\nDTSTART:20241231T230000Z\r\nDURATION:PT2H\r\n"
           "RRULE:FREQ=MONTHLY;COUNT=4\r\nSUMMARY:Counted\r\nEND:VEVENT\r\n"),
    // Floating, over midnight at the end of March.
    vevent("BEGIN:VEVENT\r\nUID:midnight\r\nDTSTART:20250331T230000\r\nDTEND:20250401T010000\r\n"
           "SUMMARY:Midnight\r\nEND:VEVENT\r\n"),
    // In zones far from the user's: 1 April there is still 31 March in UTC, and the reverse.
    vevent("BEGIN:VEVENT\r\nUID:east\r\nDTSTART;TZID=Pacific/Kiritimati:20250401T050000\r\n"
           "DTEND;TZID=Pacific/Kiritimati:20250401T060000\r\nSUMMARY:East\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:west\r\nDTSTART;TZID=Pacific/Pago_Pago:20250331T200000\r\n"
           "DTEND;TZID=Pacific/Pago_Pago:20250331T210000\r\nSUMMARY:West\r\nEND:VEVENT\r\n"),
    // All-day over the end of February, and one event of five months.
    vevent("BEGIN:VEVENT\r\nUID:over\r\nDTSTART;VALUE=DATE:20250227\r\nDTEND;VALUE=DATE:20250303\r\n"
           "SUMMARY:Over the edge\r\nEND:VEVENT\r\n"),
    vevent("BEGIN:VEVENT\r\nUID:long\r\nDTSTART:20250115T000000Z\r\nDTEND:20250615T000000Z\r\nSUMMARY:Long\r\n"
           "END:VEVENT\r\n"),
    // An extra date given as a period longer than the event.
    vevent("BEGIN:VEVENT\r\nUID:periods\r\nDTSTART:20250201T100000Z\r\nDTEND:20250201T110000Z\r\n"
           "RDATE;VALUE=PERIOD:20250330T100000Z/PT72H\r\nSUMMARY:Periods\r\nEND:VEVENT\r\n"),
};

// The listing reads only the rows whose recorded span meets the range: the same events as
// parsing every row, whatever the range, after the spans were recorded, in another time zone
// than the one they were worked out in, and after a row's text changed under its entity tag.
TEST(CalDAVServiceListing, ReadingOnlyTheRowsOfTheRangeMissesNoEvent) {
  std::vector<std::string> stored = texts;
  stored.insert(stored.end(), spanTexts.begin(), spanTexts.end());
  ListingFixture f(stored);
  const std::vector<std::pair<const char*, const char*>> ranges = {
      {"2024-12-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
      {"2025-02-01T00:00:00Z", "2025-03-01T00:00:00Z"},
      {"2025-03-01T00:00:00Z", "2025-04-01T00:00:00Z"},
      {"2025-04-01T00:00:00Z", "2025-05-01T00:00:00Z"},
      {"2025-05-01T00:00:00Z", "2025-06-01T00:00:00Z"},
      {"2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z"},
      {"2025-03-31T10:00:00Z", "2025-04-01T00:00:00Z"},
      {"2025-04-01T00:00:00Z", "2025-04-01T12:00:00Z"},
      {"2025-03-02T23:00:00Z", "2025-03-03T00:00:01Z"},
      {"2025-04-02T00:00:00Z", "2025-04-04T00:00:00Z"},
      {"2025-06-14T00:00:00Z", "2025-06-16T00:00:00Z"},
      {"2026-04-01T00:00:00Z", "2026-05-01T00:00:00Z"},
      {"2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z"},
      // Where the floating and the all-day events lie for a user in Auckland, and not in Berlin.
      {"2025-03-31T09:00:00Z", "2025-03-31T13:00:00Z"},
      {"2025-03-29T10:00:00Z", "2025-03-29T20:00:00Z"},
  };
  auto expectSame = [&](const char* stage) {
    std::size_t listed = 0;
    for (const auto& [fromText, toText] : ranges) {
      const Instant from = ListingFixture::parseInstant(fromText), to = ListingFixture::parseInstant(toText);
      const auto events = f.run(f.service->events(from, to, std::nullopt));
      EXPECT_EQ(events, f.oracle(from, to, std::nullopt)) << stage << " " << fromText;
      listed += events.size();
    }
    EXPECT_GT(listed, 60u) << stage;
  };
  auto uidsRead = [&](const char* fromText, const char* toText) {
    std::set<std::string> uids;
    const double day = 86400;
    const double from = secondsOf(ListingFixture::parseInstant(fromText)) - 2 * day;
    const double to = secondsOf(ListingFixture::parseInstant(toText)) + 2 * day;
    for (const auto& each :
         calDAVEventsMeeting(*f.db, {f.calendarA, f.calendarB}, from, to, [](const auto&) { return true; })) {
      const std::string& text = each.row->ics;
      const auto at = text.find("UID:");
      uids.insert(at == std::string::npos ? text : text.substr(at + 4, text.find('\r', at) - at - 4));
    }
    return uids;
  };

  expectSame("spans not known");
  // Every text that parses has its span now; only open series, and what does not parse, are read
  // for a month years away.
  EXPECT_EQ(f.db->dbWriter().read([](Database& db) {
    return db.fetchInt64("SELECT COUNT(*) FROM calDAVEvent WHERE firstStart IS NULL");
  }),
            1);
  EXPECT_EQ(uidsRead("2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z"),
            (std::set<std::string>{"weekly", "daily", "yearly", "counted", "this is not iCalendar"}));
  EXPECT_EQ(uidsRead("2025-05-01T00:00:00Z", "2025-05-02T00:00:00Z"),
            (std::set<std::string>{"weekly", "yearly", "counted", "this is not iCalendar", "ended", "long", "rdates",
                                   "daily"}));
  expectSame("spans known");
  expectSame("spans known, from the kept rows");

  // Spans worked out in Berlin, read by a user in Auckland: all-day and floating events move.
  CalDAVService::Options auckland = ServiceFixture::makeOptions();
  auckland.calendar = Calendar{*TimeZone::named("Pacific/Auckland"), 2};
  f.userCalendar = auckland.calendar;
  f.service = std::make_unique<CalDAVService>(
      f.db, [](const std::string&) { return std::nullopt; }, std::make_shared<const HTTPSession>(), f.io.get_executor(),
      auckland);
  expectSame("another time zone");

  // The ended series rewritten under the same entity tag to run until the end of June.
  for (const auto& row : f.db->calDAVEvents(std::nullopt)) {
    if (row.ics.find("UID:ended") == std::string::npos) continue;
    std::string changed = row.ics;
    changed.replace(changed.find("UNTIL=20250310T220000Z"), 22, "UNTIL=20250630T220000Z");
    f.db->updateCalDAVEvent(*row.id, row.href, row.etag, changed);
  }
  expectSame("a series made longer");
  const auto june = f.run(f.service->events(ListingFixture::parseInstant("2025-06-01T00:00:00Z"),
                                            ListingFixture::parseInstant("2025-07-01T00:00:00Z"), std::nullopt));
  EXPECT_EQ(std::count_if(june.begin(), june.end(), [](const auto& e) { return e.title == "Ended"; }), 5);
}

TEST(CalDAVServiceListing, EventFields) {
  ListingFixture f;
  const auto events = f.run(f.service->events(ListingFixture::parseInstant("2025-03-01T00:00:00Z"),
                                              ListingFixture::parseInstant("2025-04-01T00:00:00Z"), std::nullopt));
  auto find = [&](const std::string& title) {
    auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.title == title; });
    EXPECT_NE(it, events.end()) << title;
    return it == events.end() ? CalendarStore::Event{} : *it;
  };
  // Equal starts are ordered by title.
  const auto first = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.title == "A first"; });
  ASSERT_NE(first, events.end());
  EXPECT_EQ((first + 1)->title, "Single");

  const auto single = find("Single");
  EXPECT_FALSE(single.isRecurring);
  EXPECT_EQ(single.attendeeEmails, std::vector<std::string>{"Bo@corp.test"});
  EXPECT_EQ(single.colorHex, "#3478F6");
  EXPECT_EQ(single.calendarTitle, "A");
  EXPECT_EQ(single.id.substr(single.id.rfind(':') + 1), "1741597200");

  const auto moved = find("Moved");
  EXPECT_TRUE(moved.isRecurring);
  EXPECT_EQ(moved.repeats, CalendarStore::Repeat::weekly);
  EXPECT_TRUE(moved.canEndSeries);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.title == "Weekly"; }), 3);

  const auto orphan = find("Orphan override");
  EXPECT_TRUE(orphan.isRecurring);
  EXPECT_EQ(orphan.repeats, std::nullopt);
  EXPECT_FALSE(orphan.canEndSeries);
  EXPECT_EQ(find("Extra dates").colorHex, "#FF0000");
}

TEST(CalDAVServiceListing, CalendarSelection) {
  ListingFixture f;
  const Instant from = ListingFixture::parseInstant("2025-01-01T00:00:00Z");
  const Instant to = ListingFixture::parseInstant("2026-01-01T00:00:00Z");
  EXPECT_TRUE(f.run(f.service->events(from, to, std::vector<std::string>{})).empty());
  EXPECT_TRUE(f.run(f.service->events(from, to, std::vector<std::string>{"system-calendar-1"})).empty());
  const auto onlyA =
      f.run(f.service->events(from, to, std::vector<std::string>{"caldav:" + std::to_string(f.calendarA)}));
  ASSERT_FALSE(onlyA.empty());
  for (const auto& event : onlyA) EXPECT_EQ(event.calendarTitle, "A");
}

// An hourly event with a 1 MB description listed over a month once cost 758 MB: each of its 744
// occurrences held a copy of the whole event, and the listing copied it again into each event it
// made. The listing now holds the event's texts once, whatever the number of occurrences.
TEST(CalDAVServiceListing, OccurrencesShareTheirEvent) {
  const std::string description(1024 * 1024, 'd');
  std::string attendees;
  for (int i = 0; i < 200; ++i)
    attendees += "ATTENDEE;PARTSTAT=ACCEPTED:mailto:p" + std::to_string(i) + "@corp.test\r\n";
  const std::string text = vevent(
      "BEGIN:VEVENT\r\nUID:hourly\r\nDTSTART:20250301T000000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=HOURLY\r\n"
      "SUMMARY:Hourly\r\n" +
      CalendarObject::foldLines("DESCRIPTION:" + description) + "\r\n" + attendees + "END:VEVENT\r\n");
  const Instant from = ListingFixture::parseInstant("2025-03-01T00:00:00Z");
  const Instant to = ListingFixture::parseInstant("2025-04-01T00:00:00Z");
  const Calendar calendar = ServiceFixture::makeOptions().calendar;

  // The occurrences point at the one component of the object.
  const auto object = CalendarObject::parse(text, calendar);
  ASSERT_TRUE(object);
  const auto occurrences = object->occurrences(from, to, calendar);
  ASSERT_EQ(occurrences.size(), 31u * 24u);
  EXPECT_TRUE(std::all_of(occurrences.begin(), occurrences.end(),
                          [&](const auto& o) { return o.event == object->components[0]; }));

  // The service's events share the texts of that component, and of their calendar.
  ServiceFixture f;
  const Account account = f.addAccount("a@corp.test", "a", "imap.corp.test");
  f.db->saveCalDAV(*account.id, "Work",
                   {"https://dav.corp.test/",
                    "https://dav.corp.test/p/",
                    "https://dav.corp.test/h/",
                    {{"https://dav.corp.test/h/a/", std::string(64 * 1024, 't'), std::nullopt, std::nullopt, true}}});
  f.db->replaceCalDAVEvents(*f.db->calDAVCalendars().at(0).id, "1",
                            {CalDAVObject{"https://dav.corp.test/h/a/1.ics", "\"1\"", text}});
  const auto events = f.run(f.service->events(from, to, std::nullopt));
  ASSERT_EQ(events.size(), 31u * 24u);
  // Bytes of text the listing holds, each distinct value counted once.
  std::set<const void*> seen;
  std::size_t bytes = 0;
  auto count = [&](const void* at, std::size_t size) {
    if (seen.insert(at).second) bytes += size;
  };
  for (const auto& event : events) {
    EXPECT_TRUE(event.notes.sharesWith(events[0].notes));
    EXPECT_TRUE(event.attendeeEmails.sharesWith(events[0].attendeeEmails));
    EXPECT_TRUE(event.calendarTitle.sharesWith(events[0].calendarTitle));
    count(&*event.notes, event.notes->value_or("").size());
    count(&*event.title, event.title->size());
    count(&*event.calendarTitle, event.calendarTitle->size());
    count(&*event.attendeeEmails, event.attendeeEmails->size() * 32);
    count(&*event.attendeeStatuses, event.attendeeStatuses->size() * 64);
    bytes += sizeof event + event.id.size();
  }
  EXPECT_EQ(*events[0].notes, description);
  EXPECT_EQ(events[0].attendeeEmails->size(), 200u);
  EXPECT_LT(bytes, description.size() + 64 * 1024 + 200 * 96 + 744 * 1024);
}

// One month's listing of 100 events whose COUNT rules make every day since the year 1 a start (a
// 14 KB text) once took 59 s, and every listing paid it again. Each rule is now walked within a
// bound, once per stored row while its text stays the same.
TEST(CalDAVServiceListing, CountRulesAreWalkedOncePerRow) {
  ServiceFixture f;
  const Account account = f.addAccount("a@corp.test", "a", "imap.corp.test");
  f.db->saveCalDAV(*account.id, "Work",
                   {"https://dav.corp.test/",
                    "https://dav.corp.test/p/",
                    "https://dav.corp.test/h/",
                    {{"https://dav.corp.test/h/a/", "A", std::nullopt, std::nullopt, true}}});
  constexpr int rows = 10;
  std::vector<CalDAVObject> objects;
  for (int i = 0; i < rows; ++i) {
    objects.push_back({"https://dav.corp.test/h/a/" + std::to_string(i) + ".ics", "\"1\"",
                       vevent("BEGIN:VEVENT\r\nUID:y" + std::to_string(i) +
                              "\r\nDTSTART:00010101T090000Z\r\nDTEND:00010101T100000Z\r\n"
                              "RRULE:FREQ=YEARLY;COUNT=1000000000;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\nSUMMARY:Y\r\n"
                              "END:VEVENT\r\n")});
  }
  f.db->replaceCalDAVEvents(*f.db->calDAVCalendars().at(0).id, "1", objects);
  auto walkedListing = [&](const char* from, const char* to) {
    const std::int64_t before = CalendarObject::instancesWalkedOnThisThread();
    EXPECT_TRUE(
        f.run(f.service->events(ListingFixture::parseInstant(from), ListingFixture::parseInstant(to), std::nullopt))
            .empty());
    return CalendarObject::instancesWalkedOnThisThread() - before;
  };
  EXPECT_LE(walkedListing("2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z"),
            rows * (CalendarObject::listingInstanceLimit + 366));
  EXPECT_EQ(walkedListing("2025-07-01T00:00:00Z", "2025-08-01T00:00:00Z"), 0);
  EXPECT_EQ(walkedListing("2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z"), 0);
}

}  // namespace
}  // namespace quenvale
