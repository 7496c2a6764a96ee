#pragma once
// Accessibility helpers of the widgets. GTK 4.8 gives list rows and icon-only buttons no name of
// their own, so every one of them is named for screen readers (and the interface tests).

#include <string>

#include "app/window/ui_pch.hpp"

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

}  // namespace kestovar
