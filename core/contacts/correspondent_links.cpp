#include "core/contacts/correspondent_links.hpp"

#include "core/support/unicode_text.hpp"

namespace quenvale {

std::vector<Correspondent> matched(std::vector<Correspondent> correspondents, const std::vector<ContactCard>& cards) {
    std::unordered_map<std::string, const ContactCard*> byAddress;
    for (const auto& card : cards)
        for (const auto& email : card.emails) byAddress[unicode::lowercased(email.value)] = &card;
    for (auto& correspondent : correspondents) {
        auto found = byAddress.find(correspondent.address);
        if (found == byAddress.end()) continue;
        correspondent.contactId = found->second->id;
        correspondent.contactName = found->second->displayName();
    }
    return correspondents;
}

}  // namespace quenvale
