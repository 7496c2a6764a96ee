// The calendar side of the state object over a local calendar store in a private folder: the
// visible range and events, hiding calendars, saving events with invitations, the invitation and
// cancellation mail, and answering invitations. Mail is recorded instead of sent; the road
// through real servers is in calendar_road_peers_test.cpp.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/tests/calendar_fixture.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/store/migrations.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::CalendarStore;
using quenvale::EmailAddress;
using quenvale::Instant;
using quenvale::instantFromSeconds;
using quenvale::Invitation;
using quenvale::OutgoingMessage;

constexpr double march10 = 1773133200;  // Tuesday 2026-03-10 09:00 UTC

class CalendarModelTest : public ModelTest {
 protected:
  CalendarModelTest() {
    backend_ = std::make_shared<quenvale::LocalCalendarBackend>(folder_.path / "calendars.sqlite");
    backend_->addSource({"team-source", "Team", quenvale::CalendarBackend::SourceKind::caldav});
    backend_->addCalendar({"work", "Work", "team-source", "Team", "#ff0000", true},
                          quenvale::CalendarBackend::ItemKind::events);
    backend_->addCalendar({"holidays", "Holidays", "team-source", "Team", "#00ff00", false},
                          quenvale::CalendarBackend::ItemKind::events);
    store_ = std::make_shared<quenvale::SystemCalendarStore>(backend_);
    clock_->setWall(std::chrono::time_point_cast<quenvale::Date::duration>(instantFromSeconds(march10)));
  }
  ~CalendarModelTest() override {
    calendar_.reset();
    model_.reset();
    runUntilIdle();
  }

  CalendarModel& calendar() {
    if (!calendar_) {
      model();
      CalendarModel::Services services;
      services.calendar = store_;
      services.userCalendar = userCalendar_;
      services.calDAV = calDAV_;
      services.settingsSaved = [this](std::string key) { savedSettings_.push_back(std::move(key)); };
      services.send = [this](OutgoingMessage message) -> asio::awaitable<void> {
        if (sendFailure_) throw std::runtime_error(*sendFailure_);
        sent_.push_back(std::move(message));
        co_return;
      };
      calendar_ = CalendarModel::attach(model_, services);
    }
    return *calendar_;
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    return runOnMain(*main_, glib_, std::move(operation));
  }

  CalendarStore::NewEvent newEvent(const std::string& title, double start, double length = 3600,
                                   std::optional<std::string> calendarId = "work") {
    return CalendarStore::NewEvent(title, instantFromSeconds(start), instantFromSeconds(start + length), false,
                                   std::nullopt, std::nullopt, std::nullopt, std::move(calendarId), std::nullopt,
                                   std::nullopt, CalendarStore::Repeat::never);
  }
  static quenvale::Account account(std::int64_t id, std::string email, std::string fullName = "", bool isDemo = false) {
    quenvale::Account a = accountWith(id, std::move(email));
    a.fullName = std::move(fullName);
    a.isDemo = isDemo;
    return a;
  }

  TemporaryFolder folder_;
  std::shared_ptr<quenvale::LocalCalendarBackend> backend_;
  std::shared_ptr<quenvale::SystemCalendarStore> store_;
  std::shared_ptr<CalendarModel> calendar_;
  std::vector<OutgoingMessage> sent_;
  std::optional<std::string> sendFailure_;
  std::shared_ptr<quenvale::CalDAVService> calDAV_;
  std::vector<std::string> savedSettings_;
  quenvale::Calendar userCalendar_{quenvale::TimeZone::utc(), 2};
};

// MARK: The visible range and its events

