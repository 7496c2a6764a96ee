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
  Glib::Value<bool> value;
  value.init(value.value_type());
  value.set(expanded);
  widget.update_state(Gtk::Accessible::State::EXPANDED, value);
}

}  // namespace kestovar
