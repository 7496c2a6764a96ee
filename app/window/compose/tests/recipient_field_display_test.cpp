// A recipient line on a display (run under Xvfb by tests/ui/run-gtk.sh): given the keyboard by a
// program while it refuses automatic focus, it hands the keyboard on; when it does not refuse,
// it keeps it.
#include <gtest/gtest.h>

#include "app/window/compose/recipient_field.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace recipient_field_test {

using display::spinIdle;
using display::spinUntil;

TEST(RecipientField, RefusesTheKeyboardGivenWithoutAUserPressWhileAsked) {
  for (const bool refuses : {true, false}) {
    auto* window = new Gtk::Window();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* field = Gtk::make_managed<compose::RecipientField>("To");
    auto* body = Gtk::make_managed<Gtk::Button>("Body");
    box->append(*field);
    box->append(*body);
    window->set_child(*box);
    int asked = 0, handedOn = 0;
    field->refusesAutomaticFocus = [&] {
      ++asked;
      return refuses;
    };
    field->focusRefused = [&] {
      ++handedOn;
      body->grab_focus();
    };
    window->present();
    spinUntil([&] { return window->get_mapped(); });
    body->grab_focus();
    spinIdle();
    field->focusEntry();
    spinIdle();
    spinIdle();
    const Gtk::Widget* focus = window->get_focus();
    const bool inField = focus && (focus == field || focus->is_ancestor(*field));
    EXPECT_GT(asked, 0) << refuses;
    EXPECT_EQ(inField, !refuses) << refuses;
    EXPECT_EQ(handedOn > 0, refuses) << refuses;
    if (refuses) EXPECT_EQ(focus, body);
    delete window;
    spinIdle();
  }
}

}  // namespace recipient_field_test
}  // namespace kestovar::testing
