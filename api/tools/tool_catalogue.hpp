#pragma once
// The 26 tools offered to AI assistants, in the order they are listed: each tool's description
// as MCP clients see it (name, title, description, input schema, behaviour hints) and the
// scope a caller must hold. The texts are read by language models; they are part of the API.

#include <string>
#include <vector>

#include "api/server/tool_set.hpp"

namespace mailapi::catalogue {

/// The 26 definitions, built once on first use (from any thread) and never changed.
const std::vector<ToolDefinition>& definitions();
/// The definition with exactly this name, or null.
const ToolDefinition* definition(const std::string& name);
/// The argument schema of a list of labelled values (e-mail addresses, phone numbers).
nlohmann::json labelledValuesSchema(const std::string& label);

}  // namespace mailapi::catalogue
