/*
 * Checks how the store keeps CalDAV accounts, calendars and events below a mail account, and which
 * calls set, keep or clear a calendar's ctag. The fixture gives each test a new in-memory database
 * with one mail account. The calls mostly follow the course of a sync: saveCalDAV writes what
 * discovery found, replaceCalDAVEvents fills one calendar and stores its tag, and
 * updateCalDAVCalendars merges a newer list. Other calls then write or delete single events.
 */
#include <gtest/gtest.h>

#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using testing::addAccount;
using testing::at;

CalDAVDiscovery discovery(std::vector<CalDAVCalendar> calendars) {
  return {"https://dav.example.org/", "https://dav.example.org/principals/ann/", "https://dav.example.org/cal/ann/",
          std::move(calendars)};
}

// Each calendar built here carries a tag of its own, so the tests can show that this tag does not
// reach the stored row.
CalDAVCalendar calendar(const std::string& href, const std::string& title, std::optional<std::string> color = {}) {
  return {"https://dav.example.org/cal/ann/" + href, title, std::move(color), std::string("discovery-tag"), true};
}

struct CalDAVStore : ::testing::Test {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  // Members are initialized in the order they are declared, so this line needs `store` above it.
  std::int64_t account = *addAccount(*store, "ann@example.org").id;

  // Reads the calendars anew on each call, so the result shows the current rows. The first match
  // wins, which means that titles must be unique within a test. A missing title records a failure
  // and yields an empty record.
  CalDAVCalendarRecord calendarTitled(const std::string& title) {
    for (const auto& c : store->calDAVCalendars()) {
      if (c.title == title) return c;
    }
    ADD_FAILURE() << "no calendar " << title;
    return {};
  }
};

TEST_F(CalDAVStore, SaveReplacesTheAccountWithItsCalendarsAndEvents) {
  auto first = store->saveCalDAV(account, "Ann", discovery({calendar("home/", "Home", "#FF0000")}));
  EXPECT_EQ(first.server, "https://dav.example.org/");
  EXPECT_EQ(first.principal, "https://dav.example.org/principals/ann/");
  EXPECT_FALSE(first.lastSyncAt);
  auto home = calendarTitled("Home");
  EXPECT_FALSE(home.ctag);  // discovery's tag is not kept
  EXPECT_EQ(home.colorHex, "#FF0000");
  store->replaceCalDAVEvents(*home.id, "t1", {{home.href + "a.ics", "e1", "BEGIN:VCALENDAR"}});

  // A second save replaces instead of merging: the account row gets a new id, and the Home
  // calendar and its event go with the old one.
  auto second = store->saveCalDAV(account, "Ann again", discovery({calendar("work/", "Work"), calendar("x/", "X")}));
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(store->calDAVAccount(account), second);
  EXPECT_EQ(store->calDAVAccounts(), std::vector<CalDAVAccountRecord>{second});
  EXPECT_EQ(store->calDAVCalendars().size(), 2u);
  EXPECT_TRUE(store->calDAVEvents(std::nullopt).empty());
  for (const auto& c : store->calDAVCalendars()) EXPECT_FALSE(c.ctag);

  // A discovery that repeats an href fails and leaves the previous rows.
  EXPECT_THROW(store->saveCalDAV(account, "Dup", discovery({calendar("a/", "A"), calendar("a/", "B")})), StoreError);
  // The old record is still there in full, so a failed save leaves no half-finished replacement.
  EXPECT_EQ(store->calDAVAccount(account), second);

  store->deleteCalDAV(account);
  EXPECT_FALSE(store->calDAVAccount(account));
  EXPECT_TRUE(store->calDAVCalendars().empty());
}

