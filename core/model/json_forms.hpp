#pragma once
// JSON forms of the mail records that other JSON documents and JSON columns embed.
//   EmailAddress: {"address": "...", "name": "..."}; "name" only when present; when read,
//     "name" may be missing or null and "address" must be a string; other keys are ignored.
//   FlagColor: its raw number; reading anything but an integer 0 to 6 fails.
//   MailboxRole: its stored text; reading any other text fails.
//   Attachment: its ten keys, absent optionals left out; reading needs the five required keys.
// Reading throws nlohmann::json::exception (type_error / out_of_range / other_error) on a
// value of the wrong shape. Include this header only where JSON is built or read.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/attachment.hpp"
#include "core/model/email_address.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/message_location.hpp"

namespace quenvale {

void to_json(nlohmann::json& j, const EmailAddress& a);
void from_json(const nlohmann::json& j, EmailAddress& a);
void to_json(nlohmann::json& j, const FlagColor& c);
void from_json(const nlohmann::json& j, FlagColor& c);
void to_json(nlohmann::json& j, const MailboxRole& r);
void from_json(const nlohmann::json& j, MailboxRole& r);
void to_json(nlohmann::json& j, const Attachment& a);
void from_json(const nlohmann::json& j, Attachment& a);

/// Compact store JSON text of an address list ("[]" when empty).
std::string addressListJson(const std::vector<EmailAddress>& list);
/// Parses a JSON array of address objects; throws nlohmann::json::exception when it is not one.
std::vector<EmailAddress> parseAddressList(std::string_view json);
/// Compact store JSON text of a list of strings.
std::string stringListJson(const std::vector<std::string>& list);
/// Parses a JSON array of strings; throws nlohmann::json::exception when it is not one.
std::vector<std::string> parseStringList(std::string_view json);

}  // namespace quenvale
