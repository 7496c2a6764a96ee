// The calendar screen's pieces on a display (run under Xvfb by tests/ui/run-gtk.sh): the face
// shown before the calendar side is attached, the calendar password prompt's field, and which
// ways of deleting an event leave the selection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_menu.hpp"
#include "app/window/calendar/calendar_password_alert.hpp"
#include "app/window/calendar/calendar_screen.hpp"
#include "app/window/calendar/event_menu.hpp"
#include "app/window/calendar/tests/calendar_display_support.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace calendar_screen_test {

using display::spinIdle;
using display::spinUntil;

/// The toolkit's warnings and criticals while it lives (still printed as before).
class ToolkitComplaints {
 public:
  // Replaces the process-wide default log handler and hands it this object's address, which is why
  // the object can be neither copied nor moved.
  ToolkitComplaints() { previous_ = g_log_set_default_handler(&ToolkitComplaints::record, this); }
  // The earlier handler goes back before messages_ is destroyed, so a later log call cannot reach
  // a dead object.
  ~ToolkitComplaints() { g_log_set_default_handler(previous_, nullptr); }
  ToolkitComplaints(const ToolkitComplaints&) = delete;
  ToolkitComplaints& operator=(const ToolkitComplaints&) = delete;
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static void record(const char* domain, GLogLevelFlags level, const char* message, gpointer data) {
    auto* self = static_cast<ToolkitComplaints*>(data);
    // The level is a set of bits that can carry extra flags, so it is masked rather than compared.
    // A null domain or message becomes an empty string, since building a std::string from null is
    // undefined.
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
      self->messages_.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
    g_log_default_handler(domain, level, message, nullptr);
  }
  GLogFunc previous_ = nullptr;
  std::vector<std::string> messages_;
};

// One model and one window per test; the calendar stays empty until a test attaches it, so the
// state before attaching can be tested too.
struct Fixture {
  std::shared_ptr<AppModel> model = displayModel();
  std::shared_ptr<CalendarModel> calendar;
  // A toplevel window has no parent to own it, so the fixture deletes it. A test may delete it
  // earlier if it also sets this pointer to null.
  Gtk::Window* window = new Gtk::Window();

  Fixture() { window->set_default_size(800, 600); }
  // The window goes first, while the models its widgets use are still alive, and the idle spin
  // lets work queued by that finish. Only then are the fixture's calendar and the model's link to
  // it dropped.
  ~Fixture() {
    delete window;
    spinIdle();
    calendar.reset();
    model->calendarModel = nullptr;
  }
};

TEST(CalendarScreen, WaitsWithTheFirstUseFaceUntilTheCalendarIsAttached) {
  Fixture f;
  auto* screen = Gtk::make_managed<CalendarScreen>(f.model, [](std::int64_t) {});
  f.window->set_child(*screen);
  f.window->present();
  Gtk::Stack* faces = nullptr;
  // The screen may hold other stacks, so the wanted one is recognised by its "first-use" child.
  for (auto* stack : display::widgetsOf<Gtk::Stack>(*screen))
    if (stack->get_child_by_name("first-use")) faces = stack;
  ASSERT_NE(faces, nullptr);
  // Pending main loop work runs before the check, so a late switch to another face would be
  // caught.
  spinIdle();
  EXPECT_EQ(faces->get_visible_child_name(), "first-use");
  EXPECT_TRUE(display::showsLabel(*screen, "Your Calendars"));
  // Attached, the face follows the model's access state.
  f.calendar = CalendarModel::attach(f.model, {});
  // Access is set directly on the model, so the test does not depend on a real permission answer.
  f.calendar->calendarAccess = quenvale::CalendarStore::Access::granted;
  EXPECT_TRUE(spinUntil([&] { return faces->get_visible_child_name() == "calendar"; }));
}

TEST(CalendarPasswordAlert, TheFieldShowsItsPromptAndGoesQuietly) {
  // However the prompt goes with the keyboard in its field, the field goes quietly.
  enum class Way { requestEmptied, cancelled, windowGone };
  const struct {
    const char* name;
    Way way;
  } cases[] = {{"the request emptied elsewhere", Way::requestEmptied},
               {"Cancel", Way::cancelled},
               {"the window gone", Way::windowGone}};
  // Each way gets a new fixture, because one of them destroys the window.
  for (const auto& c : cases) {
    Fixture f;
    f.calendar = CalendarModel::attach(f.model, {});
    f.window->set_child(*Gtk::make_managed<Gtk::Label>("mail"));
    f.window->present();
    // The alert exists before the account is set; it is the change of calendarPasswordAccount that
    // brings the prompt up.
    auto alert = std::make_unique<CalendarPasswordAlert>(f.model, *f.window);
    quenvale::Account account;
    account.email = "ada@example.com";
    f.calendar->calendarPasswordAccount = account;
    Gtk::PasswordEntry* field = nullptr;
    // The prompt's field is looked for in the contents of all windows, not just f.window, and may
    // take several turns of the loop to appear. The assertion must stop the test here, as the
    // field is dereferenced next.
    ASSERT_TRUE(spinUntil([&] {
      for (auto* shown : display::windowContents())
        for (auto* entry : display::shownPasswords(*shown)) field = entry;
      return field != nullptr;
    })) << c.name;
    EXPECT_EQ(field->property_placeholder_text().get_value().raw(), "Password") << c.name;
    // The dialog is found through the field while the field still exists; after the switch below
    // it may be gone.
    auto* dialog = GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(field->gobj())));
    // Focus and text put the field in the middle of an edit, the state in which its removal is to
    // be tested.
    field->grab_focus();
    field->set_text("secret");
    // Recording starts only now, so messages from building the window do not count. Declared after
    // the fixture, it is also destroyed first and does not record the fixture's teardown.
    ToolkitComplaints complaints;
    switch (c.way) {
      case Way::requestEmptied:
        f.calendar->calendarPasswordAccount = std::nullopt;
        break;
      case Way::cancelled:
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
        break;
      case Way::windowGone:
        delete f.window;
        // Without this the fixture's destructor would delete the window a second time.
        f.window = nullptr;
        break;
    }
    spinIdle();
    // In the last case the alert outlives its parent window. The second spin catches complaints
    // from work its destruction leaves queued.
    alert.reset();
    spinIdle();
    // However the prompt went, the request must be empty as well, even where nothing here cleared
    // it.
    EXPECT_FALSE(f.calendar->calendarPasswordAccount.peek()) << c.name;
    EXPECT_EQ(complaints.messages(), std::vector<std::string>{}) << c.name;
  }
}

