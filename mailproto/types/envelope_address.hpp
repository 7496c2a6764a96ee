#pragma once
// ENVELOPE address lists (RFC 3501 section 7.4.2) as address-list entries: a usable address
// becomes a mailbox, a plain group a group, and anything that cannot be represented faithfully
// an invalid entry with readable header text, so nothing the server sent is lost.

#include <string>
#include <string_view>
#include <vector>

#include "mailproto/imap/body_structure.hpp"
#include "mailproto/mime/email_address.hpp"

namespace tarnwick {

/// One entry per element of the list, in order; an element is an address or a group (RFC 3501
/// marks a group with a start marker, its members and an end marker). Names are decoded from
/// RFC 2047 encoded words; bytes are read as UTF-8 with invalid sequences replaced by U+FFFD.
std::vector<AddressListEntry> envelopeAddressEntries(const std::vector<imap::Address>& list);

/// One address (not a group marker): a mailbox when the mailbox is not empty, the host is a
/// plain domain and neither holds a control character; otherwise an invalid entry.
AddressListEntry envelopeMailboxEntry(const imap::Address& address);

/// True when the host is exactly a dot-atom domain or a domain literal, with no comment, white
/// space or other decoration.
bool isPlainDomain(std::string_view host);

}  // namespace tarnwick
