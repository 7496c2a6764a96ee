#pragma once
// What every request of the local API passes before a route acts: the Host and Origin checks
// against DNS rebinding and web pages (request_checks.hpp), bearer tokens matched to clients, and
// the small answers and conversions the routes share.

#include <chrono>
#include <optional>

#include "api/http/http_message.hpp"
#include "api/mcp/mcp_server.hpp"
#include "api/server/request_checks.hpp"
#include "core/store/api_client.hpp"

namespace quenvale {
class AppDatabase;
}

namespace mailapi::guard {

/// The client whose token the request's "Authorization: Bearer" field carries, or nothing
/// (also on a database error). The client comes from the clients the store keeps in memory,
/// checked against their change counter; the writer is used only when its last use is to be
/// recorded (at most once a minute).
std::optional<quenvale::APIClient> authenticate(const HTTPRequest& request, const quenvale::AppDatabase& db,
                                                quenvale::Date now = std::chrono::system_clock::now());
/// A first look at the token of a request whose head only was read, for a route that checks it
/// with authenticate() again once the request is read whole: a token among the clients as the
/// store last kept them is taken as it is there (no statement); any other is checked by
/// authenticate() now.
/// authenticate() once more for a request whose token was found to be `admitted`'s (its hash
/// is not made again).
std::optional<quenvale::APIClient> authenticateAgain(const HTTPRequest& request, const quenvale::APIClient& admitted,
                                                     const quenvale::AppDatabase& db,
                                                     quenvale::Date now = std::chrono::system_clock::now());
std::optional<quenvale::APIClient> firstLook(const HTTPRequest& request, const quenvale::AppDatabase& db,
                                             quenvale::Date now = std::chrono::system_clock::now());

/// The transport's answer as an HTTP answer.
HTTPResponse httpResponse(MCPHTTPResponse response);

}  // namespace mailapi::guard
