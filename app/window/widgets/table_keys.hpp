#pragma once
// The windows' own keys, read from the one table of keys (menu_rules): a window names the
// commands it answers and where it is, and gets the keys the table gives them there.

#include <functional>
#include <map>
#include <string>

#include "app/window/widgets/menu_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

/// A shortcut controller on `widget` with the table's window keys of the place (`KeyPlaces`) for
/// the commands in `handlers` (by the table's action name); a handler answers whether it took
/// the key. A command the table does not list for the place is a fault of the program, said on
/// stderr. GLOBAL scope answers anywhere in the widget's window, LOCAL only inside the widget.
/// A widget's own keys (`KeyBinding::widget`, a row with a name of the widget's own) come the
/// same way from the table when `binding` says so.
inline Glib::RefPtr<Gtk::ShortcutController> tableShortcuts(Gtk::Widget& widget, unsigned place,
                                                            std::map<std::string, std::function<bool()>> handlers,
                                                            Gtk::ShortcutScope scope = Gtk::ShortcutScope::GLOBAL,
                                                            KeyBinding binding = KeyBinding::window) {
  auto keys = Gtk::ShortcutController::create();
  keys->set_scope(scope);
  for (const auto& [action, run] : handlers) {
    bool listed = false;
    for (const auto& row : keyboardShortcuts(binding)) {
      if (action != row.action || !(row.places & place)) continue;
      listed = true;
      keys->add_shortcut(Gtk::Shortcut::create(
          Gtk::ShortcutTrigger::parse_string(row.accelerator),
          Gtk::CallbackAction::create([run](Gtk::Widget&, const Glib::VariantBase&) { return run(); })));
    }
    if (!listed) g_critical("the table of keys has no key for \"%s\" here", action.c_str());
  }
  widget.add_controller(keys);
  return keys;
}

/// The table's keys of "window.close" for the place close the window, from an idle callback (the
/// focused widget is inside what closes).
inline void closeOnTableKeys(Gtk::Window& window, unsigned place) {
  tableShortcuts(window, place, {{"window.close", [&window] {
                                    Glib::signal_idle().connect_once([ref = GTK_WINDOW(g_object_ref(window.gobj()))] {
                                      gtk_window_close(ref);
                                      g_object_unref(ref);
                                    });
                                    return true;
                                  }}});
}

}  // namespace kestovar
