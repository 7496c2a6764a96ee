#pragma once
// What every address field shares: the suggestions for the entry being typed (contacts first, in
// the book's order, then the addresses seen in mail, most frequent first), the field text after a
// suggestion is chosen, and display names cleaned before they go into an address line.
//
// Pure functions of their arguments (the windows pass ContactOps::contactList and
// AppModel::mailAddresses); any thread. One linear pass that stops at `limit`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/contact_card.hpp"
#include "core/model/email_address.hpp"

namespace kestovar {

/// Where the last entry of a recipients line begins (byte offset): just after its last "," or
/// ";", else 0.
std::size_t lastEntryStart(std::string_view text);
/// Whether a candidate matches the lower-cased `query`: its address, its name or a word of its
/// name begins with it (canonically equivalent characters equal; no folding of diacritics).
bool addressMatches(const std::optional<std::string>& name, std::string_view address, std::string_view query);
/// Whether the address holds a comma, semicolon, double quote, "<", ">", white space or a newline.
bool hasDelimiterOrSpace(std::string_view address);
/// The text without commas, semicolons, double quotes and angle brackets.
std::string stripAddressDelimiters(std::string_view text);
/// A display name fit for an address line: delimiters removed, trimmed, one pair of single quotes
/// around it removed; none when nothing is left.
std::optional<std::string> cleanDisplayName(const std::optional<std::string>& name);
/// The field text with its last entry replaced by the chosen address ("Name <address>" or the
/// address alone) followed by ", "; earlier entries kept, trimmed, before one space.
std::string completedText(std::string_view text, const quenvale::EmailAddress& address);
/// At most `limit` suggestions for the last entry of `text`: contact addresses (with the card's
/// display name) before mail addresses, none already in the text, none without "@" or with a
/// delimiter or space, each address once (case ignored). Empty for an empty entry.
std::vector<quenvale::EmailAddress> addressSuggestions(std::string_view text, std::size_t limit,
                                                       const std::vector<quenvale::ContactCard>& contacts,
                                                       const std::vector<quenvale::EmailAddress>& mailAddresses);

}  // namespace kestovar
