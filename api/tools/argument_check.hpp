#pragma once
// Checks a tool call's arguments against the tool's input schema before anything reads them:
// each declared argument of its declared kind, one of its enumerated values, within its range,
// length and number of items, and every required one present. The first argument that does not
// fit is named with the reason, as one sentence for the AI client.
//
// The schema keywords read are those the catalogue writes: type (object, string, integer,
// boolean, array), properties, required, items, anyOf, enum, minimum, maximum, maxLength
// (characters, counted as code points) and maxItems. Arguments the schema does not declare are
// left alone. No I/O and no coroutines: the fuzz tree builds it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mailapi {

struct CheckedArguments {
  /// The arguments to read: a member that is null counts as not given and is left out, and a
  /// number without a fraction written with one (5.0) is the integer.
  nlohmann::json arguments;
  /// Why the call cannot go on: the first argument that does not fit, and how.
  std::optional<std::string> problem;
};

/// `arguments` must be a JSON object (anything else is a problem of its own).
CheckedArguments checkArguments(const nlohmann::json& schema, const nlohmann::json& arguments);

}  // namespace mailapi
