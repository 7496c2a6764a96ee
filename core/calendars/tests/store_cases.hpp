// The cases every calendar backend must pass, included by each backend's test program after it
// defines `StoreFixture` with `store()`, `calendarId` (a writable calendar) and `otherCalendarId`.
// The zone of the process is America/New_York (set before anything reads it), so that clock
// changes fall on known days: 2026-03-08 (spring forward) and 2026-11-01 (fall back).

#include <gtest/gtest.h>

#include "core/calendars/system_calendar_store.hpp"

namespace quenvale::calendars_test {

using Event = CalendarStore::Event;
using NewEvent = CalendarStore::NewEvent;
using Repeat = CalendarStore::Repeat;
using Scope = CalendarStore::DeleteScope;
using Seconds = std::chrono::duration<double>;

// Fields are New York wall-clock time, so each expectation carries the offset in force that day:
// newYork(2026, 9, 1, 10, 30) is 14:30 UTC, while 10:30 on 2026-11-02 is 15:30 UTC. Left-out hours
// and minutes mean midnight.
inline Instant newYork(int year, int month, int day, int hour = 0, int minute = 0) {
  return TimeZone::named("America/New_York")->instant({year, month, day, hour, minute, 0});
}

// Fills the constructor's positional arguments so that a case spells out only what it is about.
// The optional fields start absent, and a case that needs a location, notes, a link or alerts
// assigns them on the result. A calendarId of std::nullopt leaves the choice of calendar to the
// store.
inline NewEvent newEvent(const std::string& title, Instant start, Instant end, std::optional<std::string> calendarId,
                         Repeat repeats = Repeat::never, bool allDay = false) {
  return NewEvent(title, start, end, allDay, std::nullopt, std::nullopt, std::nullopt, std::move(calendarId),
                  std::nullopt, std::nullopt, repeats);
}

// Every occurrence of a series carries the series' id, so filtering by it collects the series and
// ignores whatever else is in the window. The order of `events` is kept, so comparing the result
// with a list checks the store's sorting too.
inline std::vector<Instant> startsOf(const std::vector<Event>& events, const std::string& id) {
  std::vector<Instant> out;
  for (const auto& e : events) {
    if (e.id == id) out.push_back(e.start);
  }
  return out;
}

}  // namespace quenvale::calendars_test

using namespace quenvale;
using namespace quenvale::calendars_test;

TEST_F(StoreFixture, AddedEventReadsBackWithItsFields) {
  NewEvent e = newEvent("Budget review", newYork(2026, 6, 10, 9), newYork(2026, 6, 10, 10), calendarId);
  // The semicolon here, and the line break and comma in the notes, are characters that iCalendar
  // text has to escape. They come back unchanged only if writing and reading agree on the
  // escaping.
  e.location = "Room 4; east wing";
  e.notes = "Bring the\nfigures, please";
  e.url = "https://example.test/agenda";
  // Out of order and with a duplicate: the stored event gives back {5, 15}, sorted and with 15
  // once.
  e.alerts = std::vector<int>{15, 5, 15};
  const Event added = store().add(e);
  EXPECT_EQ(added.title.get(), "Budget review");
  EXPECT_EQ(added.start, e.start);
  EXPECT_EQ(added.end, e.end);
  EXPECT_EQ(added.location.get(), e.location);
  EXPECT_EQ(added.notes.get(), e.notes);
  EXPECT_EQ(added.url.get(), e.url);
  EXPECT_EQ(added.alerts, (std::vector<int>{5, 15}));
  EXPECT_EQ(added.calendarId, calendarId);
  // An ASSERT, because the next line dereferences the zone and the test has to stop here if there
  // is none.
  ASSERT_TRUE(added.timeZone);
  EXPECT_EQ(added.timeZone->identifier(), "America/New_York");
  EXPECT_FALSE(added.isRecurring);

  // The window runs from midnight to midnight and holds this one event. The listing, the lookup by
  // id and the lookup by external id must each give an event equal to the one add() returned, so
  // add() has to report what was stored, not echo its input.
  const auto listed = store().events(newYork(2026, 6, 10), newYork(2026, 6, 11));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], added);
  EXPECT_EQ(store().event(added.id), added);
  EXPECT_EQ(store().eventWithUID(*added.externalId), added);

  // An end before the start gives an event of no length; no alerts given gives none.
  const Event backwards =
      store().add(newEvent("Backwards", newYork(2026, 6, 11, 9), newYork(2026, 6, 11, 8), calendarId));
  // The end given was 08:00 and the start 09:00, so the end is raised to 09:00.
  EXPECT_EQ(backwards.end, backwards.start);
  EXPECT_EQ(backwards.alerts, std::vector<int>{});
}

