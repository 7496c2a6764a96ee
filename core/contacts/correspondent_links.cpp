/*
 * Turns a card list into a hash map from address to card, then copies the found id and name into
 * each correspondent.
 */
#include "core/contacts/correspondent_links.hpp"

#include "core/support/unicode_text.hpp"

namespace quenvale {

ContactAddressIndex::ContactAddressIndex(const std::vector<ContactCard>& cards) {
  for (const auto& card : cards) {
    if (card.emails.empty()) continue;
    const std::string name = card.displayName();
    // Assignment overwrites an earlier card's link, which is what makes the later card win.
    for (const auto& email : card.emails) links_[unicode::lowercased(email.value)] = Link{card.id, name};
  }
}

const ContactAddressIndex::Link* ContactAddressIndex::find(const std::string& address) const {
  // The address is looked up as given, so callers must pass it already lower-cased. The pointer
  // lives only as long as the index.
  auto found = links_.find(address);
  return found == links_.end() ? nullptr : &found->second;
}

std::vector<Correspondent> matched(std::vector<Correspondent> correspondents, const ContactAddressIndex& index) {
  // Correspondents without a link keep the contact fields they came with.
  for (auto& correspondent : correspondents) {
    if (const auto* link = index.find(correspondent.address)) {
      correspondent.contactId = link->contactId;
      correspondent.contactName = link->contactName;
    }
  }
  return correspondents;
}

std::vector<Correspondent> matched(std::vector<Correspondent> correspondents, const std::vector<ContactCard>& cards) {
  return matched(std::move(correspondents), ContactAddressIndex(cards));
}

}  // namespace quenvale