// The editor's picker follows the calendars: one added while it is shown appears in its menu,
// one removed leaves it, and the chosen one's going empties the label.
TEST(CalendarMenu, FollowsTheCalendarsWhileShown) {
  Fixture f;
  f.calendar = CalendarModel::attach(f.model, {});
  // The id serves as the title too, so "Home" is both the chosen id and the text looked for in the
  // label.
  auto calendarNamed = [](const std::string& id) {
    quenvale::CalendarStore::CalendarInfo info;
    info.id = id;
    info.title = id;
    info.colorHex = "#3478F6";
    info.isWritable = true;
    return info;
  };
  auto accountWith = [](std::vector<quenvale::CalendarStore::CalendarInfo> calendars) {
    quenvale::CalendarStore::CalendarAccount account;
    account.id = "work";
    account.title = "Work";
    account.calendars = std::move(calendars);
    return std::vector<quenvale::CalendarStore::CalendarAccount>{account};
  };
  f.model->calendarAccounts = accountWith({calendarNamed("Home")});
  CalendarContext context(f.model);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  auto* byAccount = Gtk::make_managed<CalendarMenu>(context, "Home", [](const std::string&) {});
  auto* plain = Gtk::make_managed<CalendarMenu>(
      context, "Home", [](const std::string&) {}, CalendarMenu::Rows::plain);
  box->append(*byAccount);
  box->append(*plain);
  f.window->set_child(*box);
  f.window->present();
  spinIdle();
  // The rows of the menu: one account's calendars stand directly in one section.
  auto rows = [](CalendarMenu& menu, bool sectioned) {
    // The menu model is fetched anew on each call, so the count stays right even if the menu swaps
    // its model. The grouped menu keeps its rows one level down, in the section linked from item
    // 0; the plain one has them at the top.
    auto model = menu.get_menu_model();
    if (sectioned) model = model->get_item_link(0, Gio::MenuModel::Link::SECTION);
    return model->get_n_items();
  };
  EXPECT_EQ(rows(*byAccount, true), 1);
  EXPECT_EQ(rows(*plain, false), 1);
  f.model->calendarAccounts = accountWith({calendarNamed("Home"), calendarNamed("Trips")});
  // Both menus must follow the change, so the wait ends only when each has two rows.
  EXPECT_TRUE(spinUntil([&] { return rows(*byAccount, true) == 2 && rows(*plain, false) == 2; }));
  // "Home", the chosen calendar, goes while "Trips" stays, so the label must change although the
  // menu is not empty.
  f.model->calendarAccounts = accountWith({calendarNamed("Trips")});
  EXPECT_TRUE(spinUntil([&] { return rows(*byAccount, true) == 1 && rows(*plain, false) == 1; }));
  EXPECT_TRUE(display::showsLabel(*byAccount, "Choose a Calendar"));
  EXPECT_FALSE(display::showsLabel(*plain, "Home"));
}

// The details popover deletes and leaves the selection; the Delete command and the context menu
// clear it first.
TEST(CalendarDelete, OnlyTheCalendarsCommandsClearTheSelection) {
  Fixture f;
  f.calendar = CalendarModel::attach(f.model, {});
  CalendarContext context(f.model);
  quenvale::CalendarStore::Event event;
  event.id = "series";
  event.title = std::string("Standup");
  // A repeating event makes both ways stop at the question of scope. The event left in
  // deleteScopeEvent shows that the command ran, without anything being deleted.
  event.isRecurring = true;
  struct Case {
    const char* way;
    void (*remove)(CalendarContext&, const quenvale::CalendarStore::Event&);
    bool keepsSelection;
  };
  for (const Case& c :
       {Case{"details popover", &deleteEvent, true}, Case{"calendar command", &deleteEventFromCalendar, false}}) {
    // The selected key differs from the event's id, so the calendar command is seen to clear the
    // selection whichever event it holds.
    f.calendar->selectedEventKey = std::string("other");
    // The first case leaves its event here; without the reset the second case would pass its
    // assertion even if its command did nothing.
    f.calendar->deleteScopeEvent = std::nullopt;
    c.remove(context, event);
    ASSERT_TRUE(f.calendar->deleteScopeEvent.peek()) << c.way;
    EXPECT_EQ(f.calendar->deleteScopeEvent.peek()->id, "series") << c.way;
    EXPECT_EQ(f.calendar->selectedEventKey.peek().has_value(), c.keepsSelection) << c.way;
  }
}

}  // namespace calendar_screen_test
}  // namespace kestovar::testing
