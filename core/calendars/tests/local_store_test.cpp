// The local calendar store, the one used on a desktop without Evolution Data Server.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"

namespace {

// Days and clock changes of these tests are New York's; set before anything reads the zone.
const bool zoneSet = [] { return setenv("TZ", "America/New_York", 1) == 0; }();

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zoneSet);
    folder_ =
        std::filesystem::temp_directory_path() / ("kestovar-calendars-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    backend_ = std::make_shared<quenvale::LocalCalendarBackend>(folder_ / "calendars.sqlite");
    backend_->addCalendar({"work", "Work", "local-stub", "", "#ff0000", true},
                          quenvale::CalendarBackend::ItemKind::events);
    store_ = std::make_unique<quenvale::SystemCalendarStore>(backend_);
    calendarId = "system-calendar";
    otherCalendarId = "work";
  }
  void TearDown() override {
    store_.reset();
    backend_.reset();
    std::filesystem::remove_all(folder_);
  }

  quenvale::SystemCalendarStore& store() { return *store_; }

  // The to-do texts of a reminder list, read from the file itself.
  std::vector<std::string> remindersIn(const std::string& listId) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open((folder_ / "calendars.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT ics FROM item WHERE calendarId = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, listId.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  std::filesystem::path folder_;
  std::shared_ptr<quenvale::LocalCalendarBackend> backend_;
  std::unique_ptr<quenvale::SystemCalendarStore> store_;
  std::string calendarId;
  std::string otherCalendarId;
};

}  // namespace

#include "core/calendars/tests/store_cases.hpp"

TEST_F(StoreFixture, EventsOutliveTheObjectThatWroteThem) {
  const Event added = store().add(newEvent("Kept", newYork(2026, 5, 1, 9), newYork(2026, 5, 1, 10), calendarId));
  store_.reset();
  backend_.reset();
  SystemCalendarStore reopened(std::make_shared<LocalCalendarBackend>(folder_ / "calendars.sqlite"));
  EXPECT_EQ(reopened.event(added.id), added);
}

// Reading a day from a calendar of 10,000 events parses the events of that day and the open-ended
// series, not the calendar.
TEST_F(StoreFixture, ARangeReadCostsWhatTheRangeHolds) {
  // The filler goes into the file in one transaction, as an import would; the store reads it as its own.
  const Instant first = newYork(2020, 1, 1, 9);
  constexpr int count = 10000;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "calendars.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO item (calendarId, uid, ics, firstStart, lastEnd) VALUES (?, ?, ?, ?, ?)", -1,
                       &insert, nullptr);
    for (int i = 0; i < count; ++i) {
      // Two an hour apart each day, from 2020 on: 10,000 events over 13 years.
      const Instant start = first + Seconds(86400.0 * (i / 2) + 3600.0 * (i % 2));
      const std::string uid = "filler-" + std::to_string(i);
      const std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
                              "\r\nDTSTART:" + CalendarObject::DateStyle::utcStyle().text(start) +
                              "\r\nDTEND:" + CalendarObject::DateStyle::utcStyle().text(start + Seconds(1800)) +
                              "\r\nSUMMARY:Filler\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      sqlite3_bind_text(insert, 1, calendarId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, ics.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, secondsOf(start) - 2 * 86400);
      sqlite3_bind_double(insert, 5, secondsOf(start) + 1800 + 2 * 86400);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  store().add(newEvent("Every day", newYork(2019, 1, 1, 12), newYork(2019, 1, 1, 13), calendarId, Repeat::daily));

  const auto before = SystemCalendarStore::readCostOnThisThread();
  const auto day = store().events(newYork(2021, 3, 3), newYork(2021, 3, 4));
  const auto after = SystemCalendarStore::readCostOnThisThread();
  EXPECT_EQ(day.size(), 3u);
  // The day's two events, the series, and the few events the zone margin lets in.
  EXPECT_LE(after.itemsRead - before.itemsRead, 16);
  EXPECT_EQ(after.occurrences - before.occurrences, 3);

  // Free slots over three years walk each busy interval a bounded number of times.
  const quenvale::Calendar calendar = quenvale::Calendar{}.withTimeZone(*TimeZone::named("America/New_York"));
  const auto slots = store().freeSlots(newYork(2021, 1, 1), newYork(2024, 1, 1), 1800, 8, 18, calendar);
  const auto walked = SystemCalendarStore::readCostOnThisThread();
  const std::int64_t occurrences = walked.occurrences - after.occurrences;
  EXPECT_GT(occurrences, 3 * 365 * 3 - 10);
  EXPECT_LE(walked.busyIntervalsVisited - after.busyIntervalsVisited, 2 * occurrences + 2);
  // Each day: 08:00-09:00, the half hour between the two events, the time before the series, the afternoon.
  EXPECT_EQ(slots.size(), 1095u * 4);
}

