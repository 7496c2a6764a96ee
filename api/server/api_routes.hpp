#pragma once
// The routes of the API server and the tool-call handler of its MCP server (internal to the
// server; split out so that they can be read and tested on their own).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "api/http/router.hpp"
#include "api/mcp/mcp_server.hpp"
#include "api/server/api_server.hpp"
#include "api/server/audit_recorder.hpp"
#include "api/server/hand_off.hpp"
#include "api/server/request_checks.hpp"
#include "api/server/rest_query.hpp"

namespace mailapi {

/// What a tool call needs: shared with the MCP server's handler.
struct ToolCallContext {
  std::shared_ptr<quenvale::AppDatabase> db;
  std::shared_ptr<const ToolSet> tools;
  std::shared_ptr<AuditRecorder> audit;
};

/// What the routes need, captured when they are registered.
struct RouteContext {
  std::shared_ptr<quenvale::AppDatabase> db;
  std::shared_ptr<const MailService> service;
  std::shared_ptr<AuditRecorder> audit;
  std::shared_ptr<MCPServer> mcp;
  APIServer::OnRejected onRejected;
  APIServer::OnPairRequest onPairRequest;
  std::shared_ptr<PairingGate> pairing;
  std::function<quenvale::Date()> now;
  int port = 0;
  /// Where the /v1 reads and the parse of a large body run when the connections have a thread
  /// of their own: the pool, on a strand of the client's; none: on the connection's executor.
  std::shared_ptr<ClientStrands> strands;
};

/// Who sent a request, as the head check of "/mcp" or "/v1" found it (left in
/// `HTTPRequest::admitted` for the route's handler).
struct Admission {
  std::optional<quenvale::APIClient> client;
};

/// The head checks, run before a byte of the body is read: Host and Origin, then the token.
/// "/mcp": a token that belongs to nobody is told to `onRejected` and answered 401; without a
/// token only a body small enough to be one of the anonymous methods may follow (a longer
/// declared one is answered 401 at once). "/v1": no client, 401.
asio::awaitable<HeadVerdict> admitMCP(std::shared_ptr<const RouteContext> context, HTTPRequest& head);
asio::awaitable<HeadVerdict> admitReader(std::shared_ptr<const RouteContext> context, HTTPRequest& head);
/// The admission the head check left in a request; when there is none (the request did not
/// come through the server's reading), the check runs now and its refusal is answered in
/// `refusal`.
asio::awaitable<std::optional<Admission>> admissionOf(
    HTTPRequest& request, std::optional<HTTPResponse>& refusal,
    const std::function<asio::awaitable<HeadVerdict>(HTTPRequest&)>& check);

/// "/health", "/pair", "/mcp" (POST, GET, DELETE) and the read-only "/v1" routes, in this order.
std::shared_ptr<Router> makeAPIRouter(std::shared_ptr<const RouteContext> context);
/// The "/v1" routes: accounts, message search, one message, one conversation, the summary.
void addRESTRoutes(Router& router, std::shared_ptr<const RouteContext> context);

/// The client that sent the message a handler is handling, from the client id header that
/// only the server sets; nothing without one, or when the client no longer exists.
std::optional<quenvale::APIClient> currentClient(const quenvale::AppDatabase& db, const MCPHTTPRequest& request);

/// tools/call: finds the caller and the tool, checks the caller's scopes (a refusal is audited
/// and answered as an error result), then runs the tool. `begunWhereRead`: the call runs on the
/// thread that read the request, without a wait since the route checked its client (which it
/// takes then); otherwise the client is checked again on the store as it is now.
asio::awaitable<nlohmann::json> handleToolCall(const ToolCallContext& context, const std::string& name,
                                               const nlohmann::json& arguments, const MCPHTTPRequest& request,
                                               bool begunWhereRead = false);
/// The same for a tool marked `storeRead`, on the thread that read the request, when the tool
/// set's store read answers it (or the call is refused): nothing when the call is to go to the
/// pool, with nothing recorded.
std::optional<nlohmann::json> answerFromStore(const ToolCallContext& context, const std::string& name,
                                              const nlohmann::json& arguments, const MCPHTTPRequest& request);

/// Body limits of the routes.
inline constexpr std::size_t pairBodyLimit = 4096;
inline constexpr std::size_t mcpBodyLimit = 41'943'040;

}  // namespace mailapi
