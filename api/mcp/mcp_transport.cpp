// The transport's requests checked by their header fields.

#include "api/mcp/mcp_transport.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "api/http/http_message.hpp"
#include "api/mcp/json_rpc.hpp"

namespace mailapi {

namespace {

/// True when `matches` holds for one of the media types of an Accept or Content-Type value
/// (trimmed, without parameters), tried in order.
template <class F>
bool anyMediaType(std::string_view value, F&& matches) {
  std::size_t start = 0;
  // start may equal the length: an empty value gets one pass with an empty item, as does the end
  // of "a,". Past the length substr would throw, and comma + 1 never goes that far.
  while (start <= value.size()) {
    const auto comma = value.find(',', start);
    std::string_view item =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // In "text/event-stream;q=1, application/json;q=0.5" the second item becomes
    // "application/json" once trimmed; the q weights play no part.
    if (const auto semicolon = item.find(';'); semicolon != std::string_view::npos) item = item.substr(0, semicolon);
    const auto first = item.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      const auto last = item.find_last_not_of(" \t");
      // The matcher gets a view into the header's own text, so transportRefusal can keep one after
      // the scan. A blank item, as between two commas, is not passed on.
      if (matches(item.substr(first, last - first + 1))) return true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

/// The value of a header (lower-case name), empty when absent.
std::string_view headerText(const MCPHTTPRequest& request, const std::string& lowerName) {
  // The view lasts as long as the map entry. Absent and empty look alike here; header() tells them
  // apart.
  const auto it = request.headers.find(lowerName);
  return it == request.headers.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

std::optional<std::string> MCPHTTPRequest::header(const std::string& lowerName) const {
  if (auto it = headers.find(lowerName); it != headers.end()) return it->second;
  return std::nullopt;
}

const std::vector<std::string>& mcpProtocolVersions() {
  // The order matters: initializeResult falls back on the first entry.
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  return versions;
}

MCPHTTPResponse mcpErrorResponse(int status, int code, std::string message, const nlohmann::json& id) {
  MCPHTTPResponse response;
  response.kind = MCPHTTPResponse::Kind::error;
  response.status = status;
  response.headers["content-type"] = "application/json";
  response.body = jsonrpc::text(jsonrpc::error(id, code, std::move(message)));
  return response;
}

// Host and origin are checked whatever the method, so a GET from another host gets 403, not 405.
// The first failed check decides the answer.
std::optional<MCPHTTPResponse> transportRefusal(const MCPHTTPRequest& request, const MCPValidation& validation) {
  // DNS rebinding protection: only this server's own names, and no foreign web page.
  if (!validation.allowedHosts.empty()) {
    // The port counts: "localhost" does not match "localhost:8765". A missing Host is compared as
    // empty text.
    const auto host = headerText(request, "host");
    if (std::none_of(validation.allowedHosts.begin(), validation.allowedHosts.end(),
                     [&](const std::string& allowed) { return equalsIgnoringCase(host, allowed); }))
      return mcpErrorResponse(403, jsonrpc::serverError, "Invalid Host header");
  }
  if (const auto origin = request.headers.find("origin");
      origin != request.headers.end() && !validation.allowedOrigins.empty()) {
    if (std::none_of(validation.allowedOrigins.begin(), validation.allowedOrigins.end(),
                     [&](const std::string& allowed) { return equalsIgnoringCase(origin->second, allowed); }))
      return mcpErrorResponse(403, jsonrpc::serverError, "Invalid Origin header");
  }
  // Other methods pass here and get their 405 from MCPServer::handle.
  if (request.method != "POST") return std::nullopt;
  // JSON answers only: the client must accept them.
  if (!anyMediaType(headerText(request, "accept"), [](std::string_view type) {
        return equalsIgnoringCase(type, "application/json") || equalsIgnoringCase(type, "application/*") ||
               type == "*/*";
      }))
    return mcpErrorResponse(406, jsonrpc::serverError, "Not Acceptable: Client must accept application/json");
  std::string_view contentType;
  // Called for its side effect: returning true stops the scan at the first media type. With none,
  // contentType stays empty and the answer is 415.
  anyMediaType(headerText(request, "content-type"), [&](std::string_view type) {
    contentType = type;
    return true;
  });
  if (!equalsIgnoringCase(contentType, "application/json"))
    return mcpErrorResponse(415, jsonrpc::serverError, "Unsupported Media Type: Content-Type must be application/json");
  // A missing version header passes; one sent empty is present and gets 400.
  if (auto version = request.header("mcp-protocol-version")) {
    const auto& versions = mcpProtocolVersions();
    if (std::find(versions.begin(), versions.end(), *version) == versions.end())
      return mcpErrorResponse(400, jsonrpc::serverError, "Bad Request: Unsupported protocol version " + *version);
  }
  return std::nullopt;
}

}  // namespace mailapi
