/*
 * Keeps a flat toggle button and the popover menu beneath it in step: pressing opens or closes the
 * menu, and the menu's own closing releases the button.
 */
#include "app/window/shell/menu_toggle.hpp"

#include "app/window/shell/ui_helpers.hpp"

namespace kestovar {

MenuToggle::MenuToggle(const std::string& icon, const std::string& name, const std::string& help) {
  set_icon_name(icon);
  add_css_class("flat");
  nameWithHelp(*this, name, help);
  popover_.set_parent(*this);
  unparentPopoversOnDestroy(*this);
  nameScroller(popover_, name, true);
  popover_.set_position(Gtk::PositionType::BOTTOM);
  signal_toggled().connect([this] {
    if (get_active())
      popover_.popup();
    else if (popover_.get_visible())
      popover_.popdown();
  });
  // However the menu closes (a choice, Escape, a click outside), the toggle follows.
  popover_.signal_closed().connect([this] {
    if (get_active()) set_active(false);
  });
}

MenuToggle::~MenuToggle() {
  // set_parent attached the popover by hand, so GTK expects a matching unparent before the button
  // is finalised; it may already have happened.
  if (popover_.get_parent()) popover_.unparent();
}

void MenuToggle::setMenu(const Glib::RefPtr<Gio::MenuModel>& menu) { popover_.set_menu_model(menu); }

}  // namespace kestovar
