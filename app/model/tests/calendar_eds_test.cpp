// The calendar side of the state object over real Evolution Data Server services on a private
// session bus (run under testing/eds/with-eds.sh): removing an account of the desktop's calendar
// store.

#include <libedataserver/libedataserver.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/tests/calendar_fixture.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/calendars/eds_calendar_backend.hpp"
#include "core/contacts/system_contact_book.hpp"

namespace kestovar::testing {
namespace {

// Who makes the program's source registry first.
enum class Maker { test, store, contactBook };

class CalendarEdsTest : public ModelTest {
 protected:
  // The source registry is one per program, and delivers its signals in the main context of the
  // thread that made it: made here first, that is the test's main loop; made by the store or the
  // contact book first, a thread of their own.
  explicit CalendarEdsTest(Maker first = Maker::test) {
    if (first == Maker::contactBook) {
      contacts_ = std::make_unique<quenvale::SystemContactBook>();
      contacts_->containers();
    }
    if (first == Maker::store) connectStore();
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    g_clear_error(&error);
    if (first != Maker::store) connectStore();
  }
  void connectStore() {
    std::shared_ptr<quenvale::CalendarBackend> backend = quenvale::EdsCalendarBackend::connect();
    store_ = std::make_shared<quenvale::SystemCalendarStore>(backend);
  }
  ~CalendarEdsTest() override {
    calendar_.reset();
    model_.reset();
    runUntilIdle();
    if (registry_) g_object_unref(registry_);
  }

  CalendarModel& calendar() {
    if (!calendar_) {
      model();
      CalendarModel::Services services;
      services.calendar = store_;
      calendar_ = CalendarModel::attach(model_, services);
    }
    return *calendar_;
  }

  // A calendar added in a calendar program: a CalDAV calendar of its own (no account above it),
  // pointing at a closed loopback port; nothing here connects to it.
  std::string addCalDAVCalendar(const std::string& title) {
    GError* error = nullptr;
    ESource* source = e_source_new(nullptr, nullptr, &error);
    g_clear_error(&error);
    e_source_set_display_name(source, title.c_str());
    e_source_set_parent(source, nullptr);
    auto* calendar = static_cast<ESourceBackend*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(calendar, "caldav");
    auto* webdav = static_cast<ESourceWebdav*>(e_source_get_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
    e_source_webdav_set_display_name(webdav, title.c_str());
    auto* auth = static_cast<ESourceAuthentication*>(e_source_get_extension(source, E_SOURCE_EXTENSION_AUTHENTICATION));
    e_source_authentication_set_host(auth, "127.0.0.1");
    e_source_authentication_set_port(auth, 9);
    const bool committed = e_source_registry_commit_source_sync(registry_, source, nullptr, &error);
    EXPECT_TRUE(committed) << (error ? error->message : "");
    g_clear_error(&error);
    std::string uid = e_source_get_uid(source);
    g_object_unref(source);
    return uid;
  }

  bool inRegistry(const std::string& uid) {
    ESource* source = e_source_registry_ref_source(registry_, uid.c_str());
    if (source) g_object_unref(source);
    return source != nullptr;
  }

  std::optional<quenvale::CalendarStore::CalendarAccount> listed(const std::string& id) {
    for (const auto& account : model().calendarAccounts.peek())
      if (account.id == id) return account;
    return std::nullopt;
  }

  // Runs the main loop until `done` holds, or gives up after a while.
  bool runUntilWithin(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(glib_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  std::unique_ptr<quenvale::SystemContactBook> contacts_;
  ESourceRegistry* registry_ = nullptr;
  std::shared_ptr<quenvale::SystemCalendarStore> store_;
  std::shared_ptr<CalendarModel> calendar_;
};

TEST_F(CalendarEdsTest, AnAccountAddedInACalendarProgramGoesWithItsCalendarsAndTheStoresOwnStays) {
  ASSERT_TRUE(registry_);
  ASSERT_TRUE(store_->backend());
  const std::string team = addCalDAVCalendar("Team");
  const std::string other = addCalDAVCalendar("Other");
  CalendarModel& c = calendar();
  run(c.reloadVisibleEventsNow());
  auto account = listed(team);
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->removable);
  EXPECT_EQ(account->icon, "at");
  // Hidden before it goes: its ids must not linger in the hidden sets.
  c.hideCalendarAccount(*account);
  c.hideCalendarAccount(*listed(other));
  ASSERT_TRUE(model().sidebarHiddenCalendars.peek().count(team));

  c.removeSystemCalendarAccount(*account);
  run(c.reloadVisibleEventsNow());
  EXPECT_FALSE(inRegistry(team));
  EXPECT_FALSE(listed(team));
  EXPECT_FALSE(model().sidebarHiddenCalendars.peek().count(team));
  for (const auto& calendar : account->calendars) EXPECT_FALSE(model().hiddenCalendarIds.peek().count(calendar.id));
  EXPECT_FALSE(model().errorMessage.peek());
  // The other account is untouched, still hidden.
  EXPECT_TRUE(inRegistry(other));
  EXPECT_TRUE(model().sidebarHiddenCalendars.peek().count(other));

  // The store's own account ("On This Computer") is not ours to remove: it stays, and says so.
  auto own = std::find_if(model().calendarAccounts.peek().begin(), model().calendarAccounts.peek().end(),
                          [](const auto& a) { return a.icon == "desktopcomputer"; });
  ASSERT_NE(own, model().calendarAccounts.peek().end());
  const auto ownAccount = *own;
  EXPECT_FALSE(ownAccount.removable);
  c.removeSystemCalendarAccount(ownAccount);
  run(c.reloadVisibleEventsNow());
  EXPECT_TRUE(listed(ownAccount.id));
  EXPECT_TRUE(model().errorMessage.peek());
}

// Another program adds a calendar account and removes it: the accounts the views show follow with
// no reload asked for, whether the registry's signal comes on the main thread or on another.
class CalendarEdsWatchTest : public CalendarEdsTest, public ::testing::WithParamInterface<Maker> {
 protected:
  CalendarEdsWatchTest() : CalendarEdsTest(GetParam()) {}
};

TEST_P(CalendarEdsWatchTest, AccountsFollowWhatAnotherProgramAddsAndRemoves) {
  ASSERT_TRUE(registry_);
  ASSERT_TRUE(store_->backend());
  CalendarModel& c = calendar();
  run(c.reloadVisibleEventsNow());
  runUntilIdle();

  const std::string team = addCalDAVCalendar("Elsewhere");
  EXPECT_TRUE(runUntilWithin([&] { return listed(team).has_value(); }));

  ESource* source = e_source_registry_ref_source(registry_, team.c_str());
  ASSERT_TRUE(source);
  GError* error = nullptr;
  EXPECT_TRUE(e_source_remove_sync(source, nullptr, &error)) << (error ? error->message : "");
  g_clear_error(&error);
  g_object_unref(source);
  EXPECT_TRUE(runUntilWithin([&] { return !listed(team); }));
}

INSTANTIATE_TEST_SUITE_P(WhereTheSignalComes, CalendarEdsWatchTest,
                         ::testing::Values(Maker::test, Maker::store, Maker::contactBook),
                         [](const ::testing::TestParamInfo<Maker>& info) {
                           switch (info.param) {
                             case Maker::test:
                               return std::string("OnTheMainThread");
                             case Maker::store:
                               return std::string("OnTheStoresThread");
                             case Maker::contactBook:
                               break;
                           }
                           return std::string("OnTheContactBooksThread");
                         });

}  // namespace
}  // namespace kestovar::testing
