#pragma once
// The form in which a contact is made or changed: first and last name, company, job title,
// labelled e-mail addresses and phone numbers, and a nickname, beside the contact's avatar, which
// follows the edits. It edits its own copy of the card and hands the finished card to its host's
// save; the host stores it. While the host saves, the form waits; when the store refuses, the
// host shows why here and everything typed stays for correcting.

#include <functional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/contacts/contact_card.hpp"

namespace kestovar {

class ContactAvatar;

class ContactEditor : public Gtk::Box {
 public:
  using Save = std::function<void(const quenvale::ContactCard&)>;
  /// `onCancel` and `onSave` are the host's; the host takes the editor away when it is done. A
  /// host without `onCancel` leaves it to the editor: Cancel, and Save after `onSave`, close the
  /// popover or window that shows it.
  ContactEditor(quenvale::ContactCard card, bool isNew, std::function<void()> onCancel, Save onSave);

  /// A save of the host is running: the confirm button waits.
  void setSaving(bool saving);
  /// The store refused the card: says why, above the form, which keeps what was typed.
  void showError(const std::string& message);
  const quenvale::ContactCard& card() const { return card_; }

 private:
  void drawRows();
  void drawConfirm();
  void save();
  void cancel();
  void dismiss();
  Gtk::Widget* labelMenu(const std::vector<std::string>& choices, std::function<std::string()> read,
                         std::function<void(const std::string&)> write);
  Gtk::Entry* plainEntry(const std::string& placeholder, const std::string& text);

  quenvale::ContactCard card_;
  bool isNew_;
  std::function<void()> onCancel_;
  Save onSave_;
  bool saving_ = false;
  std::string newEmail_, newPhone_;
  std::string newEmailLabel_ = "home", newPhoneLabel_ = "mobile";
  ContactAvatar* avatar_ = nullptr;
  Gtk::Button confirm_;
  Gtk::Label error_;
  Gtk::Grid* grid_ = nullptr;
  Gtk::Entry* first_ = nullptr;
  Gtk::Entry* newEmailField_ = nullptr;
  Gtk::Entry* newPhoneField_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~ContactEditor() override { *alive_ = false; }
};

}  // namespace kestovar
