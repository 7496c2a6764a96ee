#include "mailproto/msg/msg_parser.hpp"

#include <memory>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/unicode_text.hpp"
#include "mailproto/msg/compound_file.hpp"
#include "mailproto/msg/mapi_storage.hpp"
#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/rtf_deencapsulation.hpp"

namespace tarnwick {
namespace {
using P = MAPIStorage::Property;
}  // namespace

bool MSGParser::isSMTPAddress(const std::string& address) {
    return !address.empty() && address.front() != '/' && !startsWithIgnoringASCIICase(address, "EX:");
}

std::optional<AddressListEntry> MSGParser::addressEntry(const std::optional<std::string>& name,
                                                        const std::optional<std::string>& address) {
    std::optional<std::string> trimmedName;
    if (name) trimmedName = std::string(trimWhiteSpaceAndNewlines(*name));
    const std::string trimmedAddress = address ? std::string(trimSpacesAndTabs(*address)) : std::string();
    if (trimmedAddress.empty()) {
        if (trimmedName && !trimmedName->empty()) return AddressListEntry::invalid(*trimmedName);
        return std::nullopt;
    }
    if (trimmedName && (trimmedName->empty() || *trimmedName == trimmedAddress)) trimmedName.reset();
    std::optional<EmailAddress> parsed;
    if (!containsControlCharacter(trimmedAddress)) parsed = AddressParser::parseMailbox(trimmedAddress);
    if (!parsed) return AddressListEntry::invalid(mailboxText(trimmedName, trimmedAddress));
    return AddressListEntry::mailbox(EmailAddress(trimmedName, parsed->address));
}

std::vector<AddressListEntry> MSGParser::displayNames(const std::optional<std::string>& text) {
    std::vector<AddressListEntry> entries;
    if (!text) return entries;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view piece = trimWhiteSpaceAndNewlines(rest.substr(0, semicolon));
        if (!piece.empty()) entries.push_back(AddressListEntry::invalid(std::string(piece)));
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    return entries;
}

std::optional<AddressListEntry> MSGParser::sender(const MAPIStorage& message) {
    std::optional<std::string> name = message.string(P::senderName);
    if (!name) name = message.string(P::sentRepresentingName);
    std::optional<std::string> address = message.string(P::senderSmtpAddress);
    if (!address) address = message.string(P::sentRepresentingSmtpAddress);
    for (P property : {P::senderEmailAddress, P::sentRepresentingEmailAddress}) {
        if (address) break;
        if (auto candidate = message.string(property); candidate && isSMTPAddress(*candidate)) address = candidate;
    }
    return addressEntry(name, address);
}

}  // namespace tarnwick