TEST_F(CalendarModelTest, MonthViewLoadsSixWeeksFromTheWeekOfTheFirstAndSortsByStartThenTitle) {
  CalendarModel& c = calendar();
  store_->add(newEvent("Zebra", march10));
  store_->add(newEvent("Apple", march10));
  store_->add(newEvent("Early", march10 - 3600));
  store_->add(newEvent("April", march10 + 40 * 86400.0));  // outside the grid of March
  run(c.reloadVisibleEventsNow());

  // March 2026 starts on a Sunday; weeks start on Monday, so the grid starts on 23 February.
  EXPECT_EQ(c.visibleRange.peek().start, instantFromSeconds(1771804800));
  EXPECT_EQ(c.visibleDays().size(), 42u);
  std::vector<std::string> titles;
  for (const auto& event : c.visibleEvents.peek()) titles.push_back(event.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Early", "Apple", "Zebra"}));
  EXPECT_EQ(c.todayEventCount.peek(), 3);
  // The store's own "Personal" calendar and the team's.
  ASSERT_EQ(model().calendarAccounts.peek().size(), 2u);

  struct Case {
    CalendarMode mode;
    double start;
    std::size_t days;
  };
  for (const Case& k : {Case{CalendarMode::day, 1773100800, 1}, Case{CalendarMode::week, 1773014400, 7}}) {
    model().calendarMode = k.mode;
    run(c.reloadVisibleEventsNow());
    EXPECT_EQ(c.visibleRange.peek().start, instantFromSeconds(k.start));
    EXPECT_EQ(c.visibleDays().size(), k.days);
  }
}

TEST_F(CalendarModelTest, RangesFollowTheCalendarsDaysAndTheChosenFirstWeekday) {
  // Sundays begin the week where the user lives; the days of Berlin are 23 and 25 hours long when
  // the clocks change.
  userCalendar_ = quenvale::Calendar{*quenvale::TimeZone::named("Europe/Berlin"), 1};
  CalendarModel& c = calendar();
  struct Case {
    CalendarMode mode;
    std::optional<std::int64_t> firstWeekday;
    double day, start, end;
  };
  const std::vector<Case> cases = {
      {CalendarMode::day, std::nullopt, 1774778400, 1774738800, 1774821600},  // 29 March: 23 hours
      {CalendarMode::day, std::nullopt, 1792926000, 1792879200, 1792969200},  // 25 October: 25 hours
      {CalendarMode::week, 2, 1773572400, 1773010800, 1773615600},            // Sunday 15 March, Mondays first
      {CalendarMode::week, 0, 1773572400, 1773529200, 1774134000},            // out of range: Sundays first
      {CalendarMode::week, 9, 1773572400, 1773529200, 1774134000},
      {CalendarMode::month, 2, 1781085600, 1780264800, 1783893600},  // June begins on a Monday: 42 days from the 1st
  };
  for (const auto& k : cases) {
    if (k.firstWeekday)
      model().settings().set("calendarFirstWeekday", *k.firstWeekday);
    else
      model().settings().remove("calendarFirstWeekday");
    model().calendarMode = k.mode;
    model().calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(instantFromSeconds(k.day));
    run(c.reloadVisibleEventsNow());
    EXPECT_EQ(c.visibleRange.peek().start, instantFromSeconds(k.start)) << k.day;
    EXPECT_EQ(c.visibleRange.peek().end, instantFromSeconds(k.end)) << k.day;
  }
}

// The system store, the calendar accounts and the mail accounts' links are read on the background
// executor beside the calendar service's listing; the view must show what reading the store in
// place, then listing, then sorting showed.
TEST_F(CalendarModelTest, AReloadReadsTheSystemStoreOffTheMainThreadAndShowsWhatTheReadInPlaceShowed) {
  ServiceThread background;
  ServiceThread service;
  AppModel::Environment env = environment();
  env.background = background.io.get_executor();
  model_ = AppModel::create(db_, env);
  const auto linked = db_->addAccount(accountWith(std::nullopt, "ana@example.org"));
  quenvale::CalDAVDiscovery discovery{"http://127.0.0.1:9/", "/p/", "/h/", {}};
  discovery.calendars.push_back({"http://127.0.0.1:9/h/work/", "Remote", std::nullopt, "1", true});
  db_->saveCalDAV(*linked.id, "Ana's server", discovery);
  auto wrapped = [](const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
  };
  // A series with a moved and a removed occurrence in a zone, an all-day event, and one at the
  // same start as a store event so that the merge's order by title matters.
  const std::vector<quenvale::CalDAVObject> objects = {
      {"http://127.0.0.1:9/h/work/1.ics", "\"1\"",
       wrapped("BEGIN:VEVENT\r\nUID:series\r\nDTSTART;TZID=Europe/Berlin:20260302T083000\r\n"
               "DTEND;TZID=Europe/Berlin:20260302T093000\r\nRRULE:FREQ=WEEKLY\r\n"
               "EXDATE;TZID=Europe/Berlin:20260316T083000\r\nSUMMARY:Standup\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:series\r\nRECURRENCE-ID;TZID=Europe/Berlin:20260323T083000\r\n"
               "DTSTART;TZID=Europe/Berlin:20260324T100000\r\nDTEND;TZID=Europe/Berlin:20260324T110000\r\n"
               "SUMMARY:Standup moved\r\nEND:VEVENT\r\n")},
      {"http://127.0.0.1:9/h/work/2.ics", "\"1\"",
       wrapped("BEGIN:VEVENT\r\nUID:holiday\r\nDTSTART;VALUE=DATE:20260310\r\nDTEND;VALUE=DATE:20260311\r\n"
               "SUMMARY:Holiday\r\nEND:VEVENT\r\n")},
      {"http://127.0.0.1:9/h/work/3.ics", "\"1\"",
       wrapped("BEGIN:VEVENT\r\nUID:beside\r\nDTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\n"
               "SUMMARY:Middle\r\nEND:VEVENT\r\n")},
  };
  db_->replaceCalDAVEvents(*db_->calDAVCalendars().at(0).id, "1", objects);
  const quenvale::Calendar utc{quenvale::TimeZone::utc(), 2};
  calDAV_ = std::make_shared<quenvale::CalDAVService>(
      db_, [](const std::string&) { return std::optional<std::string>(); }, nullptr, service.io.get_executor(),
      quenvale::CalDAVService::Options{{}, utc});
  store_->add(newEvent("Zebra", march10));
  store_->add(newEvent("Apple", march10));
  store_->add(newEvent("Later", march10 + 7 * 86400.0, 86400));

  CalendarModel& c = calendar();
  model().calendarMode = CalendarMode::month;
  runUntilIdle();
  const auto before = quenvale::SystemCalendarStore::readCostOnThisThread();
  {
    StatementsOnThisThread onMain(*db_);
    run(c.reloadVisibleEventsNow());
    EXPECT_EQ(onMain.count(), 0) << "the mail store was read on the main thread";
  }
  EXPECT_EQ(quenvale::SystemCalendarStore::readCostOnThisThread().itemsRead, before.itemsRead);
  EXPECT_EQ(model().calendarLinks.peek(),
            (std::map<std::int64_t, std::int64_t>{{*linked.id, *db_->calDAVAccounts().at(0).id}}));
  ASSERT_EQ(model().calendarAccounts.peek().size(), 3u);  // the store's two and the linked one

  const auto range = c.visibleRange.peek();
  auto expected = store_->events(range.start, range.end, std::nullopt);
  auto listed = asio::co_spawn(service.io, calDAV_->events(range.start, range.end, std::nullopt), asio::use_future);
  for (auto& event : listed.get()) expected.push_back(std::move(event));
  std::stable_sort(expected.begin(), expected.end(), rangeEventPrecedes);
  EXPECT_EQ(c.visibleEvents.peek(), expected);
  std::vector<std::string> titles;
  for (const auto& event : c.visibleEvents.peek()) {
    if (event.start >= instantFromSeconds(march10 - 86400) && event.start < instantFromSeconds(march10 + 86400))
      titles.push_back(event.title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Holiday", "Apple", "Middle", "Zebra"}));
  // Gone before the threads whose executors they hold, reads still under way first.
  calendar_.reset();
  model_.reset();
  drain(background);
  calDAV_.reset();
  runUntilIdle();
}

TEST_F(CalendarModelTest, HiddenCalendarsLeaveTheViewAndTodaysCountButAChosenCalendarIsShownAnyway) {
  backend_->addCalendar({"home", "Home", "team-source", "Team", "#0000ff", true},
                        quenvale::CalendarBackend::ItemKind::events);
  CalendarModel& c = calendar();
  store_->add(newEvent("Work item", march10));
  store_->add(newEvent("Home item", march10, 3600, "home"));
  run(c.reloadVisibleEventsNow());
  ASSERT_EQ(c.visibleEvents.peek().size(), 2u);
  EXPECT_EQ(c.shownCalendarIds(), std::nullopt);

  const auto applied = c.reloadsApplied();
  c.setCalendarShown("home", false);
  runUntilIdle();
  EXPECT_EQ(c.reloadsApplied(), applied + 1);  // one reload for the change
  ASSERT_EQ(c.visibleEvents.peek().size(), 1u);
  EXPECT_EQ(c.visibleEvents.peek()[0].title, "Work item");
  EXPECT_EQ(c.todayEventCount.peek(), 1);
  EXPECT_EQ(settings_->textList("hiddenCalendarIds"), std::vector<std::string>{"home"});
  EXPECT_TRUE(model().sidebarHiddenCalendars.peek().empty());  // still listed in the sidebar

  // Hiding it again changes nothing and reloads nothing.
  c.setCalendarShown("home", false);
  runUntilIdle();
  EXPECT_EQ(c.reloadsApplied(), applied + 1);

  // The sidebar's choice of one calendar shows it even while its events are hidden elsewhere.
  model().selectedScope = quenvale::MailboxScope::calendarItem("home");
  EXPECT_EQ(c.shownCalendarIds(), std::vector<std::string>{"home"});
  model().selectedScope = quenvale::MailboxScope::calendarItem("gone");
  EXPECT_EQ(c.shownCalendarIds(), std::vector<std::string>{});
  model().selectedScope = quenvale::MailboxScope::calendarAccount("team-source");
  EXPECT_EQ(c.shownCalendarIds(), (std::vector<std::string>{"holidays", "work"}));

  // Hiding the account hides it from the sidebar and all its events; showing it brings both back.
  model().selectedScope = std::nullopt;
  const auto accounts = model().calendarAccounts.peek();
  c.hideCalendarAccount(*std::find_if(accounts.begin(), accounts.end(), [](auto& a) { return a.id == "team-source"; }));
  runUntilIdle();
  EXPECT_TRUE(c.visibleEvents.peek().empty());
  EXPECT_EQ(model().sidebarHiddenCalendars.peek(), std::set<std::string>{"team-source"});
  c.showCalendarAccount("team-source");
  runUntilIdle();
  EXPECT_TRUE(model().hiddenCalendarIds.peek().empty());
  EXPECT_EQ(c.visibleEvents.peek().size(), 2u);
}

TEST_F(CalendarModelTest, MovingThroughTimeReloadsOnlyWhenTheDayChanges) {
  CalendarModel& c = calendar();
  store_->add(newEvent("Standup", march10));
  run(c.reloadVisibleEventsNow());
  const auto applied = c.reloadsApplied();

  // Another time on the same day, with events shown: no reload.
  model().calendarDay = model().calendarDay.peek() + std::chrono::hours(3);
  runUntilIdle();
  EXPECT_EQ(c.reloadsApplied(), applied);

  // 31 January plus one month is the last day of February.
  model().calendarMode = CalendarMode::month;
  model().calendarDay =
      std::chrono::time_point_cast<quenvale::Date::duration>(instantFromSeconds(1769817600));  // 2026-01-31
  runUntilIdle();
  c.moveCalendar(1);
  runUntilIdle();
  EXPECT_EQ(quenvale::Instant(model().calendarDay.peek()), instantFromSeconds(1772236800));  // 2026-02-28
  EXPECT_GT(c.reloadsApplied(), applied);
  model().calendarMode = CalendarMode::week;
  c.moveCalendar(-1);
  EXPECT_EQ(quenvale::Instant(model().calendarDay.peek()), instantFromSeconds(1772236800 - 7 * 86400.0));
}

TEST_F(CalendarModelTest, PickerGroupsKeepWritableCalendarsAndTellAccountsOfOneTitleApart) {
  CalendarModel& c = calendar();
  auto info = [](std::string id, std::string title, bool writable) {
    CalendarStore::CalendarInfo calendar;
    calendar.id = std::move(id);
    calendar.title = std::move(title);
    calendar.isWritable = writable;
    return calendar;
  };
  auto first = calendarAccountWith("g1", "Google");
  first.calendars = {info("caldav:1", "Holidays", false), info("caldav:2", "ann@x.test", true)};
  auto second = calendarAccountWith("g2", "google");
  second.calendars = {info("caldav:3", "Team", true)};
  auto readOnly = calendarAccountWith("r", "Subscribed");
  readOnly.calendars = {info("caldav:4", "Feed", false)};
  model().calendarAccounts = {first, readOnly, second};

  const auto groups = c.orderedCalendarAccounts();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "Google \u2013 ann@x.test");
  EXPECT_EQ(groups[1].title, "google \u2013 2");  // no calendar with an address: its place among the kept
  EXPECT_EQ(groups[0].calendars.size(), 1u);
  EXPECT_EQ(c.calendarGroup("caldav:3")->id, "g2");
  EXPECT_FALSE(c.calendarGroup("caldav:4"));
  EXPECT_EQ(c.writableCalendars().size(), 2u);
}

// MARK: Saving events

TEST(CalendarAddresses, AnAddressMatchesOnlyAsAWholeAddress) {
  struct Case {
    const char* text;
    const char* address;
    bool found;
  };
  for (const Case& k : {
           Case{"bob@x.test", "bob@x.test", true},
           Case{"Work (BOB@X.TEST)", "bob@x.test", true},
           Case{"Calendar of bob@x.test.", "bob@x.test", true},
           Case{"jimbob@x.test", "bob@x.test", false},
           Case{"bob@x.test.evil", "bob@x.test", false},
           Case{"bob@x.testing", "bob@x.test", false},
           Case{"jimbob@x.test, bob@x.test", "bob@x.test", true},
           Case{"anything", "", false},
       }) {
    EXPECT_EQ(CalendarModel::containsWholeAddress(k.text, k.address), k.found) << k.text << " / " << k.address;
  }
}

TEST_F(CalendarModelTest, TheSendingAccountIsTheOneWhoseWholeAddressNamesTheCalendarsAccount) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test"), account(2, "ann@x.test"), account(3, "demo@x.test", "", true)};
  auto owner = calendarAccountWith("s", "JimBob@X.test");
  owner.calendars = {CalendarStore::CalendarInfo{"cal", "Cal", "", "s", "", true}};
  model().calendarAccounts = {owner};
  // "bob@x.test" lies inside "jimbob@x.test" but is not that address.
  EXPECT_THROW(c.invitationSender("cal"), InvitationSenderError);

  model().calendarAccounts.modify([](auto& accounts) { accounts[0].title = "Ann@X.test"; });
  EXPECT_EQ(c.invitationSender("cal"), 2);
  settings_->set("composeDefaultFrom", std::int64_t{1});
  EXPECT_EQ(c.invitationSender(std::nullopt), 1);
  settings_->remove("composeDefaultFrom");
  model().accounts = {account(1, "bob@x.test"), account(3, "demo@x.test", "", true)};
  EXPECT_EQ(c.invitationSender(std::nullopt), 1);  // the only account that is not the demo
}

TEST_F(CalendarModelTest, AnEventWithAttendeesIsWrittenOnlyWhenASenderIsKnownAndGetsItsRequest) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test", "  Bob Organiser "), account(2, "ann@x.test")};
  run(c.reloadVisibleEventsNow());
  auto meeting = newEvent("Plan; review, \"Q1\"", march10, -600);  // ends before it starts
  meeting.attendees = {EmailAddress("Cy", "cy@y.test"), EmailAddress("di@y.test")};

  EXPECT_THROW(run(c.saveEvent(meeting)), InvitationSenderError);
  EXPECT_TRUE(store_->events(instantFromSeconds(march10 - 86400), instantFromSeconds(march10 + 86400)).empty());

  settings_->set("composeDefaultFrom", std::int64_t{1});
  const auto delivery = run(c.saveEvent(meeting));
  EXPECT_EQ(delivery.kind, CalendarModel::Delivery::Kind::mail);
  EXPECT_EQ(delivery.accountId, 1);
  ASSERT_TRUE(delivery.ics);
  const auto invitation = Invitation::parse(*delivery.ics, quenvale::Calendar{quenvale::TimeZone::utc(), 2});
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->summary, "Plan; review, \"Q1\"");  // escaped in the text, read back whole
  EXPECT_EQ(invitation->end, invitation->start);
  EXPECT_EQ(invitation->sequence, 0);
  ASSERT_TRUE(invitation->organizer);
  EXPECT_EQ(invitation->organizer->email, "bob@x.test");
  EXPECT_EQ(invitation->organizer->name, "Bob Organiser");
  EXPECT_EQ(invitation->attendees.size(), 2u);
  const auto stored = store_->events(instantFromSeconds(march10 - 86400), instantFromSeconds(march10 + 86400));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(settings_->integer("invitationSequence." + *stored[0].externalId), 0);

  // Without attendees nothing is to be told.
  EXPECT_EQ(run(c.saveEvent(newEvent("Alone", march10))).kind, CalendarModel::Delivery::Kind::none);
}

