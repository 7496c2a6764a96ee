#pragma once
// One contact's card: its avatar, name, job and company, nickname, and boxes of its e-mail
// addresses (each with "Show Mail") and phone numbers, with Edit over it. Edit turns the card into
// the editor; a save stores only what changed and returns to the card once stored. A refused save
// stays in the editor with the reason and every edit kept.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"
#include "core/contacts/contact_card.hpp"

namespace kestovar {

class AppModel;
class ContactEditor;
class ContactOps;

class ContactCardView : public Gtk::Box {
 public:
  /// `close` takes the contacts window away (after "Show Mail").
  ContactCardView(std::shared_ptr<AppModel> model, std::shared_ptr<ContactOps> contacts, quenvale::ContactCard card,
                  std::function<void()> close);
  ~ContactCardView() override;
  const quenvale::ContactCard& card() const { return card_; }
  bool editing() const { return editor_ != nullptr; }

 private:
  void showCard();
  void showEditor();
  void saveEdited(const quenvale::ContactCard& edited);
  void showMail(const std::string& address);

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ContactOps> contacts_;
  quenvale::ContactCard card_;
  std::function<void()> close_;
  ContactEditor* editor_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
