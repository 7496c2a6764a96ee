#pragma once

#include "app/window/shell/ui_helpers.hpp"
#include "app/window/shell/ui_pch.hpp"

namespace kestovar {

// A popover behind a toggle button: the toggle is the control a screen reader finds and presses
// (GTK 4.8's menu button is an outer widget with no action around an inner toggle, and a split
// button's arrow is such a menu button), pressed while its popover is open.
class PopoverToggle : public Gtk::ToggleButton {
 public:
  PopoverToggle() {
    add_css_class("flat");
    popover_.set_parent(*this);
    unparentPopoversOnDestroy(*this);
    popover_.set_position(Gtk::PositionType::BOTTOM);
    signal_toggled().connect([this] {
      if (get_active())
        popover_.popup();
      else if (popover_.get_visible())
        popover_.popdown();
    });
    // However the popover closes (a choice, Escape, a click outside), the toggle follows.
    popover_.signal_closed().connect([this] {
      if (get_active()) set_active(false);
    });
  }
  ~PopoverToggle() override {
    if (popover_.get_parent()) popover_.unparent();
  }
  Gtk::Popover& popover() { return popover_; }

 private:
  Gtk::Popover popover_;
};

}  // namespace kestovar
