#pragma once
// The coded (JSON) forms of the IMAP value types, for storage and transfer, as nlohmann-json
// conversions found by argument-dependent lookup: json j = uid; auto uid = j.get<UID>().
// Reading malformed data throws DecodingError or nlohmann::json::exception.

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mailproto/types/command_results.hpp"
#include "mailproto/types/flag.hpp"
#include "mailproto/types/header_field.hpp"
#include "mailproto/types/mailbox.hpp"
#include "mailproto/types/message_identifier.hpp"
#include "mailproto/types/namespace_response.hpp"
#include "mailproto/types/section.hpp"

namespace tarnwick {

/// Data that does not have the shape a coded form requires.
class DecodingError : public std::runtime_error {
 public:
  DecodingError(std::string key, const std::string& description)
      : std::runtime_error(key.empty() ? description : key + ": " + description), key_(std::move(key)) {}
  /// The key whose value was refused (empty for the value as a whole).
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// A bare JSON number; anything but an integer in 0...4294967295 is refused.
void to_json(nlohmann::json& j, const UID& v);
void from_json(const nlohmann::json& j, UID& v);
void to_json(nlohmann::json& j, const SequenceNumber& v);
void from_json(const nlohmann::json& j, SequenceNumber& v);
void to_json(nlohmann::json& j, const UIDValidity& v);
void from_json(const nlohmann::json& j, UIDValidity& v);

// Flag (the description text; reading recognises the five system flags in any case),
// MailFlagColor (the raw value) and Mailbox::Info have no default value: their conversions are
// the adl_serializer specialisations at the end of this file.

/// {"numbers": [1, 2]}; an empty array is kept as it is.
void to_json(nlohmann::json& j, const Section& v);
void from_json(const nlohmann::json& j, Section& v);
/// {"name", "value"}, both required; normalised on reading as on construction.
void to_json(nlohmann::json& j, const HeaderField& v);
void from_json(const nlohmann::json& j, HeaderField& v);

/// {"uidValidity" (only when present), "uids"}.
void to_json(nlohmann::json& j, const AppendResult& v);
void from_json(const nlohmann::json& j, AppendResult& v);

void to_json(nlohmann::json& j, const QuotaResource& v);
void from_json(const nlohmann::json& j, QuotaResource& v);
void to_json(nlohmann::json& j, const Quota& v);
void from_json(const nlohmann::json& j, Quota& v);

namespace Mailbox {
/// The raw value as one number.
void to_json(nlohmann::json& j, const Info::Attributes& v);
void from_json(const nlohmann::json& j, Info::Attributes& v);
void to_json(nlohmann::json& j, const Selection& v);
void from_json(const nlohmann::json& j, Selection& v);
void to_json(nlohmann::json& j, const Status& v);
void from_json(const nlohmann::json& j, Status& v);
}  // namespace Mailbox

}  // namespace tarnwick

namespace nlohmann {
template <>
struct adl_serializer<tarnwick::Flag> {
  static void to_json(json& j, const tarnwick::Flag& v);
  static tarnwick::Flag from_json(const json& j);
};
template <>
struct adl_serializer<tarnwick::MailFlagColor> {
  static void to_json(json& j, const tarnwick::MailFlagColor& v);
  static tarnwick::MailFlagColor from_json(const json& j);
};
/// {"name", "attributes", "hierarchyDelimiter" (only when present)}.
template <>
struct adl_serializer<tarnwick::Mailbox::Info> {
  static void to_json(json& j, const tarnwick::Mailbox::Info& v);
  static tarnwick::Mailbox::Info from_json(const json& j);
};
}  // namespace nlohmann
