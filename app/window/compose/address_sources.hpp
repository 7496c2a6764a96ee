#pragma once
// Where an address field outside the compose window finds the contacts: the contact list (read
// inside a watch, so that its arrival offers the list again) and a way to have it read once.

#include <functional>
#include <vector>

#include "core/contacts/contact_card.hpp"

namespace kestovar {

struct AddressSources {
  std::function<std::vector<quenvale::ContactCard>()> contactCards;
  std::function<void()> readContactsIfNeeded;
};

}  // namespace kestovar
