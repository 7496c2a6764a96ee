#pragma once
// The store's JSON text: compact, object keys in ascending order (nlohmann's default object is
// an ordered map) and every "/" written as "\/", the form stored columns already hold.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quenvale {

std::string storeJsonText(const nlohmann::json& value);
/// Writes "/" as "\/" in JSON text; every "/" in JSON text lies inside a string.
std::string escapeSlashes(std::string_view jsonText);

}  // namespace quenvale