TEST_F(CalDAVStore, AFullReplacementKeepsTheRowsOfObjectsStillThere) {
  store->saveCalDAV(account, "Ann", discovery({calendar("home/", "Home")}));
  const auto home = *calendarTitled("Home").id;
  store->replaceCalDAVEvents(
      home, "t1", {{"https://dav.example.org/a.ics", "a1", "a"}, {"https://dav.example.org/b.ics", "b1", "b"}});
  // Looks the id up afresh each time, so the ids before and after a replacement can be compared.
  auto idOf = [&](const std::string& href) -> std::optional<std::int64_t> {
    for (const auto& e : store->calDAVEvents(std::vector<std::int64_t>{home}))
      if (e.href == href) return e.id;
    return std::nullopt;
  };
  const auto a = idOf("https://dav.example.org/a.ics");
  const auto b = idOf("https://dav.example.org/b.ics");

  // a changed, b unchanged, c new, and an object gone.
  store->replaceCalDAVEvents(home, "t2",
                             {{"https://dav.example.org/a.ics", "a2", "a changed"},
                              {"https://dav.example.org/b.ics", "b1", "b"},
                              {"https://dav.example.org/c.ics", "c1", "c"}});
  // Rows are matched by href. The first object keeps its id even though its etag and text changed,
  // so an id held elsewhere still leads to the same object.
  EXPECT_EQ(idOf("https://dav.example.org/a.ics"), a);
  EXPECT_EQ(idOf("https://dav.example.org/b.ics"), b);
  EXPECT_EQ(store->calDAVEvent(*a)->ics, "a changed");
  EXPECT_EQ(store->calDAVEvent(*a)->etag, "a2");
  EXPECT_TRUE(idOf("https://dav.example.org/c.ics"));
  EXPECT_EQ(store->calDAVCalendar(home)->ctag, "t2");

  store->replaceCalDAVEvents(home, "t3", {{"https://dav.example.org/c.ics", "c1", "c"}});
  // The third list names only c, so the rows of a and b are removed.
  EXPECT_FALSE(idOf("https://dav.example.org/a.ics"));
  EXPECT_FALSE(store->calDAVEvent(*b));
  EXPECT_EQ(store->calDAVEvents(std::vector<std::int64_t>{home}).size(), 1u);
}

TEST_F(CalDAVStore, MergingAFetchedCalendarList) {
  auto caldav =
      store->saveCalDAV(account, "Ann", discovery({calendar("home/", "Home", "#FF0000"), calendar("old/", "Old")}));
  auto home = calendarTitled("Home");
  auto old = calendarTitled("Old");
  // Saving a discovery leaves the tags empty, so both calendars get one here; otherwise the merge
  // would have no tag to keep.
  store->replaceCalDAVEvents(*home.id, "home-tag", {});
  store->replaceCalDAVEvents(*old.id, "old-tag", {{old.href + "1.ics", std::nullopt, "X"}});

  CalDAVCalendar renamed = calendar("home/", "Home renamed");  // no colour: the stored one stays
  renamed.isWritable = false;
  // The list passed in is taken as complete: "home/" is matched by href and updated, "new/" is
  // added, and "old/", which is missing from it, is deleted.
  store->updateCalDAVCalendars(*caldav.id, {renamed, calendar("new/", "New", "#00FF00")}, at(5000));

  auto merged = calendarTitled("Home renamed");
  EXPECT_EQ(merged.id, home.id);
  // The fetched calendar carried "discovery-tag", yet the stored tag stays. It belongs to the
  // events already held, and the merge fetched none.
  EXPECT_EQ(merged.ctag, "home-tag");
  EXPECT_EQ(merged.colorHex, "#FF0000");
  EXPECT_FALSE(merged.isWritable);
  EXPECT_FALSE(calendarTitled("New").ctag);
  EXPECT_EQ(store->calDAVCalendars().size(), 2u);
  EXPECT_TRUE(store->calDAVEvents(std::vector<std::int64_t>{*old.id}).empty());  // went with its calendar
  EXPECT_EQ(store->calDAVAccount(account)->lastSyncAt, at(5000));

  store->updateCalDAVCalendars(*caldav.id, {calendar("home/", "Home renamed", "#0000FF"), calendar("new/", "New")},
                               at(6000));
  // A colour that is present does replace the stored one; only a missing colour leaves it as it
  // was.
  EXPECT_EQ(calendarTitled("Home renamed").colorHex, "#0000FF");
  EXPECT_EQ(store->calDAVAccount(account)->lastSyncAt, at(6000));  // set even when nothing changed
}

