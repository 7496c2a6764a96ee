#pragma once
// A menu button read well by a screen reader. GTK 4.8 shows the outer widget of a menu button as
// a button that an assistive technology cannot press, around the inner toggle that it can.

#include <string>

#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar {

/// Makes the outer widget of `button` a plain group (before it is first shown) and names its
/// inner toggle, the control itself, `name` (again with each new name).
inline void readAsItsToggle(Gtk::MenuButton& button, const std::string& name) {
  if (gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(button.gobj())) != GTK_ACCESSIBLE_ROLE_GROUP)
    g_object_set(button.gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr);
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(button.gobj())); child;
       child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_TOGGLE_BUTTON(child)) setAccessibleLabel(*Glib::wrap(child), name);
}

}  // namespace kestovar