TEST_F(CalendarModelTest, TheDefaultCalendarIgnoresAStoredChoiceThatCannotTakeEvents) {
  CalendarModel& c = calendar();
  run(c.reloadVisibleEventsNow());
  settings_->set("calendarDefaultCalendar", std::string("holidays"));  // read-only
  EXPECT_EQ(c.defaultCalendarId(), store_->defaultCalendarId());
  backend_->addCalendar({"home", "Home", "team-source", "Team", "#0000ff", true},
                        quenvale::CalendarBackend::ItemKind::events);
  run(c.reloadVisibleEventsNow());
  settings_->set("calendarDefaultCalendar", std::string("home"));
  EXPECT_EQ(c.defaultCalendarId(), "home");
}

// MARK: Invitation and cancellation mail

constexpr const char* storedMeeting =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:meet-1\r\n"
    "DTSTAMP:20260301T000000Z\r\nDTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\nSUMMARY:Review\r\n"
    "ORGANIZER:mailto:bob@x.test\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:cy@y.test\r\n"
    "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:di@y.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

EventDraft draftAt(double start, std::string location, std::string notes, bool allDay = false) {
  EventDraft draft = EventDraft::newDraft(instantFromSeconds(start), instantFromSeconds(start + 3600), allDay, {});
  draft.location = std::move(location);
  draft.notes = std::move(notes);
  return draft;
}

TEST_F(CalendarModelTest, InvitationMailEscapesTheEventsTextInHTMLAndKeepsItPlainElsewhere) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test", "   ")};
  const std::string title = "Q&A <script>alert(1)</script> &lt;";
  run(c.sendInvitationMail(Invitation::Method::request, storedMeeting, title,
                           draftAt(march10, "Room <7>", "Bring:\n<b>slides</b> & notes"),
                           {EmailAddress("cy@y.test"), EmailAddress("di@y.test")}, 1, Invitation::CancelKind::event()));
  ASSERT_EQ(sent_.size(), 1u);
  const OutgoingMessage& m = sent_[0];
  EXPECT_EQ(m.subject, "Invitation: " + title + " @ Tuesday, 10 March 2026 09:00");
  EXPECT_EQ(m.textBody,
            "You are invited to \u201C" + title + "\u201D on Tuesday, 10 March 2026 09:00.\nLocation: Room <7>");
  ASSERT_TRUE(m.htmlBody);
  const std::string& html = *m.htmlBody;
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("Q&amp;A &lt;script&gt;alert(1)&lt;/script&gt; &amp;lt;"), std::string::npos);
  EXPECT_NE(html.find("Bring:<br>&lt;b&gt;slides&lt;/b&gt; &amp; notes"), std::string::npos);
  EXPECT_NE(html.find("Room &lt;7&gt;"), std::string::npos);
  // A full name of blanks only: the address twice.
  EXPECT_NE(html.find(">bob@x.test &lt;bob@x.test&gt;</td>"), std::string::npos);
  ASSERT_TRUE(m.calendarPart);
  EXPECT_EQ(m.calendarPart->method, "REQUEST");
  EXPECT_NE(m.calendarPart->ics.find("METHOD:REQUEST"), std::string::npos);
  EXPECT_EQ(m.accountId, 1);
  EXPECT_EQ(m.to.size(), 2u);

  c.postDeliveryNotice(true, 1);
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "Invitations sent");
  EXPECT_EQ(model().notice.peek()->message, "Emailed from bob@x.test.");
}

TEST_F(CalendarModelTest, ACancellationNamesItsRecipientsAndShowsNoNotes) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test", "Bob")};
  run(c.sendInvitationMail(Invitation::Method::cancel, storedMeeting, "Review", draftAt(march10, "", "secret", true),
                           {EmailAddress("di@y.test")}, 1, Invitation::CancelKind::attendees()));
  ASSERT_EQ(sent_.size(), 1u);
  const OutgoingMessage& m = sent_[0];
  EXPECT_EQ(m.subject, "Cancelled: Review @ Tuesday, 10 March 2026");  // all day: no time
  EXPECT_EQ(m.textBody, "\u201CReview\u201D on Tuesday, 10 March 2026 has been cancelled.");
  EXPECT_EQ(m.calendarPart->method, "CANCEL");
  EXPECT_EQ(m.htmlBody->find("secret"), std::string::npos);
  EXPECT_EQ(m.htmlBody->find(">Where<"), std::string::npos);
  EXPECT_NE(m.htmlBody->find(">Cancelled</div>"), std::string::npos);
  EXPECT_NE(m.htmlBody->find("This event was cancelled. Your calendar app can remove it."), std::string::npos);
  const auto parsed = Invitation::parse(m.calendarPart->ics, quenvale::Calendar{quenvale::TimeZone::utc(), 2});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->method, Invitation::Method::cancel);
  ASSERT_EQ(parsed->attendees.size(), 1u);
  EXPECT_EQ(parsed->attendees[0].email, "di@y.test");
}

TEST_F(CalendarModelTest, InvitationMailIsRefusedWithoutARealAccountOrAnEventToRewrite) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "demo@x.test", "", true), account(2, "bob@x.test")};
  EXPECT_THROW(run(c.sendInvitationMail(Invitation::Method::request, storedMeeting, "Review", draftAt(march10, "", ""),
                                        {EmailAddress("cy@y.test")}, 1, Invitation::CancelKind::event())),
               InvitationSenderError);
  try {
    run(c.sendInvitationMail(Invitation::Method::request, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "Review",
                             draftAt(march10, "", ""), {EmailAddress("cy@y.test")}, 2,
                             Invitation::CancelKind::event()));
    ADD_FAILURE() << "no event, yet mail was written";
  } catch (const quenvale::CalDAVService::WriteError& error) {
    EXPECT_EQ(error.kind(), quenvale::CalDAVService::WriteError::Kind::notFound);
  }
  EXPECT_TRUE(sent_.empty());
  // The notice names the first account with the id, demo or not; none gives no address.
  c.postDeliveryNotice(false, 1);
  EXPECT_EQ(model().notice.peek()->title, "Cancellation sent");
  EXPECT_EQ(model().notice.peek()->message, "Emailed from demo@x.test.");
  c.postDeliveryNotice(false, 9);
  EXPECT_EQ(model().notice.peek()->message, "Emailed from .");
}

// MARK: Event drafts

TEST_F(CalendarModelTest, TheEventsOfADayIncludeThoseCrossingMidnightAndListAllDayEventsFirst) {
  CalendarModel& c = calendar();
  const double day = 1773100800;  // 2026-03-10 00:00 UTC
  auto event = [](std::string title, double start, double end, bool allDay = false) {
    CalendarStore::Event e;
    e.id = title;
    e.title = std::move(title);
    e.start = instantFromSeconds(start);
    e.end = instantFromSeconds(end);
    e.isAllDay = allDay;
    return e;
  };
  c.visibleEvents = {event("late", day - 3600, day + 3600),
                     event("meeting", day + 8 * 3600, day + 9 * 3600),
                     event("whole previous day", day - 86400, day, true),
                     event("instant", day, day),
                     event("all day", day, day + 86400, true),
                     event("across", day + 23 * 3600, day + 25 * 3600)};
  auto titles = [&](double at) {
    std::vector<std::string> out;
    for (const auto& e : c.eventsOn(instantFromSeconds(at))) out.push_back(e.title);
    return out;
  };
  EXPECT_EQ(titles(day + 12 * 3600), (std::vector<std::string>{"all day", "late", "instant", "meeting", "across"}));
  EXPECT_EQ(titles(day + 86400), std::vector<std::string>{"across"});
  EXPECT_EQ(titles(day - 1), (std::vector<std::string>{"whole previous day", "late"}));
}

TEST(CalendarDrafts, OnlyAWholeWebAddressBecomesTheLink) {
  struct Case {
    const char* notes;
    std::optional<std::string> link;
  };
  for (const Case& k :
       {Case{"  https://meet.example/abc \n", "https://meet.example/abc"}, Case{"http://x.test", "http://x.test"},
        Case{"ftp://x.test", std::nullopt}, Case{"see https://x.test", std::nullopt}, Case{"https://", std::nullopt},
        Case{"HTTPS://x.test", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(CalendarModel::webLink(k.notes), k.link) << k.notes;
  }
}

TEST_F(CalendarModelTest, SavingADraftMakesTheEventAndMailsOnlyWhatTheUserAskedFor) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test", "Bob")};
  run(c.reloadVisibleEventsNow());
  EventDraft draft = EventDraft::newDraft(instantFromSeconds(march10), instantFromSeconds(march10 - 60), false, {});
  draft.calendarId = "work";
  draft.title = " \n ";
  EXPECT_FALSE(run(c.saveEventDraft(draft)));

  // Invitees typed but Send not chosen: saved without attendees, and the user is told.
  draft.title = "  Sync  ";
  draft.invitees = "Cy <cy@y.test>, not an address, di@y.test";
  draft.notes = " https://meet.example/abc ";
  EXPECT_TRUE(run(c.saveEventDraft(draft))) << model().errorMessage.peek().value_or("");
  EXPECT_TRUE(sent_.empty());
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->kind, Notice::Kind::info);
  EXPECT_EQ(model().notice.peek()->message,
            "\u201CSync\u201D is saved. To invite people, open the event, choose Edit and press Send.");
  auto saved = store_->events(instantFromSeconds(march10 - 86400), instantFromSeconds(march10 + 86400));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].title, "Sync");
  EXPECT_EQ(saved[0].end, saved[0].start);  // the end before the start became the start
  EXPECT_EQ(saved[0].url.get(), std::optional<std::string>("https://meet.example/abc"));
  EXPECT_EQ(saved[0].notes.get(), std::nullopt);
  EXPECT_TRUE(saved[0].attendeeEmails.get().empty());

  // With Send: one invitation to both invitees, then the notice.
  draft.sendInvitations = true;
  draft.title = "Sync again";
  EXPECT_TRUE(run(c.saveEventDraft(draft)));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].calendarPart->method, "REQUEST");
  EXPECT_EQ(sent_[0].to.size(), 2u);
  EXPECT_EQ(model().notice.peek()->title, "Invitations sent");
  EXPECT_EQ(model().notice.peek()->message, "Emailed from bob@x.test.");

  // A failed invitation leaves the event saved and says why.
  sendFailure_ = "Refused by the server.";
  draft.title = "Third";
  model().notice = std::nullopt;
  EXPECT_FALSE(run(c.saveEventDraft(draft)));
  EXPECT_EQ(model().errorMessage.peek(), "Refused by the server.");
  EXPECT_FALSE(model().notice.peek());
  EXPECT_EQ(store_->events(instantFromSeconds(march10 - 86400), instantFromSeconds(march10 + 86400)).size(), 3u);
}

