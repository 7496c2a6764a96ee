#pragma once
// Links correspondents (people of the stored mail) to the contact cards that hold their addresses.

#include <string>
#include <unordered_map>
#include <vector>

#include "core/contacts/contact_card.hpp"
#include "core/store/correspondent.hpp"

namespace quenvale {

/// The cards' addresses, lower-cased, each with the id and display name of the last card that
/// holds it. Built once for a contact list, it links any number of look-ups (address completion
/// links at every keystroke).
class ContactAddressIndex {
 public:
  struct Link {
    std::string contactId;
    std::string contactName;
  };
  explicit ContactAddressIndex(const std::vector<ContactCard>& cards);
  /// The link of a lower-case address, or nothing.
  const Link* find(const std::string& address) const;

 private:
  std::unordered_map<std::string, Link> links_;
};

/// The correspondents in the same order, each whose address a card holds (compared in lower
/// case) given that card's id and display name; when several cards hold an address, the later
/// card wins.
std::vector<Correspondent> matched(std::vector<Correspondent> correspondents, const std::vector<ContactCard>& cards);
/// The same through an index built from the cards.
std::vector<Correspondent> matched(std::vector<Correspondent> correspondents, const ContactAddressIndex& index);

}  // namespace quenvale
