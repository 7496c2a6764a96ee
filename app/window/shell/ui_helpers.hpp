#pragma once
// Accessibility helpers of the widgets. GTK 4.8 gives list rows and icon-only buttons no name of
// their own, so every one of them is named for screen readers (and the interface tests).

#include <functional>
#include <string>

#include "app/window/shell/ui_pch.hpp"

namespace kestovar {

inline void setAccessibleLabel(Gtk::Widget& widget, const std::string& text) {
  Glib::Value<Glib::ustring> value;
  value.init(value.value_type());
  value.set(text);
  widget.update_property(Gtk::Accessible::Property::LABEL, value);
}

inline void setAccessibleDescription(Gtk::Widget& widget, const std::string& text) {
  Glib::Value<Glib::ustring> value;
  value.init(value.value_type());
  value.set(text);
  widget.update_property(Gtk::Accessible::Property::DESCRIPTION, value);
}

inline void setAccessibleExpanded(Gtk::Widget& widget, bool expanded) {
  // Through the C call: the state takes a Boolean that may also be "undefined", which GTK 4.8
  // reads from a GValue as an integer.
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_EXPANDED, expanded ? TRUE : FALSE,
                              -1);
}

/// An alert over `parent` with "Cancel" (also Escape and closing) and one confirming response,
/// destructive or the default; `answered` learns whether the confirming response was chosen.
/// `extra` (optional) goes below the text. Returns the alert, already presented.
inline GtkWidget* presentAlert(Gtk::Window* parent, const std::string& heading, const std::string& body,
                               const std::string& cancel, const std::string& confirm, bool destructive,
                               std::function<void(bool)> answered, Gtk::Widget* extra = nullptr) {
  auto* dialog = adw_message_dialog_new(parent ? parent->gobj() : nullptr, heading.c_str(), body.c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog);
  if (extra) adw_message_dialog_set_extra_child(alert, GTK_WIDGET(extra->gobj()));
  adw_message_dialog_add_response(alert, "cancel", cancel.c_str());
  adw_message_dialog_add_response(alert, "confirm", confirm.c_str());
  if (destructive)
    adw_message_dialog_set_response_appearance(alert, "confirm", ADW_RESPONSE_DESTRUCTIVE);
  else
    adw_message_dialog_set_default_response(alert, "confirm");
  adw_message_dialog_set_close_response(alert, "cancel");
  using Answer = std::function<void(bool)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
        (*static_cast<Answer*>(data))(std::string_view(response) == "confirm");
      }),
      new Answer(std::move(answered)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

/// Escape anywhere in the window runs `cancel` (from an idle callback, since the focused widget
/// may be inside what it closes). Remove the returned controller from the window to stop it.
inline Glib::RefPtr<Gtk::ShortcutController> cancelOnEscape(Gtk::Window& window, std::function<void()> cancel) {
  auto keys = Gtk::ShortcutController::create();
  keys->set_scope(Gtk::ShortcutScope::GLOBAL);
  keys->add_shortcut(Gtk::Shortcut::create(
      Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
      Gtk::CallbackAction::create([cancel = std::move(cancel)](Gtk::Widget&, const Glib::VariantBase&) {
        Glib::signal_idle().connect_once(cancel);
        return true;
      })));
  window.add_controller(keys);
  return keys;
}

}  // namespace kestovar