TEST_F(CalendarModelTest, ChangingAStoreEventWithInviteesRaisesTheSequenceAndKeepsTheSeriesRule) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test", "Bob")};
  run(c.reloadVisibleEventsNow());
  auto weekly = newEvent("Weekly", march10);
  weekly.repeats = CalendarStore::Repeat::weekly;
  weekly.attendees = {EmailAddress("cy@y.test")};
  const auto first = run(c.saveEvent(weekly));
  ASSERT_TRUE(first.ics);
  c.visibleEvents = {};
  run(c.reloadVisibleEventsNow());
  const auto events = c.eventsOn(instantFromSeconds(march10 + 7 * 86400));
  ASSERT_EQ(events.size(), 1u);

  EventDraft draft = EventDraft::fromEvent(events[0]);
  // The system store keeps no attendees; the editor's invitees field holds them again.
  draft.invitees = "cy@y.test";
  draft.start += std::chrono::hours(2);
  draft.end += std::chrono::hours(2);
  draft.sendInvitations = true;
  EXPECT_TRUE(run(c.saveEventDraft(draft, CalendarModel::EditScope::all))) << model().errorMessage.peek().value_or("");
  ASSERT_EQ(sent_.size(), 1u);
  const auto request = Invitation::parse(sent_[0].calendarPart->ics, quenvale::Calendar{quenvale::TimeZone::utc(), 2});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->sequence, 1);
  EXPECT_EQ(request->uid, *events[0].externalId);
  EXPECT_NE(sent_[0].calendarPart->ics.find("RRULE:FREQ=WEEKLY"), std::string::npos);
  // The series keeps its weekly rule and follows the new time from its first week on.
  EXPECT_EQ(store_->events(instantFromSeconds(march10 + 3600), instantFromSeconds(march10 + 3 * 3600)).size(), 1u);
}

TEST_F(CalendarModelTest, ChangingAnOccurrenceOfASeriesAsksForWhichEventsAndChangesOnlyThose) {
  CalendarModel& c = calendar();
  auto weekly = newEvent("Standup", march10);
  weekly.repeats = CalendarStore::Repeat::weekly;
  store_->add(weekly);
  run(c.reloadVisibleEventsNow());
  const Instant week2 = instantFromSeconds(march10 + 7 * 86400);
  const Instant week3 = instantFromSeconds(march10 + 14 * 86400);
  auto titlesOn = [&](Instant day) {
    std::vector<std::string> titles;
    for (const auto& event : store_->events(day, day + std::chrono::hours(2))) titles.push_back(event.title);
    return titles;
  };
  auto occurrenceOn = [&](Instant day) {
    const auto events = store_->events(day, day + std::chrono::hours(2));
    if (events.size() != 1) throw std::runtime_error("no single occurrence");
    return events.front();
  };

  // The title of the second week's occurrence: nothing is saved until the user says which events.
  EventDraft draft = EventDraft::fromEvent(occurrenceOn(week2));
  draft.title = "Planning";
  ASSERT_TRUE(CalendarModel::asksEditScope(draft));
  EXPECT_FALSE(run(c.saveEventDraft(draft)));
  ASSERT_TRUE(c.editScopeDraft.peek());
  EXPECT_EQ(c.editScopeDraft.peek()->title, "Planning");
  EXPECT_EQ(titlesOn(week2), std::vector<std::string>{"Standup"});
  EXPECT_FALSE(model().errorMessage.peek());

  // This event only: that week is renamed, the weeks around it are not.
  c.editScopeDraft = std::nullopt;
  EXPECT_TRUE(run(c.saveEventDraft(draft, CalendarModel::EditScope::thisEvent)))
      << model().errorMessage.peek().value_or("");
  EXPECT_FALSE(c.editScopeDraft.peek());
  EXPECT_EQ(titlesOn(week2), std::vector<std::string>{"Planning"});
  EXPECT_EQ(titlesOn(instantFromSeconds(march10)), std::vector<std::string>{"Standup"});
  EXPECT_EQ(titlesOn(week3), std::vector<std::string>{"Standup"});

  // All events: the series takes the title.
  EventDraft all = EventDraft::fromEvent(occurrenceOn(week3));
  all.title = "Weekly sync";
  EXPECT_TRUE(run(c.saveEventDraft(all, CalendarModel::EditScope::all))) << model().errorMessage.peek().value_or("");
  EXPECT_EQ(titlesOn(instantFromSeconds(march10)), std::vector<std::string>{"Weekly sync"});
  EXPECT_EQ(titlesOn(week3), std::vector<std::string>{"Weekly sync"});

  // No question for a single event, nor when the change is of the repetition itself.
  EventDraft single = EventDraft::fromEvent(occurrenceOn(week3));
  single.repeats = CalendarStore::Repeat::daily;
  EXPECT_FALSE(CalendarModel::asksEditScope(single));
  store_->add(newEvent("Dentist", march10 + 3 * 3600));
  run(c.reloadVisibleEventsNow());
  const auto dentist = store_->events(instantFromSeconds(march10 + 3 * 3600), instantFromSeconds(march10 + 4 * 3600));
  ASSERT_EQ(dentist.size(), 1u);
  EventDraft once = EventDraft::fromEvent(dentist.front());
  once.title = "Dentist (moved)";
  EXPECT_FALSE(CalendarModel::asksEditScope(once));
  EXPECT_TRUE(run(c.saveEventDraft(once)));
  EXPECT_FALSE(c.editScopeDraft.peek());
}

// MARK: Deleting, moving and duplicating

TEST_F(CalendarModelTest, DeletingMovingAndDuplicatingNeverCancelAMeetingByAccident) {
  backend_->addCalendar({"home", "Home", "team-source", "Team", "#0000ff", true},
                        quenvale::CalendarBackend::ItemKind::events);
  CalendarModel& c = calendar();
  auto weekly = newEvent("Weekly", march10);
  weekly.repeats = CalendarStore::Repeat::weekly;
  weekly.alerts = std::vector<int>{15};
  store_->add(weekly);
  backend_->create("work", storedMeeting);  // a meeting with two attendees
  run(c.reloadVisibleEventsNow());
  const Instant nextWeek = instantFromSeconds(march10 + 7 * 86400.0);
  auto find = [&](const std::string& title, Instant day) {
    for (const auto& event : c.eventsOn(day)) {
      if (event.title == title) return event;
    }
    throw std::runtime_error("no " + title);
  };

  // A meeting of the system store does not move: nothing changes.
  const auto meeting = find("Review", instantFromSeconds(march10));
  EXPECT_TRUE(c.eventHasInvitees(meeting));
  run(c.moveEvent(meeting, "home"));
  EXPECT_EQ(model().errorMessage.peek(),
            quenvale::CalDAVService::WriteError(quenvale::CalDAVService::WriteError::Kind::meetingCantMove)
                .userDescription());
  EXPECT_EQ(find("Review", instantFromSeconds(march10)).calendarId, "work");

  // One occurrence of a series moves as a one-off copy; only that occurrence leaves the series.
  run(c.moveEvent(find("Weekly", nextWeek), "home"));
  const auto moved = find("Weekly", nextWeek);
  EXPECT_EQ(moved.calendarId, "home");
  EXPECT_FALSE(moved.isRecurring);
  EXPECT_EQ(find("Weekly", instantFromSeconds(march10 + 14 * 86400.0)).calendarId, "work");

  // A duplicate has the same times, no repetition and no alerts.
  run(c.duplicateEvent(find("Weekly", instantFromSeconds(march10))));
  auto sameDay = c.eventsOn(instantFromSeconds(march10));
  const auto copies = std::count_if(sameDay.begin(), sameDay.end(), [](const auto& e) { return e.title == "Weekly"; });
  EXPECT_EQ(copies, 2);

  // Deleting without a scope removes the whole series.
  run(c.deleteEvent(find("Weekly", instantFromSeconds(march10 + 14 * 86400.0)), std::nullopt));
  EXPECT_THROW(find("Weekly", instantFromSeconds(march10 + 21 * 86400.0)), std::runtime_error);
  EXPECT_TRUE(sent_.empty());
}

// MARK: Export

TEST_F(CalendarModelTest, AnExportIsAPrivateFileThatKeepsTheEventsUIDUnlessItIsAnOccurrence) {
  CalendarModel& c = calendar();
  auto single = newEvent("Plan a/b; \"x\", y", march10);
  single.notes = "line one\nline, two; three";
  store_->add(single);
  auto weekly = newEvent("  ", march10 + 86400);
  weekly.repeats = CalendarStore::Repeat::weekly;
  store_->add(weekly);
  run(c.reloadVisibleEventsNow());
  const auto one = c.eventsOn(instantFromSeconds(march10))[0];
  const auto occurrence = c.eventsOn(instantFromSeconds(march10 + 8 * 86400.0))[0];

  const auto first = c.exportEvent(one);
  const auto again = c.exportEvent(one);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->filename(), "Plan a-b; \"x\", y.ics");
  struct stat folder {};
  ASSERT_EQ(::stat(first->parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_NE(first->parent_path(), std::filesystem::temp_directory_path());
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto utc = quenvale::Calendar{quenvale::TimeZone::utc(), 2};
  const auto exported = Invitation::parse(read(*again), utc);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->uid, *one.externalId);  // the same event, not a copy
  EXPECT_EQ(exported->summary, one.title.get());
  EXPECT_EQ(exported->description, "line one\nline, two; three");

  const auto copy = c.exportEvent(occurrence);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->filename(), "Event.ics");
  const auto copied = Invitation::parse(read(*copy), utc);
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->uid, *occurrence.externalId);
  EXPECT_EQ(read(*copy).find("RRULE"), std::string::npos);
}

