#pragma once
// What the windows' display tests share: running the main loop, finding shown
// widgets by their text, pressing a button as the pointer does.
#include <functional>
#include <string>
#include <vector>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::testing::display {

template <class Predicate>
inline bool spinUntil(Predicate done) {
  bool expired = false;
  const guint timer = g_timeout_add(
      10000,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

inline void spinIdle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

template <class T>
std::vector<T*> widgetsOf(Gtk::Widget& root) {
  std::vector<T*> found;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
    if (auto* typed = dynamic_cast<T*>(&widget)) found.push_back(typed);
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
  };
  walk(root);
  return found;
}

/// The contents of the windows on screen. The windows themselves are not wrapped: a window made
/// in C (an alert) would keep the wrapper gtkmm makes for it, which the toolkit never deletes.
inline std::vector<Gtk::Widget*> windowContents() {
  std::vector<Gtk::Widget*> contents;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next)
    if (GtkWidget* child = gtk_window_get_child(GTK_WINDOW(at->data))) contents.push_back(Glib::wrap(child));
  g_list_free(toplevels);
  return contents;
}

inline std::vector<Gtk::Button*> shownButtons(Gtk::Widget& root, const std::string& label) {
  std::vector<Gtk::Button*> shown;
  for (auto* button : widgetsOf<Gtk::Button>(root))
    if (button->get_label().raw() == label && button->is_drawable()) shown.push_back(button);
  return shown;
}

inline std::vector<Gtk::PasswordEntry*> shownPasswords(Gtk::Widget& root) {
  std::vector<Gtk::PasswordEntry*> shown;
  for (auto* entry : widgetsOf<Gtk::PasswordEntry>(root))
    if (entry->is_drawable()) shown.push_back(entry);
  return shown;
}

inline bool showsLabel(Gtk::Widget& root, const std::string& text) {
  for (auto* label : widgetsOf<Gtk::Label>(root))
    if (label->get_text().raw() == text && label->is_drawable()) return true;
  return false;
}

/// A click as the pointer makes it (a keyboard activation clicks only after its press is shown).
inline void press(Gtk::Button& button) {
  g_signal_emit_by_name(button.gobj(), "clicked");
  spinIdle();
}

}  // namespace kestovar::testing::display
