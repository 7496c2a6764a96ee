/*
 * Keeps the cards in a vector in order of creation and finds them by a linear scan on id. Callers
 * get copies, so what they do with a card never reaches the book.
 */
#include "core/contacts/memory_contact_book.hpp"

#include <algorithm>

#include "core/support/crypto.hpp"

namespace quenvale {

std::vector<ContactCard> MemoryContactBook::contacts() const {
  std::lock_guard guard(lock_);
  // The copy is made before the guard is released, so it is one consistent state.
  return cards_;
}

std::optional<ContactCard> MemoryContactBook::contact(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto found = std::find_if(cards_.begin(), cards_.end(), [&](const ContactCard& card) { return card.id == id; });
  if (found == cards_.end()) return std::nullopt;
  return *found;
}

ContactCard MemoryContactBook::create(const ContactCard& card) {
  ContactCard created = card;
  // Any id the caller set is replaced. Validation runs before the lock is taken and before the
  // card is stored.
  created.id = randomUUIDString();
  validateCard(created);
  std::lock_guard guard(lock_);
  cards_.push_back(created);
  return created;
}

ContactCard MemoryContactBook::update(const std::string& id, const ContactChange& change) {
  std::lock_guard guard(lock_);
  auto found = std::find_if(cards_.begin(), cards_.end(), [&](const ContactCard& card) { return card.id == id; });
  if (found == cards_.end()) throw ContactBookError::notFound(id);
  // The change is made on a copy, so if validation throws, the stored card is unchanged.
  ContactCard changed = change.applied(*found);
  validateCard(changed);
  *found = changed;
  return changed;
}

void MemoryContactBook::remove(const std::string& id) {
  std::lock_guard guard(lock_);
  auto found = std::find_if(cards_.begin(), cards_.end(), [&](const ContactCard& card) { return card.id == id; });
  if (found == cards_.end()) throw ContactBookError::notFound(id);
  cards_.erase(found);
}

}  // namespace quenvale
