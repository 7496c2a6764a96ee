#pragma once
// What every request of the local API passes before a route acts: the Host and Origin checks
// against DNS rebinding and web pages, bearer tokens matched to clients, and the small answers
// and conversions the routes share.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http/http_message.hpp"
#include "api/mcp/mcp_server.hpp"
#include "core/store/api_client.hpp"

namespace quenvale {
class AppDatabase;
}

namespace mailapi::guard {

/// "127.0.0.1:<port>", "localhost:<port>", "[::1]:<port>".
std::vector<std::string> loopbackAuthorities(int port);
/// The same preceded by "http://".
std::vector<std::string> allowedOrigins(int port);

/// An error answer for a request that names another host (421) or comes from a foreign web
/// page (403); nothing when it may go on. A request must carry exactly one Host field.
std::optional<HTTPResponse> checkHostAndOrigin(const HTTPRequest& request, int port);

/// The client whose token the request's "Authorization: Bearer" field carries, or nothing
/// (also on a database error). The client comes from the clients the store keeps in memory,
/// checked against their change counter; the writer is used only when its last use is to be
/// recorded (at most once a minute).
std::optional<quenvale::APIClient> authenticate(const HTTPRequest& request, const quenvale::AppDatabase& db,
                                                quenvale::Date now = std::chrono::system_clock::now());

/// An answer with a JSON object of texts (keys sorted).
HTTPResponse jsonResponse(const std::map<std::string, std::string>& fields, int status, std::string reason = {});
/// 401 with the "WWW-Authenticate: Bearer" challenge.
HTTPResponse unauthorizedResponse();

/// Bodies up to this size are looked into as JSON; longer ones never are.
inline constexpr std::size_t inspectionLimit = 65'535;
/// True for one JSON-RPC message (not a batch) whose method is initialize,
/// notifications/initialized, tools/list or ping.
bool isAnonymousMCPRequest(std::string_view body);
/// An initialize body with only the text-valued members of params.capabilities.experimental;
/// every other body unchanged.
std::string rewriteInitialize(const std::string& body);

/// A body up to `inspectionLimit`, parsed once for the checks above and the MCP transport;
/// nothing when it is longer, not JSON or nested too deeply.
std::optional<nlohmann::json> inspectBody(std::string_view body);
/// `isAnonymousMCPRequest` of an inspected body.
bool isAnonymousMCPMessage(const std::optional<nlohmann::json>& inspected);
/// `rewriteInitialize` on an inspected body, in place: true when it changed.
bool rewriteInitialize(std::optional<nlohmann::json>& inspected);

/// The transport's answer as an HTTP answer.
HTTPResponse httpResponse(MCPHTTPResponse response);

/// `attachment; filename="<ascii>"; filename*=UTF-8''<percent-encoded>` (RFC 6266).
std::string contentDisposition(std::string_view filename);
std::string asciiFilename(std::string_view filename);

}  // namespace mailapi::guard
