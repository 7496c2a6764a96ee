/*
 * Converts addresses, address-list entries, message ids and attachments to JSON and back. The
 * conversions nest: the mailbox or group members of a list entry go through the EmailAddress pair.
 * Each reader builds its whole value before assigning it to v, so malformed input throws with the
 * target still unchanged.
 */
#include "mailproto/types/mime_json.hpp"

#include <nlohmann/json.hpp>

#include "mailproto/mime/base64.hpp"
#include "mailproto/types/types_json.hpp"

namespace tarnwick {

void to_json(nlohmann::json& j, const EmailAddress& v) {
  j = nlohmann::json::object();
  if (v.name) j["name"] = *v.name;
  j["address"] = v.address;
}

void from_json(const nlohmann::json& j, EmailAddress& v) {
  std::optional<std::string> name;
  // A null name reads like a missing one, whereas a missing or null address throws.
  if (j.contains("name") && !j.at("name").is_null()) name = j.at("name").get<std::string>();
  v = EmailAddress(std::move(name), j.at("address").get<std::string>());
}

void to_json(nlohmann::json& j, const AddressListEntry& v) {
  j = nlohmann::json::object();
  // One key is written per entry. The last branch dereferences asInvalid unchecked, relying on the
  // entry being one of the three kinds.
  if (auto* mailbox = v.asMailbox())
    j["mailbox"] = *mailbox;
  else if (auto* group = v.asGroup())
    j["group"] = {{"name", group->name}, {"members", group->members}};
  else
    j["invalid"] = v.asInvalid()->text;
}

void from_json(const nlohmann::json& j, AddressListEntry& v) {
  // The keys are tested in this order, so an object with both "mailbox" and "group" reads as a
  // mailbox.
  if (j.contains("mailbox")) {
    v = AddressListEntry::mailbox(j.at("mailbox").get<EmailAddress>());
  } else if (j.contains("group")) {
    const auto& group = j.at("group");
    v = AddressListEntry::group(group.at("name").get<std::string>(),
                                group.at("members").get<std::vector<EmailAddress>>());
  } else if (j.contains("invalid")) {
    v = AddressListEntry::invalid(j.at("invalid").get<std::string>());
  } else {
    throw DecodingError("", "An address-list entry needs a \"mailbox\", \"group\" or \"invalid\" key.");
  }
}

void to_json(nlohmann::json& j, const MessageID& v) { j = v.description(); }

void from_json(const nlohmann::json& j, MessageID& v) {
  const auto text = j.get<std::string>();
  auto parsed = MessageID::fromText(text);
  if (!parsed) throw DecodingError("", "Invalid Message-ID format: " + text);
  v = std::move(*parsed);
}

void to_json(nlohmann::json& j, const Attachment& v) {
  j = {{"filename", v.filename}, {"mimeType", v.mimeType}, {"data", base64Encode(v.data)}, {"isInline", v.isInline}};
  if (v.contentID) j["contentID"] = *v.contentID;
}

void from_json(const nlohmann::json& j, Attachment& v) {
  // Data is decoded first, so bad base64 raises DecodingError even when other required keys are
  // missing too.
  auto data = base64DecodeStrict(j.at("data").get<std::string>());
  if (!data) throw DecodingError("data", "Invalid base64 data");
  std::optional<std::string> contentID;
  if (j.contains("contentID") && !j.at("contentID").is_null()) contentID = j.at("contentID").get<std::string>();
  v = Attachment(j.at("filename").get<std::string>(), j.at("mimeType").get<std::string>(), std::move(*data),
                 std::move(contentID), j.at("isInline").get<bool>());
}

}  // namespace tarnwick