TEST_F(StoreFixture, ALinkCannotAddLinesToTheStoredEvent) {
  NewEvent e = newEvent("Link", newYork(2026, 6, 11, 9), newYork(2026, 6, 11, 10), calendarId);
  // In iCalendar a CR LF ends a property, so these breaks, written raw, would turn the rest of the
  // link into an ATTENDEE and an X-EVIL property. The space and the breaks are percent-encoded
  // instead (%20, %0D, %0A), while the colons, slashes and "@" stay as they are.
  e.url = "https://example.test/a b\r\nATTENDEE:mailto:intruder@example.test\r\nX-EVIL:1";
  const Event added = store().add(e);
  EXPECT_EQ(added.url.get(), "https://example.test/a%20b%0D%0AATTENDEE:mailto:intruder@example.test%0D%0AX-EVIL:1");
  EXPECT_TRUE(added.attendeeEmails.get().empty());
}

TEST_F(StoreFixture, AddRefusesACalendarThatIsGone) {
  // Caught by hand instead of with EXPECT_THROW because the kind of the error matters, not just
  // its type. FAIL() reports the case where nothing was thrown.
  try {
    store().add(newEvent("Nowhere", newYork(2026, 6, 10, 9), newYork(2026, 6, 10, 10), "no-such-calendar"));
    FAIL() << "added to a calendar that does not exist";
  } catch (const CalendarStore::CalendarError& error) {
    EXPECT_EQ(error.kind(), CalendarStore::CalendarError::Kind::noWritableCalendar);
  }
  // Without a calendar the default one takes it.
  const Event added = store().add(newEvent("Default", newYork(2026, 6, 10, 9), newYork(2026, 6, 10, 10), std::nullopt));
  EXPECT_EQ(added.calendarId, store().defaultCalendarId());
}

// An all-day event keeps a valid end when the day it ends on is 23 or 25 hours long, whatever the
// caller counted: a next midnight, or 24 hours after the start.
TEST_F(StoreFixture, AllDayEventsAcrossClockChangesEndAtTheNextMidnight) {
  struct Case {
    const char* name;
    Instant start;
    Instant end;
    Instant expectedEnd;
  };
  // On the 25-hour 2026-11-01, start + 86400 s is only 23:00 the same day and must go up to
  // midnight. On the 23-hour 2026-03-08 the same sum is 01:00 on the 9th and must come back to
  // midnight of the 9th, not go on to the 10th. From 10-31, two days less a second is 22:59:59 on
  // 11-01, so the end is 11-02. An end before the start gives one whole day.
  const Case cases[] = {
      {"fall back, 24 h after", newYork(2026, 11, 1), newYork(2026, 11, 1) + Seconds(86400), newYork(2026, 11, 2)},
      {"fall back, next midnight", newYork(2026, 11, 1), newYork(2026, 11, 2), newYork(2026, 11, 2)},
      {"spring forward, 24 h after", newYork(2026, 3, 8), newYork(2026, 3, 8) + Seconds(86400), newYork(2026, 3, 9)},
      {"ends the day before", newYork(2026, 10, 31), newYork(2026, 10, 31) + Seconds(86400 * 2 - 1),
       newYork(2026, 11, 2)},
      {"end before start", newYork(2026, 11, 1), newYork(2026, 10, 30), newYork(2026, 11, 2)},
  };
  for (const Case& c : cases) {
    // Adds the case's name to the message of a failure inside the loop, which otherwise would not
    // tell which row failed.
    SCOPED_TRACE(c.name);
    const Event added = store().add(newEvent(c.name, c.start, c.end, calendarId, Repeat::never, true));
    EXPECT_TRUE(added.isAllDay);
    EXPECT_EQ(added.start, c.start);
    EXPECT_EQ(added.end, c.expectedEnd);
    // An all-day event belongs to dates, not to a zone, so none is reported.
    EXPECT_FALSE(added.timeZone);
    // One hour from the start is enough, since an event is listed when it overlaps the window. The
    // search goes by id, and the ASSERT stops the test before `found` is dereferenced at the end
    // of the list.
    const auto listed = store().events(c.start, c.start + Seconds(3600));
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const Event& e) { return e.id == added.id; });
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(found->end, c.expectedEnd);
    // Several rows cover the same days, so each event is removed before the next row adds its own.
    store().remove(added.id, std::nullopt, Scope::all);
  }
}