TEST(LocalAccounts, AccountsAreGroupedTitledAndOrdered) {
  ASSERT_TRUE(zoneSet);
  using K = CalendarBackend::SourceKind;
  using I = CalendarBackend::ItemKind;
  auto backend = std::make_shared<LocalCalendarBackend>(":memory:");
  backend->addSource({"icloud", "iCloud", K::caldav});
  backend->addSource({"dav", "ada@example.org", K::caldav});
  backend->addSource({"birthdays", "Birthdays & Anniversaries", K::birthdays});
  backend->addSource({"ews", "Contoso", K::exchange});
  backend->addCalendar({"i1", "b", "icloud", "", "#00ff00", true}, I::events);
  backend->addCalendar({"i2", "A", "icloud", "", std::nullopt, true}, I::events);
  backend->addCalendar({"i3", "a", "icloud", "", "#7fff7fff7fff", true}, I::events);
  backend->addCalendar({"d1", "Home", "dav", "", "#abc", true}, I::events);
  backend->addCalendar({"d2", "Work", "dav", "", "bogus", true}, I::events);
  backend->addCalendar({"b1", "Birthdays", "birthdays", "", std::nullopt, false}, I::events);
  backend->addCalendar({"e1", "Calendar", "ews", "", std::nullopt, true}, I::events);
  backend->addCalendar({"x1", "Stray", "unknown-source", "", std::nullopt, true}, I::events);
  const SystemCalendarStore store(backend);

  const auto accounts = store.accounts();
  std::vector<std::string> titles;
  for (const auto& a : accounts) titles.push_back(a.title);
  // Writable accounts by title, the read-only birthdays last; the stray source keeps its empty title.
  EXPECT_EQ(titles,
            (std::vector<std::string>{"", "ada@example.org", "Contoso", "iCloud", "On This Computer", "Birthdays"}));
  const auto& icloud = accounts[3];
  EXPECT_EQ(icloud.icon, "icloud");
  EXPECT_EQ(icloud.detail, "iCloud account in Online Accounts or Evolution");
  std::vector<std::string> order;
  for (const auto& c : icloud.calendars) order.push_back(c.title + " " + c.colorHex);
  EXPECT_EQ(order, (std::vector<std::string>{"A #3478F6", "a #7F7F7F", "b #00FF00"}));
  EXPECT_EQ(accounts[1].icon, "at");
  EXPECT_EQ(accounts[1].calendars[0].colorHex, "#AABBCC");
  EXPECT_EQ(accounts[1].calendars[1].colorHex, "#3478F6");
  EXPECT_EQ(accounts[2].icon, "building.2");
  EXPECT_EQ(accounts[0].detail, "From Online Accounts or Evolution");
  EXPECT_EQ(accounts[0].icon, "calendar");
  EXPECT_EQ(accounts[4].icon, "desktopcomputer");
  EXPECT_EQ(accounts[5].icon, "gift");

  struct Case {
    const char* email;
    const char* host;
    std::vector<std::string> titles;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"ADA@Example.org", "imap.example.org", {}, "ada@example.org"},  // own title is the address
      {"ada@me.com", "imap.mail.me.com", {}, "iCloud"},                // provider hint
      {"bob@other.test", "imap.other.test", {"Home"}, std::nullopt},   // one common title only
      {"bob@other.test", "imap.other.test", {"home", "WORK"}, "ada@example.org"},
      {"contoso", "mail.test", {}, "Contoso"},  // no at sign: the whole text is the domain
      {"bob@other.test", "imap.other.test", {"Calendar"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(store.existingAccount(c.email, c.host, c.titles), c.expected);
  }
}

TEST(LocalAccounts, DefaultCalendarSkipsReadOnlyOnes) {
  auto backend = std::make_shared<LocalCalendarBackend>(":memory:");
  const SystemCalendarStore store(backend);
  EXPECT_EQ(store.defaultCalendarId(), "system-calendar");
  backend->addCalendar({"system-calendar", "Personal", "local-stub", "", std::nullopt, false},
                       CalendarBackend::ItemKind::events);
  EXPECT_EQ(store.defaultCalendarId(), std::nullopt);
  backend->addCalendar({"late", "Later", "local-stub", "", std::nullopt, true}, CalendarBackend::ItemKind::events);
  EXPECT_EQ(store.defaultCalendarId(), "late");
}

// Without Evolution Data Server on the bus the shared store is the local one, in the data folder.
TEST(SharedStore, FallsBackToTheLocalStoreWithoutEds) {
  const auto home = std::filesystem::temp_directory_path() / ("kestovar-calendar-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  SystemCalendarStore& shared = SystemCalendarStore::shared();
  ASSERT_TRUE(shared.backend());
  EXPECT_EQ(shared.backend()->name(), "local calendar store");
  EXPECT_TRUE(std::filesystem::exists(home / "Kestovar" / "calendars.sqlite"));
  const Event added = shared.add(newEvent("Local", newYork(2026, 5, 1, 9), newYork(2026, 5, 1, 10), std::nullopt));
  EXPECT_EQ(shared.event(added.id), added);
  std::filesystem::remove_all(home);
}

TEST_F(StoreFixture, ReadOnlyCalendarsRefuseChanges) {
  const Event added = store().add(newEvent("Fixed", newYork(2026, 5, 1, 9), newYork(2026, 5, 1, 10), otherCalendarId));
  backend_->addCalendar({"work", "Work", "local-stub", "", std::nullopt, false}, CalendarBackend::ItemKind::events);
  SystemCalendarStore::Changes changes;
  changes.title = "Moved";
  try {
    store().update(added.id, changes);
    FAIL() << "changed an event of a read-only calendar";
  } catch (const CalendarStore::CalendarError& error) {
    EXPECT_EQ(error.kind(), CalendarStore::CalendarError::Kind::noWritableCalendar);
  }
  // The store itself refuses new events there.
  EXPECT_THROW(store().add(newEvent("New", newYork(2026, 5, 2, 9), newYork(2026, 5, 2, 10), otherCalendarId)),
               CalendarStoreFailure);
  EXPECT_EQ(store().event(added.id)->title.get(), "Fixed");
}

// A store keeps the parsed form of what it read; what it shows must be what a store that parses
// every read shows, while another writer changes, adds and removes events behind its back.
TEST_F(StoreFixture, KeptParsedEventsReadAsAFreshParse) {
  SystemCalendarStore fresh(backend_, 0);
  const Instant monday = newYork(2026, 4, 6, 9);
  const Event weekly = store().add(newEvent("Weekly", monday, monday + Seconds(3600), calendarId, Repeat::weekly));
  const Event daily =
      store().add(newEvent("Daily", monday + Seconds(7200), monday + Seconds(9000), calendarId, Repeat::daily));
  const Event single = store().add(newEvent("Single", monday + Seconds(86400), monday + Seconds(90000), calendarId));
  store().add(newEvent("Elsewhere", monday + Seconds(3 * 86400), monday + Seconds(3 * 86400 + 60), otherCalendarId));
  auto allDay = newEvent("Holiday", newYork(2026, 4, 9), newYork(2026, 4, 10), calendarId);
  allDay.isAllDay = true;
  store().add(allDay);

  struct Range {
    Instant from, to;
  };
  const std::vector<Range> ranges = {{newYork(2026, 4, 1), newYork(2026, 5, 12)},
                                     {newYork(2026, 4, 6), newYork(2026, 4, 7)},
                                     {newYork(2026, 4, 13, 10), newYork(2026, 4, 13, 11)},
                                     {newYork(2026, 3, 1), newYork(2026, 4, 1)}};
  auto same = [&](const char* step) {
    for (const auto& range : ranges) {
      EXPECT_EQ(store().events(range.from, range.to), fresh.events(range.from, range.to)) << step;
      EXPECT_EQ(store().events(range.from, range.to, std::vector<std::string>{otherCalendarId}),
                fresh.events(range.from, range.to, std::vector<std::string>{otherCalendarId}))
          << step;
    }
    EXPECT_EQ(store().event(weekly.id), fresh.event(weekly.id)) << step;
  };
  same("as written");

  // Reading the month again parses nothing.
  const auto before = SystemCalendarStore::readCostOnThisThread();
  const auto month = store().events(ranges[0].from, ranges[0].to);
  EXPECT_EQ(SystemCalendarStore::readCostOnThisThread().itemsRead, before.itemsRead);
  EXPECT_FALSE(month.empty());

  // Another writer moves one occurrence, renames the series, deletes and adds: only what changed
  // is parsed again.
  SystemCalendarStore::Changes moved;
  moved.start = monday + Seconds(7 * 86400 + 3600);
  moved.end = monday + Seconds(7 * 86400 + 7200);
  fresh.updateOccurrence(weekly.id, monday + Seconds(7 * 86400), moved);
  SystemCalendarStore::Changes renamed;
  renamed.title = "Daily stand-up";
  fresh.update(daily.id, renamed);
  fresh.remove(single.id, std::nullopt, CalendarStore::DeleteScope::all);
  fresh.add(newEvent("New", monday + Seconds(2 * 86400), monday + Seconds(2 * 86400 + 600), calendarId));
  const auto beforeChange = SystemCalendarStore::readCostOnThisThread();
  store().events(ranges[0].from, ranges[0].to);
  EXPECT_EQ(SystemCalendarStore::readCostOnThisThread().itemsRead - beforeChange.itemsRead, 3);
  same("after another writer's changes");

  // A calendar renamed in the file shows under its new name.
  backend_->addCalendar({otherCalendarId, "Renamed", "local-stub", "", "#00ff00", true},
                        quenvale::CalendarBackend::ItemKind::events);
  same("after a calendar was renamed");
  const auto renamedRead = store().events(ranges[0].from, ranges[0].to, std::vector<std::string>{otherCalendarId});
  ASSERT_EQ(renamedRead.size(), 1u);
  EXPECT_EQ(renamedRead[0].calendarTitle.get(), "Renamed");

  // A store that keeps two objects still reads every object right.
  SystemCalendarStore small(backend_, 2);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& range : ranges) EXPECT_EQ(small.events(range.from, range.to), fresh.events(range.from, range.to));
  }
}

