#pragma once
// The round picture of a contact: its initials on a grey circle, or a person symbol when it has
// neither a name nor a company. Drawn afresh from the card it is given.

#include <optional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/contacts/contact_card.hpp"

namespace kestovar {

class ContactAvatar : public Gtk::Widget {
 public:
  ContactAvatar(const quenvale::ContactCard& card, int size);
  void setCard(const quenvale::ContactCard& card);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  quenvale::ContactCard card_;
  int size_;
};

/// What an avatar of `card` shows: its initials, or none for the person symbol.
std::optional<std::string> avatarInitials(const quenvale::ContactCard& card);
/// Draws the avatar of `size` points at (0, 0) of `widget`'s snapshot, as `ContactAvatar` does:
/// for widgets that draw one among other things (the contacts list's rows).
void drawAvatar(Gtk::Widget& widget, GtkSnapshot* snapshot, const std::optional<std::string>& initials, int size);

}  // namespace kestovar
