#pragma once
// The list of suggested addresses under an address line: a popover without arrow that stays open
// while the line keeps the keyboard, holding one list of titles named for screen readers.

#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar::compose {

/// Makes the popover on `owner` and its list; both are owned by the toolkit and go with `owner`.
inline Gtk::Popover* makeCompletionPopover(Gtk::Widget& owner, Gtk::ListBox*& list) {
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_autohide(false);
  popover->set_has_arrow(false);
  popover->set_position(Gtk::PositionType::BOTTOM);
  popover->set_halign(Gtk::Align::START);
  list = Gtk::make_managed<Gtk::ListBox>();
  list->set_selection_mode(Gtk::SelectionMode::SINGLE);
  setAccessibleLabel(*list, localized("Suggestions"));
  popover->set_child(*list);
  popover->set_parent(owner);
  unparentPopoversOnDestroy(owner);
  return popover;
}

}  // namespace kestovar::compose
