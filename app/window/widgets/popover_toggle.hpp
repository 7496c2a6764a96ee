#pragma once

#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

// A popover behind a toggle button, pressed while its popover is open (a split button's arrow
// is a menu button a screen reader cannot press: see popUpWhilePressed).
class PopoverToggle : public Gtk::ToggleButton {
 public:
  PopoverToggle() { popUpWhilePressed(*this, popover_); }
  ~PopoverToggle() override {
    if (popover_.get_parent()) popover_.unparent();
  }
  Gtk::Popover& popover() { return popover_; }

 private:
  Gtk::Popover popover_;
};

}  // namespace kestovar
