#pragma once
// What an approval card says: the lines of a changing tool call, built from the very arguments
// text that runs when the user approves, so the card shows everything the call will do.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/assistant/panel_records.hpp"

namespace kestovar::panel {

/// The card lines of a call's arguments; nothing when the arguments are not a JSON object (such a
/// call cannot be shown, so it cannot be approved). Every argument but "confirm" (the model's own
/// request for this card) has a line: the known keys first in a fixed order, the rest by name.
std::optional<std::vector<AIApproval::Line>> approvalLines(std::string_view arguments);

/// The card line of an argument (see approvalLines): `named` takes its place (its label and value),
/// or comes last when the card has none.
void nameTarget(std::vector<AIApproval::Line>& lines, std::string_view key, AIApproval::Line named);

/// One JSON value as a card shows it: a string as it is, a Boolean as "Yes" or "No", a number in
/// decimal, an array as its elements' texts joined by ", " (empty ones left out), and an object
/// or null as its JSON text.
std::string displayValue(const nlohmann::json& value);

/// Every address an HTML text points to or loads (links, images, forms, style sheets and
/// backgrounds), in order of appearance, each once.
std::vector<std::string> htmlAddresses(std::string_view html);

/// The label of a key without a fixed label: "_" as spaces, each word capitalised ("event_id":
/// "Event Id").
std::string keyLabel(std::string_view key);

}  // namespace kestovar::panel