// Observers hear of each write that succeeded, and of none once their handle is gone.
TEST_F(StoreFixture, ObserversHearOfWritesThatSucceeded) {
  int heard = 0;
  auto handle = store().observe([&](SystemCalendarStore::Change) { ++heard; });
  const Instant nine = newYork(2026, 4, 7, 9);
  const Event added = store().add(newEvent("Told", nine, nine + Seconds(3600), calendarId, Repeat::weekly));
  EXPECT_EQ(heard, 1);
  EXPECT_ANY_THROW(store().add(newEvent("Nowhere", nine, nine + Seconds(60), "no-such-calendar")));
  EXPECT_EQ(heard, 1);
  SystemCalendarStore::Changes renamed;
  renamed.title = "Told again";
  store().update(added.id, renamed);
  store().remove(added.id, nine + Seconds(7 * 86400), CalendarStore::DeleteScope::thisEvent);
  EXPECT_EQ(heard, 3);
  // A write through another store object over the same file is that object's to tell.
  SystemCalendarStore other(backend_);
  other.remove(added.id, std::nullopt, CalendarStore::DeleteScope::all);
  EXPECT_EQ(heard, 3);
  handle.reset();
  store().add(newEvent("Unheard", nine, nine + Seconds(60), calendarId));
  EXPECT_EQ(heard, 3);
}
