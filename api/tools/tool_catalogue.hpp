#pragma once
// The 26 tools offered to AI assistants, in the order they are listed: each tool's description
// as MCP clients see it (name, title, description, input schema, behaviour hints) and the
// scope a caller must hold. The texts are read by language models; they are part of the API.

#include <cstddef>
#include <string>
#include <vector>

#include "api/server/tool_definition.hpp"
#include "api/service/search_limits.hpp"

namespace mailapi::catalogue {

/// The bounds the tools' schemas declare and the calls are checked against: what an argument
/// can mean, far below what a request body may carry (the files of a message).
namespace limits {
inline constexpr std::size_t query = maxSearchCharacters;  ///< a search, in characters
inline constexpr std::size_t name = 1000;                  ///< names, labels, file names, list entries
inline constexpr std::size_t identifier = 1000;            ///< ids of the calendar and contact stores, signatures
inline constexpr std::size_t title = 2000;                 ///< subjects, event titles and places
inline constexpr std::size_t addresses = 20'000;           ///< a To, Cc or Bcc list
inline constexpr std::size_t notes = 100'000;              ///< an event's notes
inline constexpr std::size_t body = 5'000'000;             ///< a message's text or HTML
inline constexpr std::size_t date = 64;                    ///< an ISO 8601 date or date-time
inline constexpr std::size_t messages = 500;               ///< message ids in one call
inline constexpr std::size_t groups = 1000;                ///< duplicate groups in one call
inline constexpr std::size_t listItems = 100;              ///< files, attachment ids, addresses, phone numbers
}  // namespace limits

/// The 26 definitions, built once on first use (from any thread) and never changed.
const std::vector<ToolDefinition>& definitions();
/// The definition with exactly this name, or null.
const ToolDefinition* definition(const std::string& name);
/// The argument schema of a list of labelled values (e-mail addresses, phone numbers).
nlohmann::json labelledValuesSchema(const std::string& label);

}  // namespace mailapi::catalogue
