#include "app/window/widgets/menu_toggle.hpp"

#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar {

MenuToggle::MenuToggle(const std::string& icon, const std::string& name, const std::string& help) {
  set_icon_name(icon);
  nameWithHelp(*this, name, help);
  popUpWhilePressed(*this, popover_);
  setAccessibleLabel(popover_, name);
  nameScroller(popover_, name, true);
}

MenuToggle::~MenuToggle() {
  if (popover_.get_parent()) popover_.unparent();
}

void MenuToggle::setMenu(const Glib::RefPtr<Gio::MenuModel>& menu) {
  pending_ = menu;
  if (popover_.get_visible()) makeMenu();
}

void MenuToggle::makeMenu() {
  if (pending_) popover_.set_menu_model(std::exchange(pending_, {}));
}

// Before the handlers (the popover pops up in one of them): the menu is made as it opens.
void MenuToggle::on_toggled() {
  if (get_active()) makeMenu();
  Gtk::ToggleButton::on_toggled();
}

}  // namespace kestovar
