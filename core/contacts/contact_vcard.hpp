#pragma once
// Reading the contacts of the desktop's store: the card of a contact as Evolution Data Server
// hands it (its vCard), bounded. No store and no bus here, so the reading can be tested and
// fuzzed on vCard text alone. Used by SystemContactBook.

#include <libebook/libebook.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/contact_card.hpp"
#include "core/contacts/system_contact_book.hpp"

namespace quenvale::vcard {

/// The labels the store writes as vCard TYPE values, and the card labels they read as.
struct StandardLabel {
  const char* type;
  const char* card;
};
inline constexpr StandardLabel standardLabels[] = {{"HOME", "home"},     {"WORK", "work"}, {"CELL", "mobile"},
                                                   {"IPHONE", "iphone"}, {"MAIN", "main"}, {"OTHER", "other"}};

/// `value` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string cut(std::string_view value, std::size_t bytes);

/// The card label of a vCard entry: its first TYPE value that names the entry, as the user's
/// language shows it, in lower case; none when it has no such value.
std::optional<std::string> cardLabel(EVCardAttribute* attribute);
/// An entry's value (its values joined as the store joins them), cut to `bytes`.
std::string attributeValue(EVCardAttribute* attribute, std::size_t bytes);
/// The contact's entries of one name (EMAIL or TEL), in order; the list is the contact's own.
std::vector<EVCardAttribute*> attributesNamed(EContact* contact, const char* name);

/// The card of a contact of the address book `sourceUid`, bounded by the limits.
ContactCard cardFrom(EContact* contact, const std::string& sourceUid, const SystemContactBook::Limits& limits);
/// The same for a contact's vCard text as the store holds it.
ContactCard cardFromVCard(std::string_view vcard, const std::string& sourceUid,
                          const SystemContactBook::Limits& limits);

}  // namespace quenvale::vcard
