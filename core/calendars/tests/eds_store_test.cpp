// The system calendar store against real Evolution Data Server services on a private session bus
// (run under testing/eds/with-eds.sh): the common cases, and events crossing between our code and
// libecal in both directions.

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/calendars/eds_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"

namespace {

// Set while statics are initialised, before the tests run, because expected times are given in New
// York local time. SetUpTestSuite() asserts that it worked.
const bool zoneSet = [] { return setenv("TZ", "America/New_York", 1) == 0; }();

// libecal straight, without our code: what another program sees.
struct Direct {
  ESourceRegistry* registry = nullptr;

  // Connects anew on each call and hands the caller a reference to release. An unknown source or a
  // failed connection gives null; the error's details are dropped.
  ECalClient* client(const std::string& uid, ECalClientSourceType type = E_CAL_CLIENT_SOURCE_TYPE_EVENTS) {
    ESource* source = e_source_registry_ref_source(registry, uid.c_str());
    if (!source) return nullptr;
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, type, static_cast<guint32>(-1), nullptr, &error);
    g_object_unref(source);
    g_clear_error(&error);
    return client ? E_CAL_CLIENT(client) : nullptr;
  }

  // The stored text of each object in a calendar or task list. A series and its changed occurrence
  // come as two separate texts. A failed connection or query looks the same as an empty list.
  std::vector<std::string> texts(const std::string& uid, ECalClientSourceType type) {
    std::vector<std::string> out;
    ECalClient* c = client(uid, type);
    GSList* comps = nullptr;
    // The query "#t" is true for every object, so nothing is filtered out.
    if (c && e_cal_client_get_object_list_as_comps_sync(c, "#t", &comps, nullptr, nullptr)) {
      for (GSList* at = comps; at; at = at->next) {
        gchar* text = e_cal_component_get_as_string(static_cast<ECalComponent*>(at->data));
        out.emplace_back(text);
        // libecal allocated this text for the caller; `out` already holds its own copy.
        g_free(text);
      }
    }
    g_slist_free_full(comps, g_object_unref);
    if (c) g_object_unref(c);
    return out;
  }