TEST_F(StoreFixture, SeriesOccurrencesAndDeletionByScope) {
  // Mondays at 09:00 from 2026-10-05, across the fall-back change on 2026-11-01.
  const Event series = store().add(
      newEvent("Standup", newYork(2026, 10, 5, 9), newYork(2026, 10, 5, 9, 30), calendarId, Repeat::weekly));
  EXPECT_TRUE(series.isRecurring);
  EXPECT_TRUE(series.canEndSeries);
  EXPECT_EQ(series.repeats, Repeat::weekly);
  // The interval is written out even when it is 1; a comparison with a bare FREQ=WEEKLY would not
  // match.
  EXPECT_EQ(series.repeatRule, "FREQ=WEEKLY;INTERVAL=1");
  // Asks the store again on each call, so every check below sees the state left by the removal
  // just before it.
  const auto range = [&] { return store().events(newYork(2026, 10, 1), newYork(2026, 11, 15)); };
  // The occurrences stay at 09:00 on the wall clock: 10-26 is 13:00 UTC and 11-02 is 14:00 UTC.
  // Stepping by 7 * 86400 seconds would put the last two at 08:00.
  EXPECT_EQ(startsOf(range(), series.id),
            (std::vector<Instant>{newYork(2026, 10, 5, 9), newYork(2026, 10, 12, 9), newYork(2026, 10, 19, 9),
                                  newYork(2026, 10, 26, 9), newYork(2026, 11, 2, 9), newYork(2026, 11, 9, 9)}));
  // Occurrences share the external id of the series and keep its length of 30 minutes, also after
  // the clock change.
  for (const Event& e : range()) {
    if (e.id != series.id) continue;
    EXPECT_EQ(e.externalId, series.externalId);
    EXPECT_EQ(e.end - e.start, Seconds(1800));
  }

  // One second away from an occurrence removes nothing.
  EXPECT_THROW(store().remove(series.id, newYork(2026, 10, 12, 9) + Seconds(1), Scope::thisEvent),
               CalendarStore::CalendarError);
  EXPECT_EQ(startsOf(range(), series.id).size(), 6u);

  // Only the named occurrence goes; the series and its rule stay in force for the other five.
  store().remove(series.id, newYork(2026, 10, 12, 9), Scope::thisEvent);
  EXPECT_EQ(startsOf(range(), series.id),
            (std::vector<Instant>{newYork(2026, 10, 5, 9), newYork(2026, 10, 19, 9), newYork(2026, 10, 26, 9),
                                  newYork(2026, 11, 2, 9), newYork(2026, 11, 9, 9)}));
  // The named occurrence is part of what is cut, so 11-02 and 11-09 both go. The deletion of 10-12
  // made earlier has to survive this change of the series.
  store().remove(series.id, newYork(2026, 11, 2, 9), Scope::futureEvents);
  EXPECT_EQ(startsOf(range(), series.id),
            (std::vector<Instant>{newYork(2026, 10, 5, 9), newYork(2026, 10, 19, 9), newYork(2026, 10, 26, 9)}));
  // Ending the series at its first occurrence leaves nothing of it.
  store().remove(series.id, newYork(2026, 10, 5, 9), Scope::futureEvents);
  EXPECT_TRUE(startsOf(range(), series.id).empty());
  EXPECT_FALSE(store().event(series.id));

  // Scope all removes a whole series whatever occurrence is named; a single event goes whatever the scope.
  const Event other =
      store().add(newEvent("Daily", newYork(2026, 10, 5, 8), newYork(2026, 10, 5, 8, 15), calendarId, Repeat::daily));
  // 10-07 is the third day of the series, yet the two days before it go as well.
  store().remove(other.id, newYork(2026, 10, 7, 8), Scope::all);
  EXPECT_FALSE(store().event(other.id));
  const Event single = store().add(newEvent("Once", newYork(2026, 10, 6, 8), newYork(2026, 10, 6, 9), calendarId));
  // The occurrence named, 10-09, is not the event's own start on 10-06; for an event that does not
  // repeat it is not compared. A second removal finds nothing and throws, as the last line checks.
  store().remove(single.id, newYork(2026, 10, 9, 8), Scope::thisEvent);
  EXPECT_FALSE(store().event(single.id));
  EXPECT_THROW(store().remove(single.id, std::nullopt, Scope::all), CalendarStore::CalendarError);
}

