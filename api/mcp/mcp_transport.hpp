#pragma once
// The requests and answers of the MCP transport (Streamable HTTP, modelcontextprotocol.io
// "Transports"), and the checks of a request's header fields before its message is read:
// values and plain functions, without I/O or coroutines.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http/client_presence.hpp"

namespace mailapi {

/// One HTTP request as the transport sees it.
struct MCPHTTPRequest {
  std::string method;                          ///< "POST", "GET", "DELETE"
  std::map<std::string, std::string> headers;  ///< lower-case names, one value each
  std::string body;
  std::string path;
  /// The body as the receiving route already parsed it: valid JSON within the nesting limit of
  /// JSON-RPC messages. When present the body's text is not parsed again.
  std::optional<nlohmann::json> parsedBody;
  /// Tells when the client has gone before its answer (null: never).
  std::shared_ptr<ClientPresence> presence;
  /// What the receiving route checked about the sender just before handing the request on, on
  /// the same thread (empty: nothing), for the route's own handlers.
  std::any checked;
  std::optional<std::string> header(const std::string& lowerName) const;
};

/// The transport's answer.
struct MCPHTTPResponse {
  enum class Kind { accepted, data, error };
  Kind kind = Kind::data;
  int status = 200;  ///< for `error`; accepted is 202, data 200
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

/// Which requests the transport takes.
struct MCPValidation {
  /// Accepted "Host" values (ASCII case ignored); empty: any.
  std::vector<std::string> allowedHosts;
  /// Accepted "Origin" values when one is sent; empty: any.
  std::vector<std::string> allowedOrigins;
};

/// The protocol versions answered, newest first; a client asking for another gets the first.
const std::vector<std::string>& mcpProtocolVersions();

/// The answer that refuses a request for its header fields, or nothing when its message may be
/// read: another host or a foreign origin (403), a POST that does not accept JSON answers (406)
/// or does not send JSON (415), or an unknown "MCP-Protocol-Version" (400). Host and origin are
/// compared with ASCII case ignored; media types without their parameters.
std::optional<MCPHTTPResponse> transportRefusal(const MCPHTTPRequest& request, const MCPValidation& validation);

/// An error answer with a JSON-RPC error message as its body.
MCPHTTPResponse mcpErrorResponse(int status, int code, std::string message, const nlohmann::json& id = nullptr);

}  // namespace mailapi
