#pragma once
// JSON-RPC 2.0 messages (www.jsonrpc.org) as the Model Context Protocol
// carries them: one message a body, read with limits before anything acts on it.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mailapi::jsonrpc {

/// The error codes of JSON-RPC 2.0 section 5.1.
enum ErrorCode : int {
  parseError = -32700,
  invalidRequest = -32600,
  methodNotFound = -32601,
  invalidParams = -32602,
  internalError = -32603,
  /// The server-defined code the MCP transport answers refused HTTP requests with.
  serverError = -32000,
};

/// Deepest nesting of arrays and objects a message may have.
inline constexpr std::size_t maxDepth = 64;

struct Message {
  enum class Kind { request, notification, response };
  Kind kind = Kind::request;
  std::string method;     ///< requests and notifications
  nlohmann::json id;      ///< requests and responses: a string, an integer or null
  nlohmann::json params;  ///< absent: null
};

struct Refusal {
  int code = invalidRequest;
  std::string message;
  nlohmann::json id;  ///< the id when it could be read, else null
};

/// Reads one message. A batch (an array) is refused: the MCP versions this server speaks send
/// one message a request. Depth is checked before the text is parsed.
struct ReadResult {
  std::optional<Message> message;
  std::optional<Refusal> refusal;
};
ReadResult read(std::string_view body);
/// Reads one message already parsed from a body that passed the depth check (as `read` of that
/// body would, without parsing it again).
ReadResult readParsed(nlohmann::json value);

/// The value of JSON text, or a discarded value when it is not JSON, exactly as
/// `nlohmann::json::parse(text, nullptr, false)` gives it. The plain text most messages are
/// (texts of printable ASCII without escapes, integers of up to 18 digits, no key twice in an
/// object) is read directly; anything else is left to the library.
nlohmann::json parse(std::string_view text);

/// The deepest nesting of arrays and objects in JSON text (strings skipped), counting no
/// further than `stopAt`.
std::size_t nestingDepth(std::string_view text, std::size_t stopAt);

nlohmann::json result(const nlohmann::json& id, nlohmann::json value);
nlohmann::json error(const nlohmann::json& id, int code, std::string message);
/// Compact JSON text; invalid UTF-8 from elsewhere is replaced, never fatal.
std::string text(const nlohmann::json& value);
/// The text of `result(id, value)`, written without making that message.
std::string resultText(const nlohmann::json& id, const nlohmann::json& value);
/// A JSON string as `text` writes it, appended to `out`: quotes, backslashes and control
/// characters escaped, the rest copied in runs (no ASCII escapes); ill-formed UTF-8 (rare: text
/// from elsewhere) replaced as the library replaces it. A text of 1 to 64 KiB that is the one
/// the calling thread wrote last is appended as written then.
void appendString(std::string& out, const std::string& text);

}  // namespace mailapi::jsonrpc
