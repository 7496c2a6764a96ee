/*
 * Builds a message summary from a header map. The fields with a member of their own are looked up
 * by lower-case name and parsed, then a second pass over the map copies whatever is not in the
 * known list into additionalFields.
 */
#include "mailproto/types/message_headers.hpp"

#include <array>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/message_date.hpp"

namespace tarnwick {

MessageInfo messageInfoFromHeaders(const HeaderMap& headers) {
  MessageInfo info;
  // Gives a pointer into the caller's map, or null for a missing field, so a field that is present
  // but empty still reaches its parser.
  auto field = [&](std::string_view name) -> const std::string* {
    auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
  };
  auto addresses = [&](std::string_view name) {
    const std::string* value = field(name);
    return value ? AddressParser::parseAddressList(*value) : std::vector<AddressListEntry>{};
  };
  if (const auto* subject = field("subject")) info.subject = decodeMIMEHeader(*subject);
  info.fromAddresses = addresses("from");
  info.replyToAddresses = addresses("reply-to");
  info.toAddresses = addresses("to");
  info.ccAddresses = addresses("cc");
  info.bccAddresses = addresses("bcc");
  if (const auto* date = field("date")) info.date = parseMessageDate(*date);
  if (const auto* id = field("message-id")) info.messageId = MessageID::fromText(*id);

  // Keep this list in step with the lookups above: a field parsed there but not listed here would
  // also turn up in additionalFields.
  static constexpr std::array<std::string_view, 11> known = {
      "from",        "reply-to", "to",         "cc",           "bcc",
      "subject",     "date",     "message-id", "content-type", "content-transfer-encoding",
      "mime-version"};
  std::map<std::string, std::string> additional;
  for (const auto& [name, value] : headers)
    if (std::find(known.begin(), known.end(), name) == known.end()) additional.emplace(name, value);
  if (!additional.empty()) info.additionalFields = std::move(additional);
  return info;
}

}  // namespace tarnwick