TEST_F(StoreFixture, MovingOneOccurrenceMovesTheSeries) {
  // Mondays 09:00 for an hour; the second Monday's occurrence is moved to the Tuesday after at 14:00.
  const Event series =
      store().add(newEvent("Review", newYork(2026, 10, 5, 9), newYork(2026, 10, 5, 10), calendarId, Repeat::weekly));
  SystemCalendarStore::Changes move;
  // `occurrence` tells which occurrence `start` is meant for. The distance between them, one day
  // and five hours from 10-12 09:00 to 10-13 14:00, is what the whole series moves by.
  move.start = newYork(2026, 10, 13, 14);
  move.occurrence = newYork(2026, 10, 12, 9);
  const Event moved = store().update(series.id, move);
  // The result describes the first occurrence, not the one that was named: 10-05 09:00 plus a day
  // and five hours is 10-06 14:00, and the length of an hour is kept.
  EXPECT_EQ(moved.start, newYork(2026, 10, 6, 14));
  EXPECT_EQ(moved.end, newYork(2026, 10, 6, 15));
  EXPECT_EQ(startsOf(store().events(newYork(2026, 10, 1), newYork(2026, 10, 21)), series.id),
            (std::vector<Instant>{newYork(2026, 10, 6, 14), newYork(2026, 10, 13, 14), newYork(2026, 10, 20, 14)}));

  // Only an end: the first occurrence, and so every one, ends there (never before its start).
  SystemCalendarStore::Changes end;
  end.end = newYork(2026, 10, 6, 14, 30);
  EXPECT_EQ(store().update(series.id, end).end, newYork(2026, 10, 6, 14, 30));
  end.end = newYork(2026, 10, 6, 13);
  // 13:00 lies before the start at 14:00, so the end stops at the start and the event has no
  // length.
  EXPECT_EQ(store().update(series.id, end).end, newYork(2026, 10, 6, 14));

  // No more repetition.
  SystemCalendarStore::Changes never;
  never.repeats = Repeat::never;
  const Event single = store().update(series.id, never);
  EXPECT_FALSE(single.isRecurring);
  // What remains is the single event at the series' first start; the later Tuesdays in the window
  // are gone.
  EXPECT_EQ(startsOf(store().events(newYork(2026, 10, 1), newYork(2026, 10, 21)), series.id).size(), 1u);
}

TEST_F(StoreFixture, UpdateChangesOnlyWhatIsGiven) {
  NewEvent e = newEvent("Lunch", newYork(2026, 6, 10, 12), newYork(2026, 6, 10, 13), calendarId);
  e.location = "Canteen";
  e.notes = "Table for four";
  e.alerts = std::vector<int>{10};
  const Event added = store().add(e);

  // A field left unset in Changes means "keep it". Here only the start is set, so the half hour of
  // lunch's move carries over to the end, and the location and alerts stay.
  SystemCalendarStore::Changes start;
  start.start = newYork(2026, 6, 10, 12, 30);
  const Event later = store().update(added.id, start);
  EXPECT_EQ(later.end, newYork(2026, 6, 10, 13, 30));  // the stored length is kept
  EXPECT_EQ(later.location.get(), "Canteen");
  EXPECT_EQ(later.alerts, std::vector<int>{10});

  SystemCalendarStore::Changes clear;
  // Given but empty is different from not given: an empty location is removed and reads back as
  // nullopt, and an empty list takes the alerts away. The notes, not mentioned, stay.
  clear.location = "";
  clear.alerts = std::vector<int>{};
  clear.title = "Lunch with Ada";
  const Event cleared = store().update(added.id, clear);
  EXPECT_EQ(cleared.location.get(), std::nullopt);
  EXPECT_EQ(cleared.notes.get(), "Table for four");
  EXPECT_EQ(cleared.alerts, std::vector<int>{});
  EXPECT_EQ(cleared.title.get(), "Lunch with Ada");

  SystemCalendarStore::Changes gone;
  gone.title = "x";
  // The id is well formed and names a real calendar, but no event there has this UID; update()
  // throws and does not create one.
  EXPECT_THROW(store().update(SystemCalendarStore::eventId(calendarId, "no-such-uid"), gone),
               CalendarStore::CalendarError);
}