  // Empties a calendar or task list through libecal, so that the cleaning does not depend on the
  // store under test.
  void clear(const std::string& uid, ECalClientSourceType type) {
    ECalClient* c = client(uid, type);
    GSList* comps = nullptr;
    if (c && e_cal_client_get_object_list_as_comps_sync(c, "#t", &comps, nullptr, nullptr)) {
      // A series and its changed occurrences share one UID. Gathering the UIDs in a set asks for
      // one removal per series, and E_CAL_OBJ_MOD_ALL takes the changed occurrences along with it.
      std::set<std::string> uids;
      for (GSList* at = comps; at; at = at->next)
        uids.insert(e_cal_component_get_uid(static_cast<ECalComponent*>(at->data)));
      for (const auto& each : uids)
        e_cal_client_remove_object_sync(c, each.c_str(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                        nullptr);
    }
    g_slist_free_full(comps, g_object_unref);
    if (c) g_object_unref(c);
  }

  // The starts of every instance in [from, to), as libecal expands them.
  std::vector<std::time_t> instances(const std::string& calendar, const std::string& uid, std::time_t from,
                                     std::time_t to) {
    // The callback is a plain C function pointer, so the lambda can capture nothing. The UID
    // looked for and the starts found travel through its data pointer in this struct instead.
    struct Collect {
      std::string uid;
      std::vector<std::time_t> starts;
    } collect{uid, {}};
    ECalClient* c = client(calendar);
    e_cal_client_generate_instances_sync(
        c, from, to, nullptr,
        [](ICalComponent* comp, ICalTime* start, ICalTime*, gpointer data, GCancellable*, GError**) -> gboolean {
          auto* out = static_cast<Collect*>(data);
          // The expansion covers the whole calendar, so other events are passed over here. Each
          // start is converted with its own zone, which makes it comparable with timeOf().
          if (out->uid == i_cal_component_get_uid(comp))
            out->starts.push_back(i_cal_time_as_timet_with_zone(start, i_cal_time_get_timezone(start)));
          // TRUE asks for the next instance; FALSE would end the expansion early.
          return TRUE;
        },
        &collect);
    g_object_unref(c);
    // Sorted so that the comparisons do not depend on the order in which libecal produces the
    // instances, such as a moved one after the rest of its series.
    std::sort(collect.starts.begin(), collect.starts.end());
    return collect.starts;
  }
};

// Made on first use and kept for the whole process, so the "Work" calendar is created once.
// SetUp() empties it between tests but does not remove it.
Direct& direct() {
  static Direct d = [] {
    Direct made;
    made.registry = e_source_registry_new_sync(nullptr, nullptr);
    // A second calendar on this computer, as another program would make it.
    ESource* work = e_source_new_with_uid("kestovar-work", nullptr, nullptr);
    e_source_set_display_name(work, "Work");
    // The parent places the calendar in the account "local-stub", where AccountsOfTheStore looks
    // for it.
    e_source_set_parent(work, "local-stub");
    // Asking for the extension adds it when the source has none, and it is this extension that
    // makes the source a calendar.
    auto* extension = static_cast<ESourceBackend*>(e_source_get_extension(work, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(extension, "local");
    // Written in lower case; the store is expected to report it as "#FF0000".
    e_source_selectable_set_color(E_SOURCE_SELECTABLE(extension), "#ff0000");
    GList* list = g_list_append(nullptr, work);
    e_source_registry_create_sources_sync(made.registry, list, nullptr, nullptr);
    // Frees the list's own nodes but not the source in it, whose reference is released on the next
    // line.
    g_list_free(list);
    g_object_unref(work);
    return made;
  }();
  return d;
}

// Runs each test against real services with two emptied calendars, an emptied task list and a new
// store. The backend connection is shared by the suite, so what it keeps in memory can outlast a
// single test.
class StoreFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(zoneSet);
    ASSERT_TRUE(direct().registry);
    // A failed connection leaves `shared_` null; SetUp() then fails each test with a readable
    // message.
    shared_ = std::shared_ptr<quenvale::CalendarBackend>(quenvale::EdsCalendarBackend::connect());
  }
  void SetUp() override {
    ASSERT_TRUE(shared_) << "Evolution Data Server does not answer";
    direct().clear(calendarId, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
    direct().clear(otherCalendarId, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
    direct().clear("system-task-list", E_CAL_CLIENT_SOURCE_TYPE_TASKS);
    store_ = std::make_unique<quenvale::SystemCalendarStore>(shared_);
  }

  quenvale::SystemCalendarStore& store() { return *store_; }
  // Reads the list through libecal, so a reminder is seen as it was stored and not as our own
  // store would report it.
  std::vector<std::string> remindersIn(const std::string& listId) {
    return direct().texts(listId, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
  }

  // Static because the test framework makes a new fixture object for each test, while the
  // connection is to be made once.
  static inline std::shared_ptr<quenvale::CalendarBackend> shared_;
  std::unique_ptr<quenvale::SystemCalendarStore> store_;
  std::string calendarId = "system-calendar";
  // Must stay the UID that direct() gives the calendar it creates.
  std::string otherCalendarId = "kestovar-work";
};

}  // namespace

#include "core/calendars/tests/store_cases.hpp"

namespace {

// Whole seconds, the unit in which libecal gives the starts of instances.
std::time_t timeOf(Instant instant) { return static_cast<std::time_t>(secondsOf(instant)); }

// A daily meeting in Berlin's zone with five occurrences, the third taken out and the second moved two
// hours later, organised by someone else, with two attendees who answered differently.
const char* kInvitedSeries =
    "BEGIN:VEVENT\r\n"
    "UID:series-from-elsewhere@example.test\r\n"
    "DTSTAMP:20260901T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20260921T100000\r\n"
    "DTEND;TZID=Europe/Berlin:20260921T110000\r\n"
    "SUMMARY:Planning\r\n"
    "RRULE:FREQ=DAILY;COUNT=5\r\n"
    "EXDATE;TZID=Europe/Berlin:20260923T100000\r\n"
    "ORGANIZER;CN=Bob Builder:mailto:bob@example.test\r\n"
    "ATTENDEE;CN=Ada Lovelace;PARTSTAT=ACCEPTED:mailto:Ada@Example.test\r\n"
    "ATTENDEE;PARTSTAT=DELEGATED:mailto:carol@example.test\r\n"
    "END:VEVENT\r\n";

// RECURRENCE-ID names the slot this occurrence had in the series, 10:00 on the 22nd, while DTSTART
// gives its new time, 12:00. Ada's answer differs from the one in the series, so a test can tell
// which of the two objects was read.
const char* kMovedOccurrence =
    "BEGIN:VEVENT\r\n"
    "UID:series-from-elsewhere@example.test\r\n"
    "DTSTAMP:20260901T000000Z\r\n"
    "RECURRENCE-ID;TZID=Europe/Berlin:20260922T100000\r\n"
    "DTSTART;TZID=Europe/Berlin:20260922T120000\r\n"
    "DTEND;TZID=Europe/Berlin:20260922T130000\r\n"
    "SUMMARY:Planning (moved)\r\n"
    "ORGANIZER;CN=Bob Builder:mailto:bob@example.test\r\n"
    "ATTENDEE;CN=Ada Lovelace;PARTSTAT=TENTATIVE:mailto:Ada@Example.test\r\n"
    "ATTENDEE;PARTSTAT=DELEGATED:mailto:carol@example.test\r\n"
    "END:VEVENT\r\n";

// A full hour of a day in September 2026 on Berlin's clock, which is then two hours ahead of UTC:
// berlin(21, 10) is 08:00 UTC.
Instant berlin(int day, int hour) { return TimeZone::named("Europe/Berlin")->instant({2026, 9, day, hour, 0, 0}); }

// Stores the series as another program would. The order matters: the zone comes first because the
// objects name it by TZID, then the series, and last the occurrence that changes it. A failed
// assertion here leaves this helper only; the calling test goes on.
void writeInvitedSeries(const std::string& calendar) {
  ECalClient* c = direct().client(calendar);
  ASSERT_TRUE(c);
  GError* error = nullptr;
  // libical owns its built-in zones, so this one is not released below.
  ICalTimezone* zone = i_cal_timezone_get_builtin_timezone("Europe/Berlin");
  ASSERT_TRUE(e_cal_client_add_timezone_sync(c, zone, nullptr, &error)) << error->message;
  ICalComponent* master = i_cal_component_new_from_string(kInvitedSeries);
  ASSERT_TRUE(e_cal_client_create_object_sync(c, master, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
      << error->message;
  ICalComponent* moved = i_cal_component_new_from_string(kMovedOccurrence);
  // E_CAL_OBJ_MOD_THIS stores the component as a change to the one occurrence its RECURRENCE-ID
  // names; the rest of the series stays as it is.
  ASSERT_TRUE(e_cal_client_modify_object_sync(c, moved, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
      << error->message;
  g_object_unref(master);
  g_object_unref(moved);
  g_object_unref(c);
}

// Writes through our store and checks the result through libecal: first the stored fields, then
// the expanded instances, and finally what is left after each kind of removal.
TEST_F(StoreFixture, OurEventsAsLibecalSeesThem) {
  NewEvent e = newEvent("Yoga", newYork(2026, 10, 26, 18), newYork(2026, 10, 26, 19), calendarId, Repeat::weekly);
  e.alerts = std::vector<int>{10};
  const Event added = store().add(e);
  const std::string uid = *added.externalId;

  ECalClient* c = direct().client(calendarId);
  ICalComponent* read = nullptr;
  // The null recurrence identifier asks for the series itself, not for one of its occurrences.
  ASSERT_TRUE(e_cal_client_get_object_sync(c, uid.c_str(), nullptr, &read, nullptr, nullptr));
  EXPECT_STREQ(i_cal_component_get_summary(read), "Yoga");
  ICalTime* start = i_cal_component_get_dtstart(read);
  // The store names the zone its own way ("/freeassociation.sourceforge.net/America/New_York").
  EXPECT_TRUE(std::string(i_cal_time_get_tzid(start)).ends_with("America/New_York")) << i_cal_time_get_tzid(start);
  // The hour is the one on New York's clock. Had the start been stored in UTC, it would read 22.
  EXPECT_EQ(i_cal_time_get_hour(start), 18);
  g_object_unref(start);
  g_object_unref(read);
  g_object_unref(c);

  // The weekly series crosses the end of daylight-saving time and stays at 18:00 local time.
  const std::vector<std::time_t> expected{timeOf(newYork(2026, 10, 26, 18)), timeOf(newYork(2026, 11, 2, 18)),
                                          timeOf(newYork(2026, 11, 9, 18))};
  // The first two starts lie seven days and one hour apart: 18:00 is 22:00 UTC on 26 October and
  // 23:00 UTC on 2 November. The window ends before the fourth occurrence on 16 November.
  EXPECT_EQ(direct().instances(calendarId, uid, timeOf(newYork(2026, 10, 20)), timeOf(newYork(2026, 11, 15))),
            expected);

  // Taking out the middle occurrence must leave the one after it, so the series may not simply be
  // ended here.
  store().remove(added.id, newYork(2026, 11, 2, 18), Scope::thisEvent);
  EXPECT_EQ(direct().instances(calendarId, uid, timeOf(newYork(2026, 10, 20)), timeOf(newYork(2026, 11, 15))),
            (std::vector<std::time_t>{expected[0], expected[2]}));
  // Ends the series from 9 November on. The window now reaches to 31 December, so the occurrences
  // of 16 November and later would show if only a single one had been removed.
  store().remove(added.id, newYork(2026, 11, 9, 18), Scope::futureEvents);
  EXPECT_EQ(direct().instances(calendarId, uid, timeOf(newYork(2026, 10, 20)), timeOf(newYork(2026, 12, 31))),
            (std::vector<std::time_t>{expected[0]}));
}

// The other direction: libecal writes the series and our store reads it.
TEST_F(StoreFixture, LibecalEventsAsWeReadThem) {
  writeInvitedSeries(calendarId);
  // The window holds all five days of the rule, the 21st to the 25th. The 23rd is taken out and
  // the 22nd shows at 12:00 in place of 10:00, which leaves four events.
  const auto events = store().events(berlin(20, 0), berlin(27, 0));
  std::vector<std::pair<Instant, std::string>> seen;
  for (const Event& e : events) seen.emplace_back(e.start, e.title);
  EXPECT_EQ(seen, (std::vector<std::pair<Instant, std::string>>{{berlin(21, 10), "Planning"},
                                                                {berlin(22, 12), "Planning (moved)"},
                                                                {berlin(24, 10), "Planning"},
                                                                {berlin(25, 10), "Planning"}}));
  // Stops the test before events[0] and events[1] are read from a list that is too short.
  ASSERT_EQ(events.size(), 4u);
  const Event& first = events[0];
  EXPECT_EQ(first.organizer.get(), "Bob Builder");
  EXPECT_EQ(first.organizerEmail.get(), "bob@example.test");
  // Carol has no CN, so her address serves as her name.
  EXPECT_EQ(first.attendees.get(), (std::vector<std::string>{"Ada Lovelace", "carol@example.test"}));
  EXPECT_EQ(first.attendeeEmails.get(), (std::vector<std::string>{"Ada@Example.test", "carol@example.test"}));
  EXPECT_EQ(first.attendeeStatuses.get(), (std::map<std::string, std::string>{{"ada@example.test", "ACCEPTED"},
                                                                              {"carol@example.test", "NEEDS-ACTION"}}));
  EXPECT_TRUE(first.isInvitation({"ada@example.test"}));
  // COUNT stays 5 although one day is taken out, since the exception is not part of the rule. A
  // rule with a count is no simple choice, so `repeats` is absent.
  EXPECT_EQ(first.repeatRule, "FREQ=DAILY;INTERVAL=1;COUNT=5");
  EXPECT_EQ(first.repeats, std::nullopt);
  ASSERT_TRUE(first.timeZone);
  // The store may put a prefix of its own before the zone's name, so only a part of it is
  // compared.
  EXPECT_NE(first.timeZone->identifier().find("Berlin"), std::string::npos);
  EXPECT_EQ(events[1].answer({"ada@example.test"}), "TENTATIVE");
  EXPECT_TRUE(events[1].isRecurring);
  // The moved occurrence has the series' identifier too. Pointing at a single occurrence therefore
  // takes its start as well, as remove() does below.
  for (const Event& e : events) EXPECT_EQ(e.id, first.id);
  EXPECT_EQ(store().eventWithUID("series-from-elsewhere@example.test")->start, berlin(21, 10));
}

// Every series of a calendar is listed whole on a read (a changed occurrence can lie anywhere), so
// the list is kept while the calendar is unchanged: the views read the same weeks again and again.
// A change by this program is seen at the next read, one by another program once the store's new
// revision reached this connection.
TEST_F(StoreFixture, TheSeriesOfACalendarAreListedAgainOnlyAfterItChanged) {
  writeInvitedSeries(calendarId);
  auto read = [&] { return store().events(berlin(20, 0), berlin(27, 0)).size(); };
  // The counter belongs to the calling thread, which is also the thread the store reads on, so
  // these reads are counted here.
  auto listings = [] { return quenvale::EdsCalendarBackend::seriesListingsOnThisThread(); };
  EXPECT_EQ(read(), 4u);
  // Taken after the first read, which may have to list the series; the two reads that follow must
  // add nothing.
  std::int64_t before = listings();
  EXPECT_EQ(read(), 4u);
  EXPECT_EQ(read(), 4u);
  EXPECT_EQ(listings() - before, 0);

  store().add(newEvent("Stand-up", berlin(21, 9), berlin(21, 10), otherCalendarId, Repeat::daily));
  before = listings();
  // The daily event gives six occurrences before the 27th, the 21st to the 26th, on top of the
  // four of the invited series.
  EXPECT_EQ(read(), 10u);
  EXPECT_EQ(listings() - before, 1);  // only the calendar written

  // Another program moves the series' second occurrence again.
  ECalClient* c = direct().client(calendarId);
  ASSERT_TRUE(c);
  std::string moved = kMovedOccurrence;
  // Seven characters, the length of "T120000", are replaced, so the line break and DTEND after
  // them stay. The new text moves the occurrence from 12:00-13:00 to 15:00-16:00.
  moved.replace(moved.find("T120000\r\nDTEND"), 7, "T150000");
  moved.replace(moved.find("T130000"), 7, "T160000");
  ICalComponent* later = i_cal_component_new_from_string(moved.c_str());
  GError* error = nullptr;
  ASSERT_TRUE(e_cal_client_modify_object_sync(c, later, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
      << error->message;
  g_object_unref(later);
  g_object_unref(c);
  // Reads the store afresh on each call, and gives a default instant when the moved occurrence is
  // not listed, which keeps the wait going.
  auto movedStart = [&] {
    for (const Event& e : store().events(berlin(20, 0), berlin(27, 0)))
      if (e.title == "Planning (moved)") return e.start;
    return Instant{};
  };
  // The revision arrives by a signal; waiting for it is bounded.
  for (int i = 0; i < 250 && movedStart() != berlin(22, 15); ++i) g_usleep(20000);
  // The wait also ends when its 250 tries of 20 ms, about five seconds, are used up, so the result
  // is checked once more.
  EXPECT_EQ(movedStart(), berlin(22, 15));
}

// Changing a series someone else wrote keeps its attendees, their answers and its moved occurrence.
TEST_F(StoreFixture, ChangesKeepWhatTheyDoNotTouch) {
  writeInvitedSeries(calendarId);
  // The series was not added through our store, so its identifier is put together from its
  // calendar and UID.
  const std::string id = SystemCalendarStore::eventId(calendarId, "series-from-elsewhere@example.test");
  SystemCalendarStore::Changes changes;
  // Fields left unset in `changes` ask for no change, so the checks below look for the parts of
  // the series that were not named.
  changes.title = "Planning, renamed";
  changes.alerts = std::vector<int>{30};
  const Event changed = store().update(id, changes);
  EXPECT_EQ(changed.title.get(), "Planning, renamed");
  EXPECT_EQ(changed.alerts, std::vector<int>{30});
  EXPECT_EQ(changed.attendeeStatuses.get().at("ada@example.test"), "ACCEPTED");

  bool sawMaster = false;
  bool sawMoved = false;
  for (const std::string& text : direct().texts(calendarId, E_CAL_CLIENT_SOURCE_TYPE_EVENTS)) {
    // The changed occurrence is stored as an object of its own, and RECURRENCE-ID tells it from
    // the series. The new title is expected in the series only.
    if (text.find("RECURRENCE-ID") != std::string::npos) {
      sawMoved = true;
      EXPECT_NE(text.find("Planning (moved)"), std::string::npos);
    } else {
      sawMaster = true;
      EXPECT_NE(text.find("PARTSTAT=ACCEPTED"), std::string::npos) << text;
      EXPECT_NE(text.find("CN=Bob Builder"), std::string::npos) << text;
      EXPECT_NE(text.find("EXDATE"), std::string::npos) << text;
      // iCalendar text writes a comma as a backslash and a comma; the second backslash belongs to
      // the C++ literal.
      EXPECT_NE(text.find("Planning\\, renamed"), std::string::npos) << text;
    }
  }
  // Without this check an empty or partial listing would pass, because the expectations in the
  // loop would not run.
  EXPECT_TRUE(sawMaster && sawMoved);
  EXPECT_EQ(store().events(berlin(20, 0), berlin(27, 0)).size(), 4u);

  // Removing the moved occurrence through us removes it for libecal too.
  store().remove(id, berlin(22, 12), Scope::thisEvent);
  EXPECT_EQ(direct().instances(calendarId, "series-from-elsewhere@example.test", timeOf(berlin(20, 0)),
                               timeOf(berlin(27, 0))),
            (std::vector<std::time_t>{timeOf(berlin(21, 10)), timeOf(berlin(24, 10)), timeOf(berlin(25, 10))}));
}

// Uses no fixture, because shared() chooses its own backend; the name shows that the choice did
// not fall to the local store.
TEST(SharedStore, UsesEvolutionDataServerWhenItAnswers) {
  ASSERT_TRUE(SystemCalendarStore::shared().backend());
  EXPECT_EQ(SystemCalendarStore::shared().backend()->name(), "Evolution Data Server");
  EXPECT_EQ(SystemCalendarStore::shared().access(), CalendarStore::Access::granted);
}

TEST_F(StoreFixture, AccountsOfTheStore) {
  const auto accounts = store().accounts();
  const auto local = std::find_if(accounts.begin(), accounts.end(), [](const auto& a) { return a.id == "local-stub"; });
  ASSERT_NE(local, accounts.end());
  EXPECT_EQ(local->title, "On This Computer");
  EXPECT_EQ(local->icon, "desktopcomputer");
  std::vector<std::string> titles;
  // Title and colour are joined so that a single search checks both for the same calendar.
  for (const auto& c : local->calendars) titles.push_back(c.title + " " + c.colorHex);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Work #FF0000"), titles.end());
  // Neither the address nor the host belongs to this account, so the match comes from the calendar
  // titles, where "WORK" finds "Work" despite the capitals. The next line shows that "Personal"
  // alone is not enough.
  EXPECT_EQ(store().existingAccount("ada@other.test", "imap.other.test", {"Personal", "WORK"}), "On This Computer");
  EXPECT_EQ(store().existingAccount("ada@other.test", "imap.other.test", {"Personal"}), std::nullopt);
  EXPECT_EQ(store().defaultCalendarId(), "system-calendar");
  // Read-only accounts (birthdays from the address book) come after every writable one.
  bool readOnlySeen = false;
  // Once a read-only account has been passed, a writable one after it breaks the order. An account
  // without calendars counts as read-only here.
  for (const auto& a : accounts) {
    const bool writable =
        std::any_of(a.calendars.begin(), a.calendars.end(), [](const auto& c) { return c.isWritable; });
    if (!writable) readOnlySeen = true;
    EXPECT_FALSE(readOnlySeen && writable) << a.title;
  }
}

// Another program adds a calendar, disables, enables and renames it, and removes it: the store's
// observers hear each change as one from outside, with no write through the store. The registry of
// this program was made by the other program's side (`direct()`) on this thread, so its signals come
// in this thread's main context, which the wait runs as the application's main loop would.
TEST_F(StoreFixture, ObserversHearOfSourcesOtherProgramsChange) {
  // Atomic because the store may call the observer on a thread of the backend's while this thread
  // reads the counts.
  std::atomic<int> outside = 0;
  std::atomic<int> writes = 0;
  // Notices come for as long as `handle` lives. It is declared after the counters, so it goes
  // before them when the test ends.
  auto handle = store().observe([&](SystemCalendarStore::Change change) {
    ++(change == SystemCalendarStore::Change::outside ? outside : writes);
  });
  // Handles what is already waiting, without blocking, so that a late signal of the previous step
  // is not taken for the next one.
  auto settle = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  // Waits up to ten seconds for the count to leave `before`. It polls instead of blocking in the
  // main context, since a notice given on another thread need not wake that context.
  auto heard = [&](int before) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (outside == before && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return outside != before;
  };
  auto listed = [&] {
    for (const auto& info : store().calendars())
      if (info.id == "kestovar-elsewhere") return true;
    return false;
  };
  ESourceRegistry* registry = direct().registry;
  // Gives a new reference each time, or null when the source is gone; write() releases it.
  auto source = [&] { return e_source_registry_ref_source(registry, "kestovar-elsewhere"); };
  auto write = [](ESource* changed) {
    // The setters change the source object in this process; this call sends the change to the
    // service, from where others learn of it.
    const bool written = changed && e_source_write_sync(changed, nullptr, nullptr);
    if (changed) g_object_unref(changed);
    return written;
  };
  struct Step {
    const char* what;
    std::function<bool()> act;
    bool listedAfter;
  };
  // The steps build on each other and must stay in this order. A disabled source is still found in
  // the registry, though the store no longer lists it, which is how the next step can enable it
  // again.
  const std::vector<Step> steps{
      {"added",
       [&] {
         ESource* made = e_source_new_with_uid("kestovar-elsewhere", nullptr, nullptr);
         e_source_set_display_name(made, "Elsewhere");
         e_source_set_parent(made, "local-stub");
         auto* extension = static_cast<ESourceBackend*>(e_source_get_extension(made, E_SOURCE_EXTENSION_CALENDAR));
         e_source_backend_set_backend_name(extension, "local");
         GList* list = g_list_append(nullptr, made);
         const bool created = e_source_registry_create_sources_sync(registry, list, nullptr, nullptr);
         g_list_free(list);
         g_object_unref(made);
         return created;
       },
       true},
      {"disabled",
       [&] {
         ESource* changed = source();
         if (changed) e_source_set_enabled(changed, FALSE);
         return write(changed);
       },
       false},
      {"enabled",
       [&] {
         ESource* changed = source();
         if (changed) e_source_set_enabled(changed, TRUE);
         return write(changed);
       },
       true},
      {"renamed",
       [&] {
         ESource* changed = source();
         if (changed) e_source_set_display_name(changed, "Elsewhere, renamed");
         return write(changed);
       },
       true},
      {"removed",
       [&] {
         ESource* gone = source();
         // Removal has its own call and does not go through write(), so the reference is released
         // here.
         const bool removed = gone && e_source_remove_sync(gone, nullptr, nullptr);
         if (gone) g_object_unref(gone);
         return removed;
       },
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    settle();
    // Taken after settling and before the step acts, so that a notice arriving during the step
    // itself is counted.
    const int before = outside;
    ASSERT_TRUE(step.act());
    EXPECT_TRUE(heard(before));
    // What was heard is what the store lists now.
    EXPECT_EQ(listed(), step.listedAfter);
  }
  // The changes were made through libedataserver, so none of them may be reported as a write of
  // this store.
  EXPECT_EQ(writes, 0);
}

}  // namespace
