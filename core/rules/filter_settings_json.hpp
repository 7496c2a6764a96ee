#pragma once
// The JSON documents of the filter settings as the store keeps them under "rules", "junk",
// "blocked" and "calendars", and as they travel between the user's devices.
//
// Written compact, each "/" escaped as "\/", optional members left out when absent, UUIDs in
// upper case, enumerations as their case names and flag colours as integers. Reading accepts any
// member order and white space, ignores unknown members and takes null as absent; a missing
// required member, a wrong JSON type, an unknown enumeration text or an invalid UUID makes the
// whole document unreadable (one bad rule makes the whole list unreadable): the decoders then
// give nothing, and callers use the defaults.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/mail_rule.hpp"

namespace quenvale {

std::string encodeMailRules(const std::vector<MailRule>& rules);
std::optional<std::vector<MailRule>> decodeMailRules(std::string_view json);

std::string encodeJunkSettings(const JunkSettings& settings);
std::optional<JunkSettings> decodeJunkSettings(std::string_view json);

std::string encodeBlockedSettings(const BlockedSettings& settings);
std::optional<BlockedSettings> decodeBlockedSettings(std::string_view json);

/// A JSON array of strings ("calendars": account sync ids).
std::string encodeStringArray(const std::vector<std::string>& values);
std::optional<std::vector<std::string>> decodeStringArray(std::string_view json);

}  // namespace quenvale
