// The invitee list on a display (run under Xvfb by tests/ui/run-gtk.sh): a row's remove button is
// invisible until the pointer is over its row, and shown while the keyboard is on it.
#include <gtest/gtest.h>

#include "app/window/calendar/invitee_list.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace invitee_list_test {

using display::spinIdle;
using display::spinUntil;

TEST(InviteeListView, RemoveButtonShowsWhileTheKeyboardIsOnIt) {
  adw_init();
  auto* window = new Gtk::Window();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  auto* before = Gtk::make_managed<Gtk::Button>("Before");
  box->append(*before);
  int removed = 0;
  auto* list = Gtk::make_managed<InviteeListView>(
      std::vector<Invitee>{{std::string("Ana"), "ana@example.test", std::string("ACCEPTED")}},
      [&](const Invitee&) { ++removed; });
  box->append(*list);
  window->set_child(*box);
  window->present();
  ASSERT_TRUE(spinUntil([&] { return window->get_mapped(); }));

  Gtk::Button* remove = nullptr;
  std::function<void(Gtk::Widget&)> look = [&](Gtk::Widget& widget) {
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
      if (auto* button = dynamic_cast<Gtk::Button*>(child)) remove = button;
      look(*child);
    }
  };
  look(*list);
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->get_opacity(), 0) << "hidden until pointed at";

  ASSERT_TRUE(remove->grab_focus());
  ASSERT_TRUE(spinUntil([&] { return remove->get_opacity() == 1; })) << "shown while focused";
  ASSERT_TRUE(before->grab_focus());
  ASSERT_TRUE(spinUntil([&] { return remove->get_opacity() == 0; })) << "hidden again when the focus leaves";
  remove->activate();
  EXPECT_TRUE(spinUntil([&] { return removed == 1; })) << "the button removes its invitee";
  delete window;
  spinIdle();
}

}  // namespace invitee_list_test
}  // namespace kestovar::testing