TEST_F(CalDAVStore, EventsAndTheChangeTag) {
  store->saveCalDAV(account, "Ann", discovery({calendar("home/", "Home"), calendar("work/", "Work")}));
  const auto home = *calendarTitled("Home").id;
  const auto work = *calendarTitled("Work").id;
  // Three objects but only two hrefs, so two rows are expected.
  store->replaceCalDAVEvents(home, "t1",
                             {{"https://dav.example.org/a.ics", "e1", "first"},
                              {"https://dav.example.org/b.ics", std::nullopt, "b"},
                              {"https://dav.example.org/a.ics", "e2", "later"}});
  auto events = store->calDAVEvents(std::vector<std::int64_t>{home});
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    if (e.href.ends_with("a.ics")) {
      EXPECT_EQ(e.ics, "later");  // two objects with one href: the later one is kept
    }
  }
  EXPECT_EQ(store->calDAVCalendar(home)->ctag, "t1");

  auto inserted = store->insertCalDAVEvent({std::nullopt, work, "https://dav.example.org/w.ics", "w1", "w"});
  ASSERT_TRUE(inserted.id);
  EXPECT_EQ(store->calDAVEvent(*inserted.id), inserted);
  // Gives the calendar a tag first. Without it, the check below that a single insert clears the
  // tag would prove nothing.
  store->replaceCalDAVEvents(work, "w-tag", {{inserted.href, inserted.etag, inserted.ics}});
  // The calendar and href are already stored, so this insert overwrites that row instead of adding
  // a second one.
  auto again = store->insertCalDAVEvent({std::nullopt, work, "https://dav.example.org/w.ics", "w2", "w changed"});
  EXPECT_FALSE(store->calDAVCalendar(work)->ctag);  // an event written on its own clears the tag
  EXPECT_EQ(store->calDAVEvents(std::vector<std::int64_t>{work}), std::vector<CalDAVEventRecord>{again});

  // Sets the tag once more, this time so that the update below has something to clear.
  store->replaceCalDAVEvents(work, "w-tag", {{again.href, again.etag, again.ics}});
  auto stored = store->calDAVEvents(std::vector<std::int64_t>{work}).at(0);
  store->updateCalDAVEvent(*stored.id, "https://dav.example.org/w2.ics", std::nullopt, "new text");
  EXPECT_FALSE(store->calDAVCalendar(work)->ctag);
  EXPECT_EQ(store->calDAVEvent(*stored.id)->ics, "new text");
  EXPECT_FALSE(store->calDAVEvent(*stored.id)->etag);
  store->updateCalDAVEvent(12345, "x", std::nullopt, "y");  // no row: nothing happens

  store->replaceCalDAVEvents(home, "t2", {});
  store->deleteCalDAVEvent(*stored.id);
  EXPECT_FALSE(store->calDAVEvent(*stored.id));
  EXPECT_EQ(store->calDAVCalendar(home)->ctag, "t2");  // deleting keeps the tag
  EXPECT_TRUE(store->calDAVEvents(std::vector<std::int64_t>{home}).empty());
  // An empty list selects no calendar, whereas nullopt, used below, selects all of them; mixing up
  // the two would return everything where nothing was asked for.
  EXPECT_TRUE(store->calDAVEvents(std::vector<std::int64_t>{}).empty());
  store->replaceCalDAVEvents(home, std::nullopt, {{"https://dav.example.org/c.ics", std::nullopt, "c"}});
  // Replacing without a tag does not keep the old one: "t2" is gone.
  EXPECT_FALSE(store->calDAVCalendar(home)->ctag);
  EXPECT_EQ(store->calDAVEvents(std::nullopt).size(), 1u);

  // Removing the mail account removes everything below it.
  store->dbWriter().write([&](Database& db) { db.execute("DELETE FROM account WHERE id = ?", {account}); });
  EXPECT_TRUE(store->calDAVAccounts().empty());
  EXPECT_TRUE(store->calDAVEvents(std::nullopt).empty());
}

}  // namespace
}  // namespace quenvale