TEST_F(StoreFixture, EventsSortByStartThenTitleAndFilterByCalendar) {
  // The events are added out of order, so the listing cannot pass by returning them as they were
  // stored.
  const Instant nine = newYork(2026, 7, 1, 9);
  store().add(newEvent("apple", nine, nine + Seconds(600), calendarId));
  store().add(newEvent("Zoo", nine, nine + Seconds(600), otherCalendarId));
  store().add(newEvent("", nine, nine + Seconds(600), calendarId));
  store().add(newEvent("Early", nine - Seconds(60), nine, otherCalendarId));
  std::vector<std::string> titles;
  for (const Event& e : store().events(newYork(2026, 7, 1), newYork(2026, 7, 2))) titles.push_back(e.title);
  // "Early" starts a minute before the rest. The other three share a start and are ordered by
  // title character by character, case included: the empty title first, then "Zoo" before "apple",
  // because "Z" comes before "a".
  EXPECT_EQ(titles, (std::vector<std::string>{"Early", "", "Zoo", "apple"}));
  titles.clear();
  for (const Event& e :
       store().events(newYork(2026, 7, 1), newYork(2026, 7, 2), std::vector<std::string>{otherCalendarId}))
    titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Early", "Zoo"}));
  // A filter naming no known calendar gives an empty list; it neither throws nor falls back to all
  // calendars.
  EXPECT_TRUE(store().events(newYork(2026, 7, 1), newYork(2026, 7, 2), std::vector<std::string>{"none"}).empty());
}

TEST_F(StoreFixture, FreeSlotsSkipAllDayEventsAndWorkFromTheStore) {
  // The zone is given explicitly because the working hours 9 to 17 are counted on this calendar's
  // clock.
  const quenvale::Calendar calendar = quenvale::Calendar{}.withTimeZone(*TimeZone::named("America/New_York"));
  store().add(newEvent("Meeting", newYork(2026, 8, 3, 10), newYork(2026, 8, 3, 11), calendarId));
  // Covers the whole day, so there would be no slot at all if all-day events counted as busy.
  store().add(newEvent("Holiday", newYork(2026, 8, 3), newYork(2026, 8, 4), calendarId, Repeat::never, true));
  const auto slots = store().freeSlots(newYork(2026, 8, 3), newYork(2026, 8, 4), 3600, 9, 17, calendar);
  ASSERT_EQ(slots.size(), 2u);
  // The window from 9 to 17 is split by the meeting from 10 to 11, which leaves 9 to 10 and 11 to
  // 17.
  EXPECT_EQ(slots[0], std::make_pair(newYork(2026, 8, 3, 9), newYork(2026, 8, 3, 10)));
  EXPECT_EQ(slots[1], std::make_pair(newYork(2026, 8, 3, 11), newYork(2026, 8, 3, 17)));
}

TEST_F(StoreFixture, RemindersGoToTheirListOrTheDefault) {
  const auto lists = store().reminderLists();
  ASSERT_FALSE(lists.empty());
  store().addReminder("Call the bank", newYork(2026, 9, 1, 10, 30), false, "About the loan", lists.front().id);
  // The list does not exist, and the reminder is still kept: it goes to the default list. Both
  // reminders are then expected in the first list, so that one has to be the default.
  store().addReminder("Pay rent", newYork(2026, 9, 1), true, std::nullopt, "no-such-list");
  const auto todos = remindersIn(lists.front().id);
  ASSERT_EQ(todos.size(), 2u);
  // The order of the to-dos is not part of the contract, so they are told apart by title.
  std::string timed = todos[0].find("Call the bank") != std::string::npos ? todos[0] : todos[1];
  std::string allDay = todos[0].find("Call the bank") != std::string::npos ? todos[1] : todos[0];
  // The due time is local, 10:30, while the alarm is absolute and in UTC: New York is four hours
  // behind in September, which gives 14:30Z. An all-day reminder has a plain date and no alarm.
  EXPECT_NE(timed.find("DUE:20260901T103000"), std::string::npos) << timed;
  EXPECT_NE(timed.find("TRIGGER;VALUE=DATE-TIME:20260901T143000Z"), std::string::npos) << timed;
  EXPECT_NE(allDay.find("DUE;VALUE=DATE:20260901"), std::string::npos) << allDay;
  EXPECT_EQ(allDay.find("VALARM"), std::string::npos) << allDay;
}

