// The contact editor's ways out on a display (run under Xvfb by tests/ui/run-gtk.sh): with a
// host's cancel action, Cancel calls only it and Save only the host's save, and the host closes
// the editor; without one, Cancel and Save (after the save) close the window that shows it.
#include <gtest/gtest.h>

#include <string>

#include "app/window/contacts/contact_editor.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace contact_editor_test {

using display::shownButtons;
using display::spinIdle;
using display::spinUntil;

TEST(ContactEditor, CancelAndSaveCloseTheWindowOnlyWithoutTheHostsCancel) {
  enum class Press { cancel, escape, save };
  const struct {
    const char* name;
    Press press;
    bool hostCancels;
  } cases[] = {{"Cancel, with the host's cancel", Press::cancel, true},
               {"Cancel, without it", Press::cancel, false},
               {"Escape, without it", Press::escape, false},
               {"Add, with the host's cancel", Press::save, true},
               {"Add, without it", Press::save, false}};
  for (const auto& c : cases) {
    int cancels = 0, saves = 0;
    quenvale::ContactCard card;
    card.givenName = "Ada";
    // Held by a plain pointer and deleted at the end of each round, so no case sees another's
    // window. The editor is managed and goes with the window that holds it.
    auto* window = new Gtk::Window();
    bool closed = false;
    // The `false` connects this ahead of GTK's own handler, and returning true ends the emission
    // there, so a close request is only recorded and the window outlives it until the delete
    // below.
    window->signal_close_request().connect(
        [&closed] {
          closed = true;
          return true;  // kept for the test to look at
        },
        false);
    // Left empty, this is how the editor is told that no host handles its cancel.
    std::function<void()> onCancel;
    if (c.hostCancels) onCancel = [&cancels] { ++cancels; };
    auto* editor =
        Gtk::make_managed<ContactEditor>(card, true, onCancel, [&saves](const quenvale::ContactCard&) { ++saves; });
    window->set_child(*editor);
    window->present();
    ASSERT_TRUE(spinUntil([&] { return window->get_mapped(); })) << c.name;
    switch (c.press) {
      case Press::cancel:
        // `at(0)` throws when no such button is shown, which fails the test instead of reading
        // past the end.
        g_signal_emit_by_name(shownButtons(*editor, "Cancel").at(0)->gobj(), "clicked");
        break;
      case Press::escape: {
        // Escape as the editor's key handler receives it.
        auto controllers = editor->observe_controllers();
        // Without a key controller the loop checks nothing, but the case still fails below, as
        // `closed` stays false.
        for (guint i = 0; i < controllers->get_n_items(); ++i) {
          auto* object = static_cast<GObject*>(g_list_model_get_item(controllers->gobj(), i));
          if (GTK_IS_EVENT_CONTROLLER_KEY(object)) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(object, "key-pressed", GDK_KEY_Escape, 9u, GdkModifierType(0), &handled);
            EXPECT_TRUE(handled) << c.name;
          }
          // `g_list_model_get_item` returns a reference of its own, given back here for each
          // controller, whatever its type.
          g_object_unref(object);
        }
        break;
      }
      case Press::save:
        g_signal_emit_by_name(shownButtons(*editor, "Add").at(0)->gobj(), "clicked");
        break;
    }
    spinIdle();
    EXPECT_EQ(saves, c.press == Press::save ? 1 : 0) << c.name;
    // Cancel with the host's cancel gives 1 cancel and no close; Add without it gives 0 cancels, 1
    // save and a close.
    EXPECT_EQ(cancels, c.hostCancels && c.press != Press::save ? 1 : 0) << c.name;
    EXPECT_EQ(closed, !c.hostCancels) << c.name;
    delete window;
    spinIdle();
  }
}

TEST(ContactEditor, TheFirstNameIs96WideAndTheLastNameTakesTheRest) {
  for (const int width : {520, 360}) {
    auto* window = new Gtk::Window();
    window->set_default_size(width, 480);
    auto* editor = Gtk::make_managed<ContactEditor>(
        quenvale::ContactCard{}, true, [] {}, [](const quenvale::ContactCard&) {});
    window->set_child(*editor);
    window->present();
    Gtk::Entry* first = nullptr;
    Gtk::Entry* last = nullptr;
    for (auto* entry : display::widgetsOf<Gtk::Entry>(*editor)) {
      // The fields are found by their English placeholders, so the test needs untranslated texts.
      if (entry->get_placeholder_text().raw() == "First") first = entry;
      if (entry->get_placeholder_text().raw() == "Last") last = entry;
    }
    ASSERT_TRUE(first && last) << width;
    // Widths are 0 until the first layout, so measuring waits for both fields.
    ASSERT_TRUE(spinUntil([&] { return first->get_width() > 0 && last->get_width() > 0; })) << width;
    spinIdle();
    // The fields' outer boxes, their padding included.
    auto outerWidth = [editor](Gtk::Widget& field) {
      graphene_rect_t bounds;
      // A failed measurement counts as 0, which fails both checks below: 0 is neither 96 nor above
      // it.
      return gtk_widget_compute_bounds(field.gobj(), GTK_WIDGET(editor->gobj()), &bounds) ? bounds.size.width : 0.0f;
    };
    EXPECT_EQ(outerWidth(*first), 96.0f) << width;
    EXPECT_GT(outerWidth(*last), 96.0f) << width;
    delete window;
    spinIdle();
  }
}

}  // namespace contact_editor_test
}  // namespace kestovar::testing
