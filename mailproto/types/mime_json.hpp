#pragma once
// Coded (JSON) forms of the message-format values, as nlohmann-json conversions found by
// argument-dependent lookup. Reading malformed data throws tarnwick::DecodingError or
// nlohmann::json::exception (a required key missing).

#include <nlohmann/json_fwd.hpp>

#include "mailproto/mime/email.hpp"
#include "mailproto/mime/email_address.hpp"
#include "mailproto/mime/message_id.hpp"

namespace tarnwick {

/// {"name" (only when present), "address"}; an empty name reads as absent.
void to_json(nlohmann::json& j, const EmailAddress& v);
void from_json(const nlohmann::json& j, EmailAddress& v);
/// {"mailbox": address} | {"group": {"name", "members"}} | {"invalid": text}.
void to_json(nlohmann::json& j, const AddressListEntry& v);
void from_json(const nlohmann::json& j, AddressListEntry& v);
/// The text form "<local@domain>".
void to_json(nlohmann::json& j, const MessageID& v);
void from_json(const nlohmann::json& j, MessageID& v);
/// {"filename", "mimeType", "data" (base64), "contentID" (only when present), "isInline"}.
void to_json(nlohmann::json& j, const Attachment& v);
void from_json(const nlohmann::json& j, Attachment& v);

}  // namespace tarnwick
