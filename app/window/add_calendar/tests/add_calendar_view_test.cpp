// The add-calendar sheet on a display, redrawn while it is open: an account whose calendars get
// linked meanwhile changes from "Add Calendars" to "Added"; the demo account is never listed.
#include <gtest/gtest.h>

#include "app/model/app_model.hpp"
#include "app/window/tests/display_support.hpp"
#include "app/window/add_calendar/add_calendar_view.hpp"

namespace kestovar::testing {
namespace add_calendar_view_test {

quenvale::Account account(std::int64_t id, std::string email, bool demo = false) {
  quenvale::Account a;
  a.id = id;
  a.email = email;
  a.displayName = "Name of " + email;
  a.isDemo = demo;
  return a;
}

TEST(AddCalendarView, FollowsTheAccountsAndTheirLinksWhileOpen) {
  MainContext main(g_main_context_default());
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<FakeClock>(main, std::chrono::system_clock::now());
  env.settings = Settings::inMemory();
  auto model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  // With just the demo account the sheet counts as empty and asks for a mail account.
  model->accounts = {account(1, "demo@example.org", true)};

  bool closed = false;
  auto* window = new Gtk::Window();
  auto* view = Gtk::make_managed<AddCalendarView>(model, [&] { closed = true; });
  window->set_child(*view);
  window->present();
  display::spinUntil([&] { return window->get_mapped(); });
  EXPECT_TRUE(display::showsLabel(*view, "Add a mail account first."));
  EXPECT_FALSE(display::showsLabel(*view, "Name of demo@example.org"));

  // Assigned while the sheet is open: three accounts less the demo one give two buttons.
  model->accounts = {account(1, "demo@example.org", true), account(2, "ada@example.org"),
                     account(3, "bob@example.org")};
  display::spinIdle();
  EXPECT_FALSE(display::showsLabel(*view, "Add a mail account first."));
  EXPECT_EQ(display::shownButtons(*view, "Add Calendars").size(), 2u);
  model->calendarLinks = {{3, 30}};
  display::spinIdle();
  EXPECT_EQ(display::shownButtons(*view, "Add Calendars").size(), 1u);
  EXPECT_TRUE(display::showsLabel(*view, "Added"));

  display::press(*display::shownButtons(*view, "Done").at(0));
  EXPECT_TRUE(closed);
  // The view shares ownership of the model, so it goes first, with its window; the spins run what
  // is still pending while the main context exists.
  delete window;
  display::spinIdle();
  model.reset();
  display::spinIdle();
}

}  // namespace add_calendar_view_test
}  // namespace kestovar::testing
