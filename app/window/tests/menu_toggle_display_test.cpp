// A menu behind a toggle, on a display (run under Xvfb by tests/ui/run-gtk.sh): the menu shown
// as it opens is the one given last, whether it was given before the toggle was pressed, while
// the menu was open, or its popover was asked for first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/tests/display_support.hpp"
#include "app/window/widgets/menu_toggle.hpp"

namespace kestovar::testing {
namespace menu_toggle_test {

using display::spinIdle;
using display::spinUntil;

// The texts of the menu items at or below `widget` (the toggle's popover is one of its children).
void itemTexts(GtkWidget* widget, std::vector<std::string>& texts) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (std::string(G_OBJECT_TYPE_NAME(child)) == "GtkModelButton") {
      gchar* text = nullptr;
      g_object_get(child, "text", &text, nullptr);
      texts.emplace_back(text ? text : "");
      g_free(text);
    }
    itemTexts(child, texts);
  }
}

// Whether the toggle's popover is on the screen, seen without asking the toggle for it (which
// would make its menu).
bool menuShown(MenuToggle& toggle) {
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(toggle.gobj())); child;
       child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_POPOVER(child)) return gtk_widget_get_mapped(child);
  return false;
}

Glib::RefPtr<Gio::Menu> menuOf(const std::vector<std::string>& labels) {
  auto menu = Gio::Menu::create();
  for (const auto& label : labels) menu->append(label, "win.nothing");
  return menu;
}

TEST(MenuToggle, TheOpenMenuShowsTheItemsGivenLast) {
  enum class Steps { givenThenOpened, givenTwiceThenOpened, givenAgainWhileOpen, popoverAskedForThenOpened };
  struct Case {
    const char* name;
    Steps steps;
  };
  const Case cases[] = {
      {"given, then opened", Steps::givenThenOpened},
      {"given twice, then opened", Steps::givenTwiceThenOpened},
      {"given again while open", Steps::givenAgainWhileOpen},
      {"its popover asked for, then opened", Steps::popoverAskedForThenOpened},
  };
  const std::vector<std::string> first{"Reply", "Forward"}, second{"Archive"};
  for (const auto& c : cases) {
    auto* window = new Gtk::Window();
    auto* toggle = Gtk::make_managed<MenuToggle>("open-menu-symbolic", "Menu", "Menu");
    window->set_child(*toggle);
    window->present();
    spinUntil([&] { return window->get_mapped(); });
    toggle->setMenu(menuOf(first));
    auto expected = first;
    if (c.steps == Steps::givenTwiceThenOpened) {
      toggle->setMenu(menuOf(second));
      expected = second;
    }
    if (c.steps == Steps::popoverAskedForThenOpened) toggle->popover().set_has_arrow(false);
    toggle->setOpen(true);
    EXPECT_TRUE(spinUntil([&] { return menuShown(*toggle); })) << c.name;
    if (c.steps == Steps::givenAgainWhileOpen) {
      toggle->setMenu(menuOf(second));
      expected = second;
      spinIdle();
    }
    std::vector<std::string> texts;
    itemTexts(GTK_WIDGET(toggle->gobj()), texts);
    EXPECT_EQ(texts, expected) << c.name;
    toggle->setOpen(false);
    spinIdle();
    delete window;
    spinIdle();
  }
}

}  // namespace menu_toggle_test
}  // namespace kestovar::testing