TEST_F(StoreFixture, WithoutAStoreReadsAreEmptyAndWritesRefused) {
  // A store built on a null backend must stay usable: reads answer with nothing, and adding throws
  // an error of kind noAccess that the caller can tell from others.
  const SystemCalendarStore none(nullptr);
  EXPECT_EQ(none.access(), CalendarStore::Access::denied);
  EXPECT_FALSE(none.requestAccess());
  EXPECT_TRUE(none.events(newYork(2026, 1, 1), newYork(2027, 1, 1)).empty());
  EXPECT_TRUE(none.accounts().empty());
  EXPECT_TRUE(none.calendars().empty());
  EXPECT_FALSE(none.existingAccount("ada@icloud.com", "imap.mail.me.com", {"Home", "Work"}));
  EXPECT_FALSE(none.eventWithUID("x"));
  EXPECT_TRUE(none.reminderLists().empty());
  try {
    none.add(newEvent("x", newYork(2026, 1, 1), newYork(2026, 1, 1), std::nullopt));
    FAIL();
  } catch (const CalendarStore::CalendarError& error) {
    EXPECT_EQ(error.kind(), CalendarStore::CalendarError::Kind::noAccess);
  }
  // Without a store free time is every working window.
  const quenvale::Calendar calendar = quenvale::Calendar{}.withTimeZone(*TimeZone::named("America/New_York"));
  // The range covers 08-03 and 08-04, since it stops at midnight of the 5th: one window from 9 to
  // 17 on each day, so two.
  EXPECT_EQ(none.freeSlots(newYork(2026, 8, 3), newYork(2026, 8, 5), 60, 9, 17, calendar).size(), 2u);
}

