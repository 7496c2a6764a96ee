// The bridges between widgets and their windows, on a real display (run under Xvfb by
// tests/ui/run-gtk.sh): the close guard, the window reader, the user input watch (with the
// pointer and keys of the display, through XTest) and the popover count.
#include <gtest/gtest.h>

#include <gtkmm/init.h>

#include "app/window/tests/display_support.hpp"
#include "app/window/widgets/window_bridges.hpp"

namespace kestovar::testing {
namespace window_bridges_test {

using display::spinIdle;
using display::spinUntil;

struct ShownWindow {
  Gtk::Window* window = new Gtk::Window();
  Gtk::Box* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  // The toolkit's window while it exists: closing it destroys it, its wrapper left behind empty.
  GtkWindow* shown = window->gobj();
  ShownWindow() {
    g_object_add_weak_pointer(G_OBJECT(shown), reinterpret_cast<gpointer*>(&shown));
    window->set_child(*box);
    window->present();
    spinUntil([this] { return window->get_mapped(); });
  }
  ~ShownWindow() {
    if (shown) g_object_remove_weak_pointer(G_OBJECT(shown), reinterpret_cast<gpointer*>(&shown));
    delete window;
    spinIdle();
  }
  bool closed() const { return !shown || !gtk_widget_get_visible(GTK_WIDGET(shown)); }
  /// Asks the window to close as the window manager's close button would.
  void requestClose() {
    gtk_window_close(window->gobj());
    spinIdle();
  }
};

TEST(WindowCloseGuard, TheWindowClosesOnlyWhenTheGuardAndItsOwnHandlersAgree) {
  {
    ShownWindow shown;
    Gtk::Label label("compose");  // not managed: it survives leaving its box
    auto* anchor = &label;
    shown.box->append(*anchor);
    int asked = 0;
    bool allow = false;
    WindowCloseGuard guard(*anchor, [&] {
      ++asked;
      return allow;
    });
    shown.requestClose();
    EXPECT_FALSE(shown.closed());
    EXPECT_EQ(asked, 1);
    // Placed in the same window again: still asked once per close.
    shown.box->remove(*anchor);
    shown.box->append(*anchor);
    spinIdle();
    shown.requestClose();
    EXPECT_EQ(asked, 2);
    allow = true;
    shown.requestClose();
    EXPECT_TRUE(shown.closed()) << "a window with no other handler closes when the guard lets it";
  }
  {
    // The window's own handler refuses: the guard's yes does not close it.
    ShownWindow shown;
    g_signal_connect(shown.window->gobj(), "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer) -> gboolean { return TRUE; }), nullptr);
    auto* anchor = Gtk::make_managed<Gtk::Label>("compose");
    shown.box->append(*anchor);
    WindowCloseGuard guard(*anchor, [] { return true; });
    shown.requestClose();
    EXPECT_FALSE(shown.closed());
  }
}

TEST(WindowReader, ReportsTheWindowLaterOncePerPlacement) {
  ShownWindow shown;
  Gtk::Label label("reader");
  auto* anchor = &label;
  std::vector<GtkWindow*> reports;
  WindowReader reader(*anchor, [&](Gtk::Window& window) { reports.push_back(window.gobj()); });
  shown.box->append(*anchor);
  EXPECT_TRUE(reports.empty()) << "never inside the update that placed the widget";
  ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }));
  spinIdle();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], shown.window->gobj());
  shown.box->remove(*anchor);
  spinIdle();
  EXPECT_EQ(reports.size(), 1u) << "leaving the window reports nothing";
}

/// Sends the display's pointer or keyboard what a user would (XTest, through AT-SPI), and waits
/// until that is done. The windows lie at the screen's origin (no window manager).
void userDoes(const std::string& call) {
  const std::string script =
      "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi; Atspi." + call;
  const gchar* argv[] = {"/usr/bin/python3", "-c", script.c_str(), nullptr};
  GPid child = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &child, nullptr));
  bool done = false;
  g_child_watch_add(
      child,
      +[](GPid pid, gint, gpointer flag) {
        *static_cast<bool*>(flag) = true;
        g_spawn_close_pid(pid);
      },
      &done);
  ASSERT_TRUE(spinUntil([&] { return done; }));
}
void pointerAt(int x, int y, const char* what) {
  userDoes("generate_mouse_event(" + std::to_string(x) + ", " + std::to_string(y) + ", '" + what + "')");
}
void key(unsigned keysym) {
  userDoes("generate_keyboard_event(" + std::to_string(keysym) + ", None, Atspi.KeySynthType.SYM)");
}