// MARK: Answering invitations

CalendarStore::Event invitationEvent(std::vector<std::string> attendees, std::optional<std::string> organizerEmail,
                                     std::optional<std::string> organizer = "Olga") {
  CalendarStore::Event event;
  event.id = "work:meet-2";
  event.title = std::string("Budget");
  event.start = instantFromSeconds(march10);
  event.end = instantFromSeconds(march10 + 3600);
  event.externalId = "meet-2";
  event.organizer = std::move(organizer);
  event.organizerEmail = std::move(organizerEmail);
  event.attendeeEmails = std::move(attendees);
  return event;
}

TEST_F(CalendarModelTest, AnAnswerIsMailedFromTheInvitedAccountToTheOrganizer) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "other@x.test"), account(2, "bob@x.test", "Bob B")};
  run(c.answerInvitation(invitationEvent({"ann@y.test", "BOB@X.test"}, "olga@y.test"),
                         Invitation::Response::tentative));
  ASSERT_EQ(sent_.size(), 1u);
  const OutgoingMessage& m = sent_[0];
  EXPECT_EQ(m.accountId, 2);
  EXPECT_EQ(m.subject, "Tentative: Budget");
  EXPECT_EQ(m.textBody, "Bob B tentative this invitation.");
  ASSERT_EQ(m.to.size(), 1u);
  EXPECT_EQ(m.to[0].address, "olga@y.test");
  EXPECT_EQ(m.to[0].name, "Olga");
  ASSERT_TRUE(m.calendarPart);
  EXPECT_EQ(m.calendarPart->method, "REPLY");
  const auto reply = Invitation::parse(m.calendarPart->ics, quenvale::Calendar{quenvale::TimeZone::utc(), 2});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->method, Invitation::Method::reply);
  ASSERT_EQ(reply->attendees.size(), 1u);
  EXPECT_EQ(reply->attendees[0].email, "BOB@X.test");
  EXPECT_EQ(reply->attendees[0].status, "TENTATIVE");
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->kind, Notice::Kind::success);
  EXPECT_EQ(model().notice.peek()->title, "Maybe");
  EXPECT_EQ(model().notice.peek()->message, "Olga will get your answer.");
}

TEST_F(CalendarModelTest, AnAnswerThatCouldNotBeMailedIsNotReportedAsSent) {
  CalendarModel& c = calendar();
  struct Case {
    const char* name;
    std::vector<quenvale::Account> accounts;
    CalendarStore::Event event;
    CalendarModel::ReplyOutcome outcome;
  };
  auto withMyEmail = invitationEvent({"ann@y.test"}, "olga@y.test");
  withMyEmail.myEmail = "bob@x.test";
  const std::vector<Case> cases = {
      {"no organizer",
       {account(1, "bob@x.test")},
       invitationEvent({"bob@x.test"}, std::nullopt),
       CalendarModel::ReplyOutcome::noOrganizer},
      // "bob@x.test" is inside "jimbob@x.test" but is not invited.
      {"not invited",
       {account(1, "bob@x.test")},
       invitationEvent({"jimbob@x.test"}, "olga@y.test"),
       CalendarModel::ReplyOutcome::notInvited},
      {"only a demo account",
       {account(1, "bob@x.test", "", true)},
       invitationEvent({"bob@x.test"}, "olga@y.test"),
       CalendarModel::ReplyOutcome::noAccount},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    model().accounts = k.accounts;
    model().notice = std::nullopt;
    EXPECT_EQ(run(c.mailInvitationReply(k.event, Invitation::Response::accepted)), k.outcome);
    run(c.answerInvitation(k.event, Invitation::Response::accepted));
    ASSERT_TRUE(model().notice.peek());
    EXPECT_EQ(model().notice.peek()->kind, Notice::Kind::warning);
    EXPECT_EQ(model().notice.peek()->title, "Answer not sent to the organizer");
    EXPECT_EQ(model().notice.peek()->message, CalendarModel::unsentAnswerText(k.outcome));
  }
  EXPECT_TRUE(sent_.empty());

  // myEmail stands in for a missing attendee entry; no account has it, so the first real one sends.
  model().accounts = {account(1, "demo@x.test", "", true), account(5, "zed@x.test")};
  EXPECT_EQ(run(c.mailInvitationReply(withMyEmail, Invitation::Response::declined)), CalendarModel::ReplyOutcome::sent);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].accountId, 5);
  EXPECT_EQ(sent_[0].textBody, "bob@x.test declined this invitation.");  // no full name: the invited address
}

TEST_F(CalendarModelTest, AFailedSendShowsItsErrorAndNoNotice) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "bob@x.test")};
  sendFailure_ = "The network is down.";
  run(c.answerInvitation(invitationEvent({"bob@x.test"}, "olga@y.test", std::nullopt), Invitation::Response::accepted));
  EXPECT_EQ(model().errorMessage.peek(), "The network is down.");
  EXPECT_FALSE(model().notice.peek());
  sendFailure_.reset();
  run(c.answerInvitation(invitationEvent({"bob@x.test"}, "olga@y.test", std::nullopt), Invitation::Response::accepted));
  EXPECT_EQ(model().notice.peek()->message, "olga@y.test will get your answer.");  // no name: the address
}

// MARK: Clipboard

TEST_F(CalendarModelTest, ACutMovesTheEventToThePastedDayAtItsTimeAndRemovesTheSourceOnlyOnce) {
  CalendarModel& c = calendar();
  const double monday = march10 - 86400, thursday = march10 + 2 * 86400.0;
  store_->add(newEvent("Dentist", monday + 1800, 2700));  // Monday 09:30 for 45 minutes
  store_->add(newEvent("Gym", monday + 7200));
  run(c.reloadVisibleEventsNow());
  const auto dentist = c.eventsOn(instantFromSeconds(monday))[0];
  const auto gym = c.eventsOn(instantFromSeconds(monday))[1];

  c.cutEvent(dentist);
  c.pasteEvent(instantFromSeconds(thursday + 5 * 3600));  // any moment of Thursday
  runUntilIdle();
  auto onThursday = c.eventsOn(instantFromSeconds(thursday));
  ASSERT_EQ(onThursday.size(), 1u);
  EXPECT_EQ(onThursday[0].start, instantFromSeconds(thursday + 1800));
  EXPECT_EQ(onThursday[0].end, instantFromSeconds(thursday + 1800 + 2700));
  EXPECT_EQ(onThursday[0].calendarId, "work");
  EXPECT_EQ(c.eventsOn(instantFromSeconds(monday)).size(), 1u);  // only the gym is left
  EXPECT_FALSE(c.cut.peek());
  EXPECT_EQ(c.copiedEvent.peek()->title.get(), "Dentist");

  // A source that cannot be removed: the copy stays, the error shows, and pasting again only
  // retries the removal instead of making a second copy.
  c.cutEvent(gym);
  store_->remove(gym.id, gym.start, CalendarStore::DeleteScope::all);
  const double friday = thursday + 86400;
  c.pasteEvent(instantFromSeconds(friday));
  runUntilIdle();
  EXPECT_TRUE(model().errorMessage.peek());
  ASSERT_TRUE(c.cut.peek());
  EXPECT_TRUE(c.cut.peek()->pasted);
  EXPECT_FALSE(c.cut.peek()->removing);
  c.pasteEvent(instantFromSeconds(friday));
  runUntilIdle();
  EXPECT_EQ(c.eventsOn(instantFromSeconds(friday)).size(), 1u);

  // Copying abandons the cut: the next paste is a plain copy and removes nothing.
  c.copyEvent(onThursday[0]);
  EXPECT_FALSE(c.cut.peek());
  c.pasteEvent(instantFromSeconds(friday));
  runUntilIdle();
  EXPECT_EQ(c.eventsOn(instantFromSeconds(friday)).size(), 2u);
  EXPECT_EQ(c.eventsOn(instantFromSeconds(thursday)).size(), 1u);
}

TEST_F(CalendarModelTest, AMeetingIsNeverCutEvenWhenItsInviteesArriveAfterTheCut) {
  CalendarModel& c = calendar();
  backend_->create("work", storedMeeting);  // "Review" with two attendees
  store_->add(newEvent("Series", march10 + 3600));
  run(c.reloadVisibleEventsNow());
  auto shown = c.eventsOn(instantFromSeconds(march10))[0];
  ASSERT_FALSE(shown.attendeeEmails.get().empty());

  c.cutEvent(shown);
  EXPECT_EQ(model().errorMessage.peek(), std::string(CalendarModel::meetingCantBeCutText));
  EXPECT_FALSE(c.cut.peek());

  // The window's copy of the event predates its invitees (added on another device): the cut is
  // taken, but the paste finds them and saves nothing.
  model().errorMessage = std::nullopt;
  auto stale = shown;
  stale.attendeeEmails = std::vector<std::string>{};
  c.cutEvent(stale);
  ASSERT_TRUE(c.cut.peek());
  c.pasteEvent(instantFromSeconds(march10 + 86400));
  runUntilIdle();
  EXPECT_FALSE(c.cut.peek());
  EXPECT_EQ(model().errorMessage.peek(),
            quenvale::CalDAVService::WriteError(quenvale::CalDAVService::WriteError::Kind::meetingCantMove)
                .userDescription());
  EXPECT_TRUE(c.eventsOn(instantFromSeconds(march10 + 86400)).empty());
  EXPECT_EQ(c.eventsOn(instantFromSeconds(march10)).size(), 2u);

  // An event of a calendar that takes no events is pasted into the first one that does.
  auto holiday = c.eventsOn(instantFromSeconds(march10))[1];
  holiday.calendarId = "holidays";
  c.copyEvent(holiday);
  c.pasteEvent(instantFromSeconds(march10 + 86400));
  runUntilIdle();
  const auto pasted = c.eventsOn(instantFromSeconds(march10 + 86400));
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_NE(pasted[0].calendarId, "holidays");
}

// MARK: Occurrences and related mail

