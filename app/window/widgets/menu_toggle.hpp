#pragma once
// A menu behind a toggle button. GTK 4.8's menu button is a widget of its own around an inner
// toggle, and screen readers find the outer one first: a control they cannot press and whose
// state they cannot read. This toggle is the control itself: pressed while its menu is open,
// pressed by the pointer, Space, Return or an assistive technology's action.

#include <string>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class MenuToggle : public Gtk::ToggleButton {
 public:
  /// An icon-only toggle, named `name` for screen readers, with `help` on hover.
  MenuToggle(const std::string& icon, const std::string& name, const std::string& help);
  ~MenuToggle() override;

  /// The menu's items are made as it opens (or as its popover is asked for), not here: a view
  /// made for every message shown (the assistant's, with its menu of every language) would
  /// otherwise make them all in the frame that shows the message, and let them go in the next.
  void setMenu(const Glib::RefPtr<Gio::MenuModel>& menu);
  /// Opens the menu (the toggle shows pressed) or closes it.
  void setOpen(bool open) { set_active(open); }
  Gtk::PopoverMenu& popover() {
    makeMenu();
    return popover_;
  }

 protected:
  void on_toggled() override;

 private:
  void makeMenu();

  Gtk::PopoverMenu popover_;
  /// The menu given and not made yet.
  Glib::RefPtr<Gio::MenuModel> pending_;
};

}  // namespace kestovar
