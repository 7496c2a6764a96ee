#pragma once
// A contact book held in memory (the screenshot scene): always authorised, no containers, new
// ids are random upper-case UUIDs. One lock guards the cards; an update finds, applies,
// validates and replaces within one hold, so concurrent updates of one card never lose changes.

#include <mutex>

#include "core/contacts/contact_book.hpp"

namespace quenvale {

class MemoryContactBook final : public ContactBook {
 public:
  explicit MemoryContactBook(std::vector<ContactCard> cards = {}) : cards_(std::move(cards)) {}

  bool isAuthorized() const override { return true; }
  bool requestAccess() override { return true; }
  std::vector<ContactCard> contacts() const override;
  std::optional<ContactCard> contact(const std::string& id) const override;
  ContactCard create(const ContactCard& card) override;
  using ContactBook::create;
  ContactCard update(const std::string& id, const ContactChange& change) override;
  void remove(const std::string& id) override;

 private:
  mutable std::mutex lock_;
  std::vector<ContactCard> cards_;
};

}  // namespace quenvale