TEST(CalendarSeries, AnOccurrenceIdSharesItsSeriesPartWithTheOtherOccurrencesOnly) {
  struct Case {
    std::string_view id, series;
  } cases[] = {{"caldav:12:1773133200", "caldav:12"}, {"caldav:12", "caldav:12"}, {"work:abc", "work:abc"}};
  for (const auto& k : cases) EXPECT_EQ(CalendarModel::seriesPart(k.id), k.series) << k.id;
}

TEST_F(CalendarModelTest, NextAndPreviousOccurrencesStayInTheirOwnSeries) {
  CalendarModel& c = calendar();
  auto standup = newEvent("Standup", march10);
  standup.repeats = CalendarStore::Repeat::weekly;
  store_->add(standup);
  auto review = newEvent("Review", march10 + 3600);  // another series, later the same day
  review.repeats = CalendarStore::Repeat::weekly;
  store_->add(review);
  run(c.reloadVisibleEventsNow());
  const auto first = c.eventsOn(instantFromSeconds(march10))[0];
  ASSERT_EQ(first.title.get(), "Standup");

  const auto dayBefore = model().calendarDay.peek();
  run(c.goToOccurrence(first, false));  // the first occurrence has no previous one
  EXPECT_EQ(model().calendarDay.peek(), dayBefore);
  EXPECT_FALSE(c.selectedEventKey.peek());

  run(c.goToOccurrence(first, true));
  const Instant nextWeek = instantFromSeconds(march10 + 7 * 86400.0);
  EXPECT_EQ(Instant(model().calendarDay.peek()), instantFromSeconds(march10 + 7 * 86400.0 - 9 * 3600));
  EXPECT_EQ(c.selectedEventKey.peek(), AppModel::occurrenceKey(first.id, nextWeek));
  runUntilIdle();
  ASSERT_TRUE(c.selectedEvent());
  EXPECT_EQ(c.selectedEvent()->start, nextWeek);

  // A key naming an occurrence outside the shown range selects nothing.
  c.selectedEventKey = AppModel::occurrenceKey(first.id, instantFromSeconds(march10 + 70 * 86400.0));
  EXPECT_FALSE(c.selectedEvent());
}

// The search runs off the main thread: held behind busy background work nothing comes back.
TEST_F(CalendarModelTest, RelatedMailCountsRepliesOfOneSenderOnceAndSkipsShortTitles) {
  quenvale::testing::SyncStore store;
  db_ = store.store;
  ServiceThread background;
  AppModel::Environment env = environment();
  env.background = background.io.get_executor();
  model_ = AppModel::create(db_, env);
  const auto account = store.account("me@example.org");
  const auto inbox = store.mailbox(*account.id, "INBOX", quenvale::MailboxRole::inbox);
  std::vector<quenvale::SyncedHeader> headers;
  for (std::int64_t uid = 1; uid <= 20; ++uid)
    headers.push_back(
        quenvale::testing::header(uid, "<r" + std::to_string(uid) + "@x>", "ann@example.org", "Re: Budget review"));
  auto other = quenvale::testing::header(21, "<c@x>", "cleo@example.org", "Budget review");
  other.from = EmailAddress("Cleo", "cleo@example.org");
  headers.push_back(other);
  headers.push_back(quenvale::testing::header(22, "<g@x>", "ann@example.org", "Gym"));
  db_->saveHeaders(headers, *account.id, inbox);

  CalendarModel& c = calendar();
  auto event = invitationEvent({}, std::nullopt);
  event.title = std::string("  Budget review ");
  StatementsOnThisThread onMain(*db_);
  std::promise<void> free = background.hold();
  std::optional<std::vector<quenvale::MessageSummary>> related;
  model().spawn([&]() -> asio::awaitable<void> { related = co_await c.relatedMessages(event); });
  runUntilIdle();
  EXPECT_FALSE(related) << "came back while the background was busy";
  free.set_value();
  runUntil([&] { return related.has_value(); });
  ASSERT_EQ(related->size(), 2u);
  EXPECT_EQ((*related)[0].fromName, "Cleo");  // newest first
  EXPECT_EQ((*related)[1].fromName, "Ann");
  event.title = std::string("Gym");
  EXPECT_TRUE(run(c.relatedMessages(event)).empty());
  EXPECT_EQ(onMain.count(), 0) << "the store was read on the main thread";
  calendar_.reset();
  model_.reset();
  drain(background);
}

// MARK: Linked calendar accounts and access

TEST_F(CalendarModelTest, AMailAccountHasOnlyTheCalendarAccountOfItsStoredLinkAndLosesItWhenUnlinked) {
  quenvale::testing::SyncStore store;
  db_ = store.store;
  const auto linked = store.account("ana@example.org");
  const auto unlinked = store.account("team@example.org");  // same title as the store's "Team" account
  quenvale::CalDAVDiscovery discovery{"http://127.0.0.1:9/", "/principals/ana/", "/calendars/ana/", {}};
  discovery.calendars.push_back({"http://127.0.0.1:9/calendars/ana/work/", "Ana's work", std::nullopt, "1", true});
  const auto record = db_->saveCalDAV(*linked.id, "Ana's server", discovery);
  ServiceThread service;
  calDAV_ = std::make_shared<quenvale::CalDAVService>(
      db_, [](const std::string&) { return std::optional<std::string>(); }, nullptr, service.io.get_executor());
  CalendarModel& c = calendar();
  run(c.reloadVisibleEventsNow());

  const std::string expected = "caldav-account:" + std::to_string(*record.id);
  ASSERT_TRUE(c.calendarAccount(linked.id));
  EXPECT_EQ(c.calendarAccount(linked.id)->id, expected);
  EXPECT_FALSE(c.calendarAccount(unlinked.id));
  EXPECT_FALSE(c.calendarAccount(std::nullopt));
  const auto all = c.linkedCalendarAccounts();
  ASSERT_EQ(all.size(), 1u);  // the system store's accounts are not linked ones
  EXPECT_EQ(all[0].id, expected);

  // A link whose calendar account is not listed (yet) gives none.
  model().calendarLinks.modify([&](auto& links) { links[*unlinked.id] = *record.id + 100; });
  EXPECT_FALSE(c.calendarAccount(unlinked.id));

  const auto applied = c.reloadsApplied();
  c.removeLinkedCalendars(linked);
  runUntil([&] { return c.reloadsApplied() > applied; });
  EXPECT_FALSE(db_->calDAVAccount(*linked.id));
  EXPECT_FALSE(c.calendarAccount(linked.id));
  EXPECT_TRUE(c.linkedCalendarAccounts().empty());
  EXPECT_EQ(savedSettings_, std::vector<std::string>{"calendars"});
  calendar_.reset();  // the service's thread ends with this test
  model_.reset();
  calDAV_.reset();
  runUntilIdle();
}

TEST_F(CalendarModelTest, EachLinkingOutcomeBecomesOneNoticeOrARequestToTheWindows) {
  using Kind = quenvale::CalDAVService::LinkResult::Kind;
  CalendarModel& c = calendar();
  const auto ana = account(1, "ana@example.org");
  struct Case {
    Kind kind;
    int count;
    bool quiet, afterSignIn;
    std::optional<std::string> title;  // none: no notice
    bool asksForSignIn;                // the access request is set at once
  } cases[] = {
      {Kind::added, 1, true, false, "1 calendar added", false},
      {Kind::added, 3, false, false, "3 calendars added", false},
      {Kind::alreadyOnDevice, 0, true, false, "Calendars already on this computer", false},
      {Kind::notFound, 0, true, false, std::nullopt, false},
      {Kind::notFound, 0, false, false, "No calendars found", false},
      {Kind::needsAccess, 0, false, false, std::nullopt, true},
      {Kind::needsAccess, 0, false, true, "Calendar access wasn't given", false},
      {Kind::unsupported, 0, true, false, std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title.value_or("no notice"));
    model().notice = std::nullopt;
    c.calendarAccessAccount = std::nullopt;
    c.postLinkNotice({k.kind, k.count, "Work"}, ana, k.quiet, k.afterSignIn);
    EXPECT_EQ(model().notice.peek() ? std::optional(model().notice.peek()->title) : std::nullopt, k.title);
    EXPECT_EQ(c.calendarAccessAccount.peek().has_value(), k.asksForSignIn);
  }
  // The retry of a refused grant asks for the sign-in again.
  c.postLinkNotice({Kind::needsAccess, 0, ""}, ana, false, true);
  model().notice.peek()->action();
  EXPECT_EQ(c.calendarAccessAccount.peek()->email, "ana@example.org");
  c.postLinkNotice({Kind::added, 2, ""}, ana, false, false);
  model().notice.peek()->action();
  EXPECT_EQ(model().selectedScope.peek(), quenvale::MailboxScope::calendar());

  // A quiet linking of an account without a calendar server shows nothing but still reloads.
  model().notice = std::nullopt;
  runUntilIdle();  // the reload that choosing the calendar scope started
  const auto applied = c.reloadsApplied();
  run(c.addCalendars(ana, true, false));
  EXPECT_FALSE(model().notice.peek());
  EXPECT_EQ(c.reloadsApplied(), applied + 1);

  // A notice's action run after the model is gone does nothing.
  c.postLinkNotice({Kind::needsAccess, 0, ""}, ana, false, true);
  const auto retry = model().notice.peek()->action;
  calendar_.reset();
  model_.reset();
  runUntilIdle();
  retry();
}

