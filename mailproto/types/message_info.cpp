/*
 * Gives text views of a message summary. The structured address lists are the only stored state:
 * the getters render them anew, the setters parse text and replace them, and description joins
 * display texts with the subject, date and part list.
 */
#include "mailproto/types/message_info.hpp"

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/types/detail/text_pieces.hpp"

namespace tarnwick {
namespace {

using detail::joined;

}  // namespace

std::vector<std::string> MessageInfo::renderAddressStrings(const std::vector<AddressListEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(entry.headerText(true));
  return out;
}

std::vector<AddressListEntry> MessageInfo::parseAddressStrings(const std::vector<std::string>& texts) {
  std::vector<AddressListEntry> out;
  for (const auto& text : texts) {
    // One text may hold several addresses, so the result can be longer than the input and its
    // indexes need not match.
    auto entries = AddressParser::parseAddressList(text);
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
  return out;
}

std::optional<std::string> MessageInfo::from() const {
  if (fromAddresses.empty()) return std::nullopt;
  return joined(renderAddressStrings(fromAddresses), ", ");
}

void MessageInfo::setFrom(const std::optional<std::string>& text) {
  // Replaces the whole list, also when the text is absent.
  fromAddresses = text ? AddressParser::parseAddressList(*text) : std::vector<AddressListEntry>{};
}

std::vector<std::string> displayTexts(const std::vector<AddressListEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    // Null for groups and invalid entries, which then take the header form below.
    if (const EmailAddress* mailbox = entry.asMailbox())
      out.push_back(mailboxText(mailbox->name, mailbox->address));
    else
      out.push_back(entry.headerText(true));
  }
  return out;
}

std::string MessageInfo::description() const {
  std::string out;
  if (!fromAddresses.empty()) out += "From: " + joined(displayTexts(fromAddresses), ", ") + "\n";
  if (subject) out += "Subject: " + *subject + "\n";
  // No line end follows the date, because the parts block starts with two of its own. Without a
  // date or parts, the text ends with the line end of the last field.
  if (date) out += "Date: " + longDateTimeText(*date);
  if (!parts.empty()) {
    out += "\n\nParts:";
    for (const auto& part : parts) {
      out += "\n- " + part.section.description() + ": " + part.contentType;
      if (part.filename) out += " (" + *part.filename + ")";
    }
  }
  return out;
}

}  // namespace tarnwick