TEST(UserInputWatch, LeftPressesKeysAndScrollsInItsWindowEndUpHereAndGoOnAsTheyCame) {
  ShownWindow shown;
  shown.window->set_default_size(320, 240);
  Gtk::Label anchor("conversation");
  Gtk::Button button("Press");
  button.set_vexpand(true);
  int clicks = 0;
  button.signal_clicked().connect([&] { ++clicks; });
  shown.box->append(anchor);
  shown.box->append(button);
  int inputs = 0;
  UserInputWatch watch(anchor, [&] { ++inputs; });
  ASSERT_TRUE(spinUntil([&] { return button.get_height() > 100; }));
  double x = 0, y = 0;
  ASSERT_TRUE(button.translate_coordinates(*shown.window, button.get_width() / 2.0, button.get_height() / 2.0, x, y));
  const int px = static_cast<int>(x), py = static_cast<int>(y);

  // Moving, the right button and a modifier key alone are no input; each event after them comes
  // in order, so the count after the next one that is shows that they counted nothing.
  pointerAt(px, py, "abs");
  pointerAt(px, py, "b3c");
  userDoes("generate_keyboard_event(50, None, Atspi.KeySynthType.PRESSRELEASE)");  // Shift_L
  pointerAt(px, py, "b1c");
  ASSERT_TRUE(spinUntil([&] { return clicks == 1; })) << "the press reaches the button under it";
  EXPECT_EQ(inputs, 1) << "a left press, once";
  key(0x61);  // a
  ASSERT_TRUE(spinUntil([&] { return inputs == 2; }));
  pointerAt(px, py, "b4c");  // the wheel, one step up
  ASSERT_TRUE(spinUntil([&] { return inputs == 3; }));

  // Another window of the application, over this one: its input is not this window's.
  {
    ShownWindow other;
    other.window->set_default_size(320, 240);
    auto* over = Gtk::make_managed<Gtk::Button>("Other");
    over->set_vexpand(true);
    int otherClicks = 0;
    over->signal_clicked().connect([&] { ++otherClicks; });
    other.box->append(*over);
    ASSERT_TRUE(spinUntil([&] { return over->get_height() > 100; }));
    pointerAt(px, py, "b1c");
    ASSERT_TRUE(spinUntil([&] { return otherClicks == 1; }));
    key(0x62);
    pointerAt(px, py, "b4c");
    pointerAt(px, py, "b1c");
    ASSERT_TRUE(spinUntil([&] { return otherClicks == 2; }));
    EXPECT_EQ(inputs, 3);
  }

  // Out of its window, the watch sees nothing there.
  shown.box->remove(anchor);
  spinIdle();
  pointerAt(px, py, "b1c");
  ASSERT_TRUE(spinUntil([&] { return clicks == 2; }));
  EXPECT_EQ(inputs, 3);
  // Shown there again, it watches again.
  shown.box->prepend(anchor);
  spinIdle();
  pointerAt(px, py, "b1c");
  ASSERT_TRUE(spinUntil([&] { return clicks == 3; }));
  EXPECT_EQ(inputs, 4);
}

TEST(BlocksMessageCommands, ShownPopoversCountInTheirWindow) {
  OpenPopovers table;
  ShownWindow shown;
  const auto key = windowKey(*shown.window);
  auto* first = Gtk::make_managed<Gtk::MenuButton>();
  auto* second = Gtk::make_managed<Gtk::MenuButton>();
  auto* firstPopover = Gtk::make_managed<Gtk::Popover>();
  auto* secondPopover = Gtk::make_managed<Gtk::Popover>();
  firstPopover->set_child(*Gtk::make_managed<Gtk::Entry>());
  secondPopover->set_child(*Gtk::make_managed<Gtk::Entry>());
  first->set_popover(*firstPopover);
  second->set_popover(*secondPopover);
  shown.box->append(*first);
  shown.box->append(*second);
  BlocksMessageCommands blockFirst(*firstPopover, table), blockSecond(*secondPopover, table);
  spinIdle();
  EXPECT_FALSE(table.hasOpenPopover(key)) << "a window that never showed a popover";

  firstPopover->popup();
  secondPopover->popup();
  EXPECT_TRUE(spinUntil([&] { return firstPopover->get_mapped() && secondPopover->get_mapped(); }));
  EXPECT_EQ(table.count(key), 2);
  firstPopover->popdown();
  spinIdle();
  EXPECT_EQ(table.count(key), 1);

  // The anchor leaves the window while its popover is shown.
  shown.box->remove(*second);
  spinIdle();
  EXPECT_FALSE(table.hasOpenPopover(key));
  EXPECT_EQ(table.windowsWithPopovers(), 0u);
}

}  // namespace window_bridges_test
}  // namespace kestovar::testing

namespace kestovar::testing {
int forwardOpen(int argc, char** argv);
}

int main(int argc, char** argv) {
  // Started by the desktop as the application for an OAuth callback (oauth_desktop_test.cpp).
  if (argc == 3 && std::string_view(argv[1]) == "--forward-open") {
    char* forwarded[] = {argv[0], argv[2], nullptr};
    return kestovar::testing::forwardOpen(2, forwarded);
  }
  testing::InitGoogleTest(&argc, argv);
  // A toolkit's complaint here (a call on a widget that is gone) fails the test that made it.
  for (const char* domain : {"Gtk", "GLib-GObject", "Gdk"}) {
    g_log_set_handler(
        domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
        +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
          ADD_FAILURE() << domain << ": " << message;
          g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
  }
  gtk_init();
  Gtk::init_gtkmm_internals();  // what Gtk::Application does: the wrappers of the C objects
  return RUN_ALL_TESTS();
}