TEST_F(CalendarModelTest, ASignInMustGrantTheCalendarAndNameTheSameAddressInAnyCase) {
  CalendarModel& c = calendar();
  auto gmail = account(1, "ana@gmail.example");
  gmail.provider = quenvale::MailProvider::gmail;
  gmail.authType = quenvale::AuthType::oauth2;
  quenvale::OAuthTokens tokens;
  tokens.email = "ANA@Gmail.example";
  tokens.scopes = std::vector<std::string>{"openid"};
  run(c.finishCalendarSignIn(gmail, tokens));
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "Calendar access wasn't given");
  EXPECT_FALSE(c.calendarAccessAccount.peek());

  tokens.scopes = std::vector<std::string>{quenvale::GoogleCalendarClient::scope};
  tokens.email = "bob@gmail.example";
  run(c.finishCalendarSignIn(gmail, tokens));
  EXPECT_EQ(model().notice.peek()->title, "Signed in with another account");

  // The same address in other letters is the same account. The keyring refuses the tokens (there
  // is none here): the error shows and the linking goes on all the same (it finds no calendar
  // service, which a non-quiet linking reports).
  tokens.email = "ANA@Gmail.example";
  run(c.finishCalendarSignIn(gmail, tokens));
  runUntilIdle();
  EXPECT_TRUE(model().errorMessage.peek());
  EXPECT_EQ(model().notice.peek()->title, "No calendars found");

  // A Microsoft sign-in needs no Google grant, but the same address all the same; its tokens are
  // the calendar service's to keep.
  auto outlook = account(2, "ana@outlook.example");
  outlook.provider = quenvale::MailProvider::outlook;
  outlook.authType = quenvale::AuthType::oauth2;
  tokens.scopes = std::vector<std::string>{"openid"};
  tokens.email = "other@outlook.example";
  model().errorMessage = std::nullopt;
  run(c.finishCalendarSignIn(outlook, tokens));
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "Signed in with another account");
  EXPECT_EQ(model().notice.peek()->message,
            "You signed in to Microsoft as other@outlook.example. Try again with ana@outlook.example.");
  model().notice.peek()->action();
  EXPECT_EQ(c.calendarAccessAccount.peek()->id, outlook.id);
  tokens.email.reset();
  run(c.finishCalendarSignIn(outlook, tokens));
  runUntilIdle();
  EXPECT_FALSE(model().errorMessage.peek());  // nothing for the keyring
  EXPECT_EQ(model().notice.peek()->title, "No calendars found");

  // An empty calendar password saves nothing and links nothing.
  model().notice = std::nullopt;
  model().errorMessage = std::nullopt;
  c.saveCalendarPassword("", gmail);
  runUntilIdle();
  EXPECT_FALSE(model().notice.peek());
  EXPECT_FALSE(model().errorMessage.peek());
}

// MARK: Typed event text

TEST(TypedEventText, TheFirstDatePhraseIsTakenOutOfTheTitleAndTellsWhetherItNamesATime) {
  const quenvale::Calendar utc{quenvale::TimeZone::utc(), 2};
  const Instant now = instantFromSeconds(march10);  // Tuesday 2026-03-10 09:00
  struct Case {
    std::string_view text;
    std::optional<std::string> title;  // none: no result
    double start = 0;
    std::optional<double> duration{};
    bool hasTime = false;
  } cases[] = {
      {"Call the bank", std::nullopt},
      {"Fun in the sun", std::nullopt},
      {"Lunch with Ana tomorrow", "Lunch with Ana", 1773187200, std::nullopt, false},
      {"Lunch - tomorrow at 12:30, @ ", "Lunch", 1773232200, std::nullopt, true},
      {"Dentist at 4pm", "Dentist", 1773158400, std::nullopt, true},
      {"Standup 9.30 am", "Standup", 1773135000, std::nullopt, true},
      {"Flight 12.03.2026", "Flight", 1773273600, std::nullopt, true},
      {"Workshop 3-5pm on Friday", "Workshop", 1773414000, 7200.0, true},
      {"Party  on  Saturday - at home", "Party  - at home", 1773446400, std::nullopt, false},
      {"Review March 20 from 10:00 to 11:30", "Review", 1773964800 + 10 * 3600, 5400.0, true},
      {"Trip 2026-04-01", "Trip", 1775001600, std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text));
    const auto parsed = CalendarModel::parseEventText(k.text, now, utc);
    ASSERT_EQ(parsed.has_value(), k.title.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->title, *k.title);
    EXPECT_EQ(parsed->date, instantFromSeconds(k.start));
    EXPECT_EQ(parsed->duration, k.duration);
    EXPECT_EQ(parsed->hasTime, k.hasTime);
  }

  // A pasted line of bare numbers joined by hyphens looks one step ahead at each, never along the
  // whole chain (which would nest one call per number).
  std::string chain;
  for (int i = 0; i < 200000; ++i) chain += "9 - ";
  EXPECT_FALSE(CalendarModel::parseEventText(chain, now, utc));
}

// MARK: Answering from the message

TEST_F(CalendarModelTest, AnAnswerFromTheMessageAddsTheMeetingOnlyWhenAcceptedAndNewAndRemembersOnlyWhatWasSent) {
  CalendarModel& c = calendar();
  model().accounts = {account(1, "cy@y.test", "Cy")};
  const std::string request =
      std::string(storedMeeting).insert(std::string(storedMeeting).find("BEGIN:VEVENT"), "METHOD:REQUEST\r\n");
  const auto invitation = *Invitation::parse(request, quenvale::Calendar{quenvale::TimeZone::utc(), 2});

  // A failed send: the reason is the status, nothing is remembered; the meeting added stays.
  sendFailure_ = "The network is down.";
  EXPECT_EQ(run(c.replyToInvitation(invitation, request, Invitation::Response::accepted, 1)),
            "The answer could not be sent: The network is down.");
  EXPECT_TRUE(c.invitationAnswers.peek().empty());
  ASSERT_EQ(c.eventsOn(instantFromSeconds(march10)).size(), 1u);
  EXPECT_EQ(c.eventsOn(instantFromSeconds(march10))[0].externalId, "meet-1");  // the organiser's UID

  // Accepted again: already in the calendar, so nothing more is added and there is no status.
  sendFailure_.reset();
  EXPECT_EQ(run(c.replyToInvitation(invitation, request, Invitation::Response::tentative, 1)), std::nullopt);
  EXPECT_EQ(c.eventsOn(instantFromSeconds(march10)).size(), 1u);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].subject, "Tentative: Review");
  EXPECT_EQ(sent_[0].textBody, "Cy tentative this invitation.");
  ASSERT_TRUE(sent_[0].calendarPart);
  EXPECT_EQ(sent_[0].calendarPart->method, "REPLY");

  // Declining never touches the calendar; the answers come back on the next launch, and a stored
  // text that is not exactly a raw answer is dropped.
  store_->remove(store_->eventWithUID("meet-1")->id, std::nullopt, CalendarStore::DeleteScope::all);
  EXPECT_EQ(run(c.replyToInvitation(invitation, request, Invitation::Response::declined, 1)), std::nullopt);
  run(c.reloadVisibleEventsNow());
  EXPECT_TRUE(c.eventsOn(instantFromSeconds(march10)).empty());
  SettingDictionary stored = *settings_->dictionary("invitationAnswers");
  stored["other"] = SettingValue("accepted");
  settings_->set("invitationAnswers", SettingValue(stored));
  EXPECT_EQ(CalendarModel::loadInvitationAnswers(*settings_),
            (std::map<std::string, Invitation::Response>{{"meet-1", Invitation::Response::declined}}));

  // Without an account for the message there is no one to answer from.
  EXPECT_EQ(run(c.replyToInvitation(invitation, request, Invitation::Response::accepted, 9)),
            "The invitation has no organizer to answer.");
}

// Whether a mailed meeting is in the calendar already. On a CalDAV server its UID decides: another
// meeting of the same title and start there is not it, and the same UID counts also after the
// organiser moved it away. A Google calendar keeps plain copies, known by title and start.
TEST_F(CalendarModelTest, AMeetingOnACalDAVServerIsKnownByItsUIDNotByATitleAndStartItShares) {
  ServiceThread service;
  auto link = [&](const std::string& email, const std::string& server) {
    auto account = accountWith(std::nullopt, email);
    account.syncId = email;
    const auto linked = db_->addAccount(account);
    quenvale::CalDAVDiscovery discovery{server, server, server, {}};
    discovery.calendars.push_back({server + "cal/", "Meetings", std::nullopt, "1", true});
    db_->saveCalDAV(*linked.id, email, discovery);
    return *db_->calDAVCalendars().back().id;
  };
  const std::int64_t onServer = link("cy@y.test", "http://127.0.0.1:9/");
  const std::int64_t onGoogle = link("cy@gmail.test", quenvale::migrations::googleCalendarServer);
  const quenvale::Calendar utc{quenvale::TimeZone::utc(), 2};
  calDAV_ = std::make_shared<quenvale::CalDAVService>(
      db_, [](const std::string&) { return std::optional<std::string>(); }, nullptr, service.io.get_executor(),
      quenvale::CalDAVService::Options{{}, utc});
  CalendarModel& c = calendar();
  const auto invitation = *Invitation::parse(storedMeeting, utc);  // "Review", meet-1, 10 March 09:00

  struct Case {
    std::int64_t calendar;
    std::string uid, start;
    bool inCalendar;
  };
  for (const auto& k : std::vector<Case>{
           {onServer, "other-meeting", "20260310T090000Z", false},
           {onServer, "meet-1", "20260311T140000Z", true},
           {onGoogle, "google-copy", "20260310T090000Z", true},
           {onGoogle, "google-copy", "20260310T090100Z", false},
       }) {
    SCOPED_TRACE(k.uid + " " + k.start);
    for (const auto id : {onServer, onGoogle}) {
      std::vector<quenvale::CalDAVObject> objects;
      if (id == k.calendar)
        objects.push_back({"http://127.0.0.1:9/cal/1.ics", "\"1\"",
                           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + k.uid +
                               "\r\nDTSTART:" + k.start +
                               "\r\nDURATION:PT1H\r\nSUMMARY:Review\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n"});
      db_->replaceCalDAVEvents(id, "1", objects);
    }
    EXPECT_EQ(run(c.isInCalendar(invitation)), k.inCalendar);
  }
  // Gone before the thread whose executor the service holds.
  calendar_.reset();
  model_.reset();
  calDAV_.reset();
  runUntilIdle();
}

