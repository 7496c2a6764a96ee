#pragma once
// The requests and answers of the local HTTP server (HTTP/1.1, RFC 9112), as plain values.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/client_presence.hpp"

namespace mailapi {

struct HTTPRequest {
  std::string method;  ///< "GET", "POST" ...
  std::string target;  ///< as sent: path and query
  std::string path;    ///< the target up to "?" ("/" when the target has no path)
  std::string query;   ///< after "?", without it
  /// Header fields in the order received; names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keepAlive = true;
  /// Path parameters filled by the router (":id" segments).
  std::map<std::string, std::string> parameters;
  /// Set by the server: tells when the client has gone before its answer (null: never).
  std::shared_ptr<ClientPresence> presence;
  /// What the route's head check learnt before the body was read (who sent it, say), for the
  /// route's handler; empty when the route has no head check.
  std::any admitted;

  /// The value of the last field with this name (ASCII case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  /// The number of fields with this name.
  std::size_t headerCount(std::string_view name) const;
};

struct HTTPResponse {
  int status = 200;
  std::string reason;  ///< empty: the standard phrase of the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  HTTPResponse& setHeader(std::string name, std::string value);
  std::optional<std::string> header(std::string_view name) const;
};

/// The standard reason phrase of a status (RFC 9110 section 15), "Unknown" for others.
std::string_view reasonPhrase(int status);
/// True for a token (RFC 9110 section 5.6.2), the form of a field name.
bool isFieldName(std::string_view name);
/// ASCII case-insensitive equality.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
/// The answer's bytes: status line, its fields, "Content-Length" (unless the answer set one),
/// "Connection: close" when the connection ends after it, and the body.
std::string serialize(const HTTPResponse& response, bool closing);
/// The same without the body: what precedes it on the wire.
std::string serializeHead(const HTTPResponse& response, bool closing);

}  // namespace mailapi
