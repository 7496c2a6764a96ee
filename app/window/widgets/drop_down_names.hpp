#pragma once
// A drop-down list read well by a screen reader. GTK 4.8's drop-down is an outer widget around an
// inner toggle (the control that is focused and pressed), an arrow image and a popover whose list
// scrolls: naming the outer widget alone leaves the inner parts unnamed to a listener.

#include <string>

#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar {

namespace detail {

inline void nameDropDownParts(GtkWidget* widget, const std::string& name) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    auto* inner = Glib::wrap(child);
    if (GTK_IS_TOGGLE_BUTTON(child) || GTK_IS_SCROLLED_WINDOW(child) || GTK_IS_LIST_VIEW(child)) {
      setAccessibleLabel(*inner, name);
    } else if (GTK_IS_IMAGE(child)) {
      hideFromAccessibility(*inner);
    } else if (GTK_IS_LABEL(child)) {
      // An entry's empty text (no choice yet) would be read under its type's name.
      gtk_accessible_update_state(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_STATE_HIDDEN,
                                  *gtk_label_get_text(GTK_LABEL(child)) == '\0', -1);
    } else if (g_str_equal(G_OBJECT_TYPE_NAME(child), "GtkListItemWidget")) {
      // The chosen entry shown inside the toggle: the toggle takes the focus, not the entry.
      setAccessibleLabel(*inner, name);
      inner->set_focusable(false);
    }
    nameDropDownParts(child, name);
  }
}

}  // namespace detail

/// Names `dropDown` and its inner toggle, entry and list `name` and hides its images; again
/// whenever its entries or choice change (the entries' parts are made anew then).
inline void nameDropDown(Gtk::DropDown& dropDown, const std::string& name) {
  setAccessibleLabel(dropDown, name);
  GtkWidget* self = GTK_WIDGET(dropDown.gobj());
  auto again = [self, name] { detail::nameDropDownParts(self, name); };
  again();
  dropDown.property_model().signal_changed().connect(again);
  dropDown.property_selected().signal_changed().connect(again);
  dropDown.signal_map().connect(again);
}

}  // namespace kestovar