// The organiser's weekly meeting as the invitee keeps it, and later mail about it.
std::string weeklyMeeting(const std::string& extra, int sequence = 0, const std::string& method = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + method +
         "BEGIN:VEVENT\r\nUID:weekly-1\r\nDTSTAMP:20260301T000000Z\r\n" + extra +
         "SEQUENCE:" + std::to_string(sequence) +
         "\r\nSUMMARY:Stand-up\r\nORGANIZER;CN=Bob:mailto:bob@x.test\r\n"
         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:cy@y.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST_F(CalendarModelTest, AnInviteeFollowsOnlyItsOrganisersNewerUpdatesAndCancellations) {
  CalendarModel& c = calendar();
  backend_->create("work", weeklyMeeting("DTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\n"
                                         "RRULE:FREQ=WEEKLY;COUNT=6\r\n"));
  const auto week = [](int n) { return instantFromSeconds(march10 + 7 * 86400.0 * n); };
  auto startsOn = [&](int n) {
    model().calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(week(n));
    run(c.reloadVisibleEventsNow());
    std::vector<Instant> starts;
    for (const auto& event : c.eventsOn(week(n))) starts.push_back(event.start);
    return starts;
  };
  const auto later = [&](int n) { return week(n) + std::chrono::hours(2); };
  const auto follow = [&](std::string ics, std::string sender) {
    return run(c.followInvitation(std::move(ics), std::move(sender)));
  };
  const std::string moveSecond =
      weeklyMeeting("RECURRENCE-ID:20260317T090000Z\r\nDTSTART:20260317T110000Z\r\nDTEND:20260317T120000Z\r\n", 1,
                    "METHOD:REQUEST\r\n");
  const std::string updated = "Your calendar was updated.";
  const std::string notOrganiser =
      "This message doesn\u2019t come from the meeting\u2019s organizer, so your calendar wasn\u2019t changed.";

  // Someone else, even one whose address ends in the organiser's, changes nothing.
  for (const char* sender : {"mallory@x.test", "jimbob@x.test", "bob@x.test.evil"})
    EXPECT_EQ(follow(moveSecond, sender), notOrganiser) << sender;
  EXPECT_EQ(startsOn(1), std::vector<Instant>{week(1)});

  // The organiser moves the second week (the address in any case): that week alone moves.
  EXPECT_EQ(follow(moveSecond, "BOB@x.test"), updated);
  EXPECT_EQ(startsOn(1), std::vector<Instant>{later(1)});
  EXPECT_EQ(startsOn(2), std::vector<Instant>{week(2)});
  // An older version of that week, sent late, is not taken.
  EXPECT_EQ(follow(weeklyMeeting("RECURRENCE-ID:20260317T090000Z\r\nDTSTART:20260317T150000Z\r\n"
                                 "DTEND:20260317T160000Z\r\n",
                                 0, "METHOD:REQUEST\r\n"),
                   "bob@x.test"),
            "Your calendar already has a newer version of this meeting.");
  EXPECT_EQ(startsOn(1), std::vector<Instant>{later(1)});

  // Cancelling the third week removes it alone; cancelling the whole meeting removes the rest.
  EXPECT_EQ(follow(weeklyMeeting("RECURRENCE-ID:20260324T090000Z\r\nDTSTART:20260324T090000Z\r\n"
                                 "DTEND:20260324T100000Z\r\nSTATUS:CANCELLED\r\n",
                                 2, "METHOD:CANCEL\r\n"),
                   "bob@x.test"),
            "Removed from your calendar.");
  EXPECT_TRUE(startsOn(2).empty());
  EXPECT_EQ(startsOn(3), std::vector<Instant>{week(3)});
  EXPECT_EQ(startsOn(1), std::vector<Instant>{later(1)});
  EXPECT_EQ(follow(weeklyMeeting("DTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\n"
                                 "STATUS:CANCELLED\r\n",
                                 3, "METHOD:CANCEL\r\n"),
                   "bob@x.test"),
            "Removed from your calendar.");
  EXPECT_TRUE(startsOn(3).empty());
  EXPECT_TRUE(startsOn(1).empty());

  // Mail about a meeting the calendar does not hold is not an update; nor is one about a meeting
  // kept in a calendar that cannot be changed.
  EXPECT_EQ(follow(moveSecond, "bob@x.test"), std::nullopt);
  // (The calendar is opened for the meeting to be put there, then closed again.)
  const quenvale::CalendarBackend::Calendar holidays{"holidays", "Holidays", "team-source", "Team", "#00ff00", false};
  auto open = holidays;
  open.isWritable = true;
  backend_->addCalendar(open, quenvale::CalendarBackend::ItemKind::events);
  backend_->create("holidays", weeklyMeeting("DTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\n"
                                             "RRULE:FREQ=WEEKLY;COUNT=6\r\n"));
  backend_->addCalendar(holidays, quenvale::CalendarBackend::ItemKind::events);
  EXPECT_EQ(follow(moveSecond, "bob@x.test"), std::nullopt);
  EXPECT_EQ(startsOn(1), std::vector<Instant>{week(1)});
}

// MARK: The system store's other writers

TEST_F(CalendarModelTest, WritesByAnotherWriterOfTheStoreReloadTheView) {
  CalendarModel& c = calendar();
  model().calendarMode = CalendarMode::month;
  runUntilIdle();
  const auto applied = c.reloadsApplied();
  // The API's calendar tools write from their own thread.
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) store_->add(newEvent("From the API " + std::to_string(i), march10 + 3600.0 * i));
  });
  writer.join();
  runUntilIdle();
  EXPECT_EQ(c.eventsOn(instantFromSeconds(march10)).size(), 3u);
  // However many writes came before it ran, one reload follows them.
  EXPECT_EQ(c.reloadsApplied(), applied + 1);
  // A model that is gone hears nothing.
  calendar_.reset();
  model_.reset();
  store_->add(newEvent("Unheard", march10));
  runUntilIdle();
}

// MARK: Reading the invitation of a message

/// The engine's attachment cache: each download writes the file anew and is counted.
class CountingSource : public AttachmentSource {
 public:
  explicit CountingSource(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::optional<std::filesystem::path> downloaded(const quenvale::Attachment&) override { return std::nullopt; }
  asio::awaitable<std::filesystem::path> download(std::int64_t id, std::function<void(double)>) override {
    ++downloads[id];
    if (failing.contains(id)) throw std::runtime_error("The server is gone");
    const auto file = folder_ / ("part-" + std::to_string(id));
    std::ofstream(file, std::ios::binary) << texts[id];
    co_return file;
  }
  std::map<std::int64_t, std::string> texts;
  std::map<std::int64_t, int> downloads;
  std::set<std::int64_t> failing;

 private:
  std::filesystem::path folder_;
};

quenvale::Attachment part(std::optional<std::int64_t> id, std::string filename, std::string mimeType,
                          std::int64_t size = 900) {
  quenvale::Attachment a;
  a.id = id;
  a.filename = std::move(filename);
  a.mimeType = std::move(mimeType);
  a.size = size;
  return a;
}

// The message's calendar part is fetched through the attachment cache once and kept: a text that
// holds no invitation, or is too long, is kept as none; a failed fetch or a text that is not UTF-8
// is tried again next time. What is kept is bounded in messages and in bytes.
TEST_F(CalendarModelTest, AMessagesInvitationIsFetchedOnceAndKeptWithinBounds) {
  CalendarModel& c = calendar();
  auto source = std::make_shared<CountingSource>(folder_.path);
  model().attachmentOps = AttachmentOps::make(model_, source, nullptr, nullptr);
  const std::string request =
      std::string(storedMeeting).insert(std::string(storedMeeting).find("BEGIN:VEVENT"), "METHOD:REQUEST\r\n");
  const std::string tooLong = request + std::string(CalendarModel::invitationTextLimit, ' ');
  source->texts = {{2, request}, {3, "not a calendar"}, {4, tooLong}, {5, "\xff\xfe" + request},
                   {6, request}, {7, request}};
  source->failing = {6};
  auto read = [&](std::int64_t messageId, std::vector<quenvale::Attachment> parts) {
    return run(c.invitation(messageId, std::move(parts)));
  };

  // The first calendar part in attachment order, by a name ending ".ics" in any case or a MIME
  // type beginning "text/calendar" in any case.
  const auto first = read(10, {part(1, "agenda.pdf", "application/pdf"),
                               part(2, "INVITE.ICS", "application/octet-stream"), part(7, "x", "text/calendar")});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->summary, Invitation::parse(request, c.services().userCalendar)->summary);
  EXPECT_EQ(c.invitationText(10), request);
  EXPECT_EQ(read(10, {}), first);
  EXPECT_EQ(read(11, {part(7, "invite", "Text/Calendar; method=REQUEST; charset=UTF-8")}), first);
  EXPECT_EQ(source->downloads, (std::map<std::int64_t, int>{{2, 1}, {7, 1}}));

  struct Case {
    const char* name;
    quenvale::Attachment attachment;
    int downloadsAfterTwoReads;
  };
  const Case cases[] = {
      {"no invitation in the text: kept as none", part(3, "a.ics", "text/calendar"), 1},
      {"longer than the limit: kept as none", part(4, "a.ics", "text/calendar"), 1},
      {"announced far longer than the limit: never fetched",
       part(8, "a.ics", "text/calendar", 2 * CalendarModel::invitationTextLimit + 1), 0},
      {"not UTF-8: tried again", part(5, "a.ics", "text/calendar"), 2},
      {"the fetch failed: tried again", part(6, "a.ics", "text/calendar"), 2},
      {"not stored: never fetched", part(std::nullopt, "a.ics", "text/calendar"), 0},
  };
  std::int64_t messageId = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ++messageId;
    EXPECT_FALSE(read(messageId, {k.attachment}));
    EXPECT_FALSE(read(messageId, {k.attachment}));
    EXPECT_FALSE(c.invitationText(messageId));
    if (k.attachment.id) EXPECT_EQ(source->downloads[*k.attachment.id], k.downloadsAfterTwoReads);
  }

  // The oldest kept message goes once more are kept than the bound allows, and once the kept
  // texts pass their byte bound.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(CalendarModel::invitationsKept); ++i) {
    source->texts[1000 + i] = request;
    ASSERT_TRUE(read(1000 + i, {part(1000 + i, "a.ics", "text/calendar")}));
  }
  EXPECT_FALSE(c.invitationText(10));
  EXPECT_TRUE(c.invitationText(1000));
  // As long as a text may be, its padding one line after the calendar (quick to read).
  std::string large = request + "X-PADDING:";
  large += std::string(CalendarModel::invitationTextLimit - 2 - large.size() - 2, 'x') + "\r\n";
  const std::size_t largeOnes = CalendarModel::invitationBytesKept / large.size() + 1;
  for (std::size_t i = 0; i < largeOnes; ++i) {
    source->texts[5000 + i] = large;
    ASSERT_TRUE(read(5000 + i, {part(5000 + i, "a.ics", "text/calendar")}));
  }
  EXPECT_FALSE(c.invitationText(5000));
  EXPECT_TRUE(c.invitationText(5000 + largeOnes - 1));
}

}  // namespace
}  // namespace kestovar::testing
