#pragma once
// Coded (JSON) forms of MessagePart, MessageInfo and Message. Points in time are written as
// seconds since 1970-01-01 UTC (a JSON number, fractions allowed); part data as base64 text.

#include <nlohmann/json_fwd.hpp>

#include "mailproto/types/message.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/message_part.hpp"
#include "mailproto/types/types_json.hpp"

namespace tarnwick {

/// "section" and "contentType" always; the other keys only when present.
void to_json(nlohmann::json& j, const MessagePart& v);
void from_json(const nlohmann::json& j, MessagePart& v);

/// Writes the structured address lists and their text forms; reads the structured lists, else
/// the text keys (an array of strings or one string), so older data that has only texts reads.
void to_json(nlohmann::json& j, const MessageInfo& v);
void from_json(const nlohmann::json& j, MessageInfo& v);

}  // namespace tarnwick

namespace nlohmann {
/// {"header": MessageInfo, "parts": [MessagePart]}, both required.
template <>
struct adl_serializer<tarnwick::Message> {
  static void to_json(json& j, const tarnwick::Message& v);
  static tarnwick::Message from_json(const json& j);
};
}  // namespace nlohmann
