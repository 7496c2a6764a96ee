// The calendar's editor popover on a display (run under Xvfb by tests/ui/run-gtk.sh): its
// `closed` runs once however the popover goes, the anchor going with it open included (the hosts
// save what was typed there), and an anchor in no window shows nothing and can show later.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/window/calendar/editor_popover.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace editor_popover_test {

using display::spinIdle;
using display::spinUntil;

struct Fixture {
  Gtk::Window* window = new Gtk::Window();
  Gtk::Box* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  int built = 0;
  int closed = 0;
  /// The content's entry, as the closing callback found it (its text is what a host saves).
  std::string seen;

  Fixture() {
    adw_init();
    window->set_default_size(400, 300);
    window->set_child(*box);
    window->present();
    spinUntil([&] { return window->get_mapped(); });
  }
  ~Fixture() {
    delete window;
    spinIdle();
  }
  void present(EditorPopover& popover) {
    auto entry = std::make_shared<Gtk::Entry*>(nullptr);
    popover.present(
        [this, entry](const EditorPopover::Presentation&) -> Gtk::Widget* {
          ++built;
          *entry = Gtk::make_managed<Gtk::Entry>();
          (*entry)->set_text("Typed title");
          return *entry;
        },
        [this, entry] {
          ++closed;
          if (*entry) seen = (*entry)->get_text();
        });
  }
};

TEST(EditorPopover, AnchorGoingWithThePopoverOpenStillClosesIt) {
  for (const bool windowHidden : {false, true}) {
    Fixture f;
    auto* anchor = Gtk::make_managed<Gtk::Label>("day");
    f.box->append(*anchor);
    auto popover = std::make_unique<EditorPopover>(*anchor);
    f.present(*popover);
    ASSERT_TRUE(spinUntil([&] { return popover->popover().get_mapped(); })) << windowHidden;
    if (windowHidden) {
      // The window goes first: the popover closes as it is unmapped.
      f.window->set_visible(false);
      EXPECT_TRUE(spinUntil([&] { return f.closed == 1; })) << windowHidden;
    }
    // As a host does when its anchor is destroyed.
    popover->detach();
    EXPECT_EQ(f.closed, 1) << windowHidden;
    EXPECT_EQ(f.seen, "Typed title") << windowHidden;
    popover.reset();
    spinIdle();
    EXPECT_EQ(f.closed, 1) << windowHidden;
  }
}

TEST(EditorPopover, AnchorInNoWindowShowsNothingAndCanShowLater) {
  Fixture f;
  auto* anchor = Gtk::make_managed<Gtk::Label>("day");
  auto popover = std::make_unique<EditorPopover>(*anchor);
  f.present(*popover);
  EXPECT_EQ(f.built, 0);
  EXPECT_EQ(f.closed, 1);
  EXPECT_FALSE(popover->shown());
  spinIdle();
  EXPECT_FALSE(popover->popover().get_visible());

  // In a window now: it shows, and closes as usual.
  f.box->append(*anchor);
  f.present(*popover);
  EXPECT_EQ(f.built, 1);
  ASSERT_TRUE(spinUntil([&] { return popover->popover().get_mapped(); }));
  popover->close();
  EXPECT_EQ(f.closed, 2);
  EXPECT_FALSE(popover->shown());
  popover.reset();
}

}  // namespace editor_popover_test
}  // namespace kestovar::testing
