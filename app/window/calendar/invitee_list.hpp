#pragma once
// The list of an event's invitees: one row a person, a symbol and colour for their answer, the
// answer in words in the row's tooltip and accessible description, and, where the list may be
// edited, a remove button that shows under the pointer.

#include <functional>
#include <vector>

#include "app/window/calendar/invitee_list_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class InviteeListView : public Gtk::Box {
 public:
  /// `remove`: none for a list without remove buttons.
  InviteeListView(const std::vector<Invitee>& invitees, std::function<void(const Invitee&)> remove = {});
};

}  // namespace kestovar
