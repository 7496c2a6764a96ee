#pragma once
// Reading tool arguments into the values the mail service takes: by JSON kind, dates, lists,
// labelled values, inline files and the optional parts of a composed message. The arguments
// have passed checkArguments against the tool's schema; a value of the wrong kind still counts
// as not given here. Readers stop a call only with a ServiceError::invalid naming the argument.
// Pure functions (apart from the time zone of local dates): no I/O and no coroutines.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/service/message_extras.hpp"
#include "core/model/date.hpp"
#include "core/model/message_location.hpp"

namespace mailapi::tool_arguments {

std::optional<std::int64_t> integer(const nlohmann::json& arguments, const char* key);
std::optional<std::string> text(const nlohmann::json& arguments, const char* key);
/// False unless the value is the JSON Boolean true.
bool boolean(const nlohmann::json& arguments, const char* key);
/// A Boolean that may be absent: only a JSON Boolean counts.
std::optional<bool> optionalBoolean(const nlohmann::json& arguments, const char* key);

/// The required integer "id"; throws "`id` is required.".
std::int64_t readId(const nlohmann::json& arguments);
/// The required contact id "id": a text of at least one character; throws "`id` (a contact id)
/// is required." for anything else.
std::string readContactId(const nlohmann::json& arguments);
/// The integer elements of "ids" (others dropped); throws when none is left or more than 500.
std::vector<std::int64_t> readMessageIds(const nlohmann::json& arguments);
/// A flag colour by name, any letter case ("grey" too); nothing for other texts.
std::optional<quenvale::FlagColor> readFlagColor(const std::optional<std::string>& text);

/// The date-time in argument `key`: with an offset ("Z" or "+03:00", seconds and an optional
/// fraction), else local wall-clock time ("2026-10-30T14:00[:00]", "2026-10-30 14:00") or
/// local midnight ("2026-10-30"). Nothing for an absent, non-text or empty value; throws for
/// other texts, naming the argument.
std::optional<quenvale::Date> readDate(const nlohmann::json& arguments, const char* key);
/// The same for one value (`key` names it in the error).
std::optional<quenvale::Date> readDateValue(const nlohmann::json* value, const char* key);
/// The text elements of an array, in order, untouched; other elements are skipped.
std::vector<std::string> readStrings(const nlohmann::json& value);

struct LabelledValue {
  std::optional<std::string> label;
  std::string value;
  bool operator==(const LabelledValue&) const = default;
};
/// E-mail or phone entries: texts, or objects with a text "value" and maybe a text "label";
/// values trimmed of spaces and tabs, empty ones and anything else skipped.
std::vector<LabelledValue> readLabelledValues(const nlohmann::json& value);
/// One element of "files": {filename, content_base64}; throws when it is not that or the
/// Base64 (white space aside) is not strict standard Base64.
NewFile readNewFile(const nlohmann::json& element);
/// The optional parts of a composed message; throws only for a bad file.
MessageExtras readExtras(const nlohmann::json& arguments);

}  // namespace mailapi::tool_arguments