// A series written elsewhere whose first start does not fit its rule still happens at that start,
// as other calendar programs show it, and that occurrence can be deleted alone.
TEST_F(StoreFixture, ASeriesStartOffItsRuleCountsAsAnOccurrence) {
  // Written through the backend as raw iCalendar text, because the rule has to disagree with the
  // start: 2026-10-03 is a Saturday and the rule names Mondays.
  store().backend()->create(calendarId,
                            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:off-rule@example.test\r\n"
                            "DTSTAMP:20260101T000000Z\r\nDTSTART;TZID=America/New_York:20261003T090000\r\n"
                            "DTEND;TZID=America/New_York:20261003T100000\r\nSUMMARY:Off rule\r\n"
                            "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const std::string id = SystemCalendarStore::eventId(calendarId, "off-rule@example.test");
  const auto range = [&] { return startsOf(store().events(newYork(2026, 10, 1), newYork(2026, 10, 13)), id); };
  // The Saturday comes first, then the rule's Mondays, 10-05 and 10-12. Expanding the rule alone
  // would lose the 3rd.
  EXPECT_EQ(range(),
            (std::vector<Instant>{newYork(2026, 10, 3, 9), newYork(2026, 10, 5, 9), newYork(2026, 10, 12, 9)}));
  store().remove(id, newYork(2026, 10, 3, 9), Scope::thisEvent);
  EXPECT_EQ(range(), (std::vector<Instant>{newYork(2026, 10, 5, 9), newYork(2026, 10, 12, 9)}));
}

// A weekly series written the way other programs write it, with its weekday in the rule, follows
// its moved occurrence to the new weekday instead of keeping the old one.
TEST_F(StoreFixture, MovingASeriesMovesTheWeekdayOfItsRule) {
  store().backend()->create(
      calendarId,
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:by-day@example.test\r\n"
      "DTSTAMP:20260101T000000Z\r\nDTSTART;TZID=America/New_York:20261005T090000\r\n"
      "DTEND;TZID=America/New_York:20261005T100000\r\nSUMMARY:Weekly\r\n"
      "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
      "ATTENDEE;CN=Ada;PARTSTAT=ACCEPTED:mailto:ada@example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const std::string id = SystemCalendarStore::eventId(calendarId, "by-day@example.test");
  SystemCalendarStore::Changes move;
  move.start = newYork(2026, 10, 13, 14);
  move.occurrence = newYork(2026, 10, 12, 9);
  const Event moved = store().update(id, move);
  // The start moved from Monday to Tuesday, so BYDAY=MO has to become TU. Left alone, the rule
  // would go on producing Mondays after a first Tuesday.
  EXPECT_EQ(moved.repeatRule, "FREQ=WEEKLY;INTERVAL=1;BYDAY=TU");
  // The update must carry over properties it does not deal with, such as the attendee's answer;
  // at() throws if the address was lost.
  EXPECT_EQ(moved.attendeeStatuses.get().at("ada@example.test"), "ACCEPTED");
  EXPECT_EQ(startsOf(store().events(newYork(2026, 10, 1), newYork(2026, 10, 21)), id),
            (std::vector<Instant>{newYork(2026, 10, 6, 14), newYork(2026, 10, 13, 14), newYork(2026, 10, 20, 14)}));
}

// Changing one occurrence stores it as a changed occurrence of its own: the others keep their
// time and title, and a second change replaces the first instead of adding another.
TEST_F(StoreFixture, AnOccurrenceMovedFarFromItsSeriesIsReadWhereItNowIs) {
  // A yearly series: no other occurrence lies near the moved one.
  const Event series =
      store().add(newEvent("Review", newYork(2026, 6, 1, 9), newYork(2026, 6, 1, 10), calendarId, Repeat::yearly));
  SystemCalendarStore::Changes changes;
  // Six weeks and two days after the occurrence's own place on 06-01. `occurrence` is not set in
  // the changes, because updateOccurrence() takes it as an argument.
  changes.start = newYork(2026, 7, 15, 14);
  store().updateOccurrence(series.id, newYork(2026, 6, 1, 9), changes);
  const auto startsBetween = [&](Instant from, Instant to) {
    std::vector<Instant> starts;
    for (const Event& found : store().events(from, to))
      if (found.id == series.id) starts.push_back(found.start);
    return starts;
  };
  // The old place is empty, and the new one is found although the yearly rule yields nothing near
  // it. A read that only expands the rule around the window would miss the moved occurrence.
  EXPECT_TRUE(startsBetween(newYork(2026, 5, 31), newYork(2026, 6, 2)).empty());
  EXPECT_EQ(startsBetween(newYork(2026, 7, 14), newYork(2026, 7, 16)),
            (std::vector<Instant>{newYork(2026, 7, 15, 14)}));
  EXPECT_EQ(startsBetween(newYork(2027, 5, 31), newYork(2027, 6, 2)), (std::vector<Instant>{newYork(2027, 6, 1, 9)}));
}

TEST_F(StoreFixture, ChangingOneOccurrenceLeavesTheOthers) {
  const Event series = store().add(
      newEvent("Stand-up", newYork(2026, 10, 26, 9), newYork(2026, 10, 26, 9, 15), calendarId, Repeat::daily));
  SystemCalendarStore::Changes changes;
  changes.title = "Planning";
  changes.start = newYork(2026, 10, 27, 14);
  const Event changed = store().updateOccurrence(series.id, newYork(2026, 10, 27, 9), changes);
  EXPECT_EQ(changed.title.get(), "Planning");
  EXPECT_EQ(changed.start, newYork(2026, 10, 27, 14));
  // No end was given, so the occurrence keeps its 15 minutes at the new time. It also keeps the id
  // of the series, which is how the listing below finds it.
  EXPECT_EQ(changed.end, newYork(2026, 10, 27, 14, 15));
  EXPECT_EQ(changed.id, series.id);

  SystemCalendarStore::Changes again;
  again.location = "Room 2";
  // Once moved, the occurrence is named by where it is now, 14:00, and no longer by its 09:00
  // place in the rule.
  EXPECT_EQ(store().updateOccurrence(series.id, newYork(2026, 10, 27, 14), again).location.get(), "Room 2");

  std::vector<std::pair<Instant, std::string>> seen;
  for (const Event& e : store().events(newYork(2026, 10, 26), newYork(2026, 10, 29)))
    if (e.id == series.id) seen.emplace_back(e.start, e.title.get());
  // The 27th appears once, with the title and time of the first change still there after the
  // second. A leftover at 09:00 or a second copy at 14:00 would make this list longer.
  EXPECT_EQ(seen, (std::vector<std::pair<Instant, std::string>>{{newYork(2026, 10, 26, 9), "Stand-up"},
                                                                {newYork(2026, 10, 27, 14), "Planning"},
                                                                {newYork(2026, 10, 28, 9), "Stand-up"}}));
  // The series never had an occurrence at 10:00 on the 27th, neither by its rule nor by a change,
  // so there is nothing to update.
  EXPECT_THROW(store().updateOccurrence(series.id, newYork(2026, 10, 27, 10), changes), CalendarStore::CalendarError);
}
