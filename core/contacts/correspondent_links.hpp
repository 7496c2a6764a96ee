#pragma once
// Links correspondents (people of the stored mail) to the contact cards that hold their addresses.

#include <string>
#include <unordered_map>
#include <vector>

#include "core/contacts/contact_card.hpp"
#include "core/store/correspondent.hpp"

namespace quenvale {

/// The correspondents in the same order, each whose address a card holds (compared in lower
/// case) given that card's id and display name; when several cards hold an address, the later
/// card wins.
std::vector<Correspondent> matched(std::vector<Correspondent> correspondents, const std::vector<ContactCard>& cards);

}  // namespace quenvale
