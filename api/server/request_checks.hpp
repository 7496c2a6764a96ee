#pragma once
// The request guard's reading of what a request carries, without I/O, the store or coroutines:
// the Host and Origin fields, the bearer token, the JSON bodies looked into before the MCP
// transport, the pairing body, the fields passed on to the transport, and the answers the
// routes share. The store's half (who a token belongs to) is in request_guard.hpp.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http/http_message.hpp"

namespace mailapi {

/// The header that carries the authenticated client's id from "/mcp" to the tool handler.
inline constexpr const char* clientIdHeader = "x-kestovar-client-id";

namespace guard {

/// "127.0.0.1:<port>", "localhost:<port>", "[::1]:<port>".
std::vector<std::string> loopbackAuthorities(int port);
/// The same preceded by "http://".
std::vector<std::string> allowedOrigins(int port);

/// An error answer for a request that names another host (421) or comes from a foreign web
/// page (403); nothing when it may go on. A request must carry exactly one Host field.
std::optional<HTTPResponse> checkHostAndOrigin(const HTTPRequest& request, int port);

/// The token of the request's (last) "Authorization: Bearer <token>" field: the scheme in any
/// case and one space after it, the token without the spaces and tabs around it. Nothing when
/// there is no such field or the token does not begin with the token marker ("kv_").
std::optional<std::string_view> bearerToken(const HTTPRequest& request);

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

/// The app name a pairing request's body gives in "app" (a JSON object within the nesting
/// limit of JSON-RPC messages), cleaned by `cleanAppName`; nothing when there is none or it is
/// not acceptable.
std::optional<std::string> pairingAppName(std::string_view body);

/// A request's header fields as the MCP transport takes them: names in lower case, one value
/// each (the last), text that is not UTF-8 repaired, and never the client id header (only the
/// server says who the client is: `clientId` sets it, when there is one).
std::map<std::string, std::string> forwardedHeaders(std::vector<std::pair<std::string, std::string>> fields,
                                                    std::optional<std::int64_t> clientId);
/// The client id the client id header carries (a decimal integer); nothing for anything else.
std::optional<std::int64_t> clientIdOf(std::string_view header);

/// True for a type/subtype of RFC 9110 token characters: what a media type from mail must be
/// before it goes into a header field (a line break in it would add fields of the mail's choosing).
bool isMediaType(std::string_view type);
/// `attachment; filename="<ascii>"; filename*=UTF-8''<percent-encoded>` (RFC 6266).
std::string contentDisposition(std::string_view filename);
std::string asciiFilename(std::string_view filename);

}  // namespace guard
}  // namespace mailapi
