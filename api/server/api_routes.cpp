// The health, pairing and MCP routes, and the tool-call handler.

#include "api/server/api_routes.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>

#include "api/server/hand_off.hpp"
#include "api/server/request_guard.hpp"
#include "api/service/shielded.hpp"
#include "core/store/app_database.hpp"

namespace mailapi {

using quenvale::APIClient;

namespace {

HTTPResponse health() { return guard::jsonResponse({{"status", "ok"}, {"app", "Pelwyn"}}, 200, "OK"); }

/// The user's answer to a pairing question, or nothing when the time limit passed first. A
/// question that runs out of time is cancelled, so that the application can take it back from
/// the user: a late "allow" would make a client whose token no program ever receives.
asio::awaitable<std::optional<std::optional<std::string>>> askWithTimeLimit(const APIServer::OnPairRequest& ask,
                                                                            std::string name,
                                                                            std::chrono::milliseconds limit) {
  struct Pending {
    asio::steady_timer timer;
    asio::cancellation_signal cancel;
    std::optional<std::optional<std::string>> answer;
    explicit Pending(asio::any_io_executor e) : timer(std::move(e)) {}
  };
  const auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<Pending>(executor);
  pending->timer.expires_after(limit);
  asio::co_spawn(
      executor,
      [pending, ask, name]() -> asio::awaitable<void> {
        std::optional<std::string> token;
        try {
          token = co_await ask(name);
        } catch (const std::exception&) {
        }
        pending->answer = std::move(token);
        pending->timer.cancel();
      },
      asio::bind_cancellation_slot(pending->cancel.slot(), asio::detached));
  std::error_code ignored;
  // Both coroutines run on this connection's strand: the answer cannot slip in between the
  // check and the wait.
  if (!pending->answer) co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (!pending->answer) pending->cancel.emit(asio::cancellation_type::all);
  co_return pending->answer;
}

asio::awaitable<HTTPResponse> pair(std::shared_ptr<const RouteContext> context, HTTPRequest request) {
  if (auto refused = guard::checkHostAndOrigin(request, context->port)) co_return *refused;
  const auto name = guard::pairingAppName(request.body);
  if (!name) co_return guard::jsonResponse({{"error", "Say which AI app asks (\"app\")."}}, 400, "Bad Request");
  if (!context->pairing->begin()) {
    co_return guard::jsonResponse({{"error", "Pelwyn is already asking about another AI app. Try again in a minute."}},
                                  429, "Too Many Requests");
  }
  std::optional<std::optional<std::string>> answer;
  try {
    answer = co_await askWithTimeLimit(context->onPairRequest, *name, context->pairing->limits().answerTime);
  } catch (...) {
  }
  context->pairing->finish();
  if (answer && *answer) co_return guard::jsonResponse({{"token", **answer}}, 200, "OK");
  co_return guard::jsonResponse(
      {{"error",
        "Access wasn\u2019t allowed in Pelwyn. To try again, restart the AI app (after \u201cDon\u2019t Allow\u201d, "
        "Pelwyn asks again ten minutes later)."}},
      403, "Forbidden");
}

/// The body's declared length, when its head gives one that is a plain number.
std::optional<std::uint64_t> declaredLength(const HTTPRequest& head) {
  const auto field = head.header("Content-Length");
  if (!field) return std::nullopt;
  const auto value = decimalInt64(*field);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

/// The answer to a token that belongs to nobody: the app may hold a token the user revoked.
asio::awaitable<HTTPResponse> rejected(const RouteContext& context, const HTTPRequest& request) {
  try {
    co_await shielded(context.onRejected(request.header("X-Pelwyn-App").value_or("")));
  } catch (...) {
  }
  co_return guard::unauthorizedResponse();
}

asio::awaitable<HTTPResponse> forwardToMCP(std::shared_ptr<const RouteContext> context, HTTPRequest request) {
  std::optional<HTTPResponse> refused;
  auto admission =
      co_await admissionOf(request, refused, [&context](HTTPRequest& head) { return admitMCP(context, head); });
  if (!admission) co_return std::move(*refused);
  auto& client = admission->client;
  // Parsed here once: the anonymous check, the initialize rewrite and the transport all read it.
  auto inspected = guard::inspectBody(request.body);
  if (!client && !guard::isAnonymousMCPMessage(inspected)) co_return guard::unauthorizedResponse();
  if (client) {
    // The request, read whole, is checked on the store as it is now: a change committed while
    // it was read is seen. A call answered on this thread without a wait takes this check as
    // its own (the request carries it on); one handed to the pool checks again when it begins.
    client = guard::authenticateAgain(request, *client, *context->db,
                                      context->now ? context->now() : std::chrono::system_clock::now());
    if (!client) {
      auto refusal = co_await rejected(*context, request);
      co_return refusal;
    }
  }

  MCPHTTPRequest forwarded;
  forwarded.method = request.method;
  forwarded.path = request.path.empty() ? "/" : request.path;
  forwarded.headers = guard::forwardedHeaders(std::move(request.headers),
                                              client ? std::optional(client->id.value_or(0)) : std::nullopt);
  forwarded.presence = request.presence;
  if (guard::rewriteInitialize(inspected)) {
    forwarded.body = inspected->dump();
  } else {
    forwarded.body = std::move(request.body);
  }
  forwarded.parsedBody = std::move(inspected);
  if (context->strands && !forwarded.parsedBody && forwarded.body.size() > guard::inspectionLimit) {
    // A large body (files of a message) is parsed on the pool: the connections' thread only
    // reads bytes, so the other clients' requests are not held up behind it.
    auto presence = forwarded.presence;
    auto strand = context->strands->of(client ? client->id : std::nullopt);
    co_return guard::httpResponse(
        co_await handOff(std::move(strand), std::move(presence), context->mcp->handle(std::move(forwarded))));
  }
  forwarded.checked = Admission{std::move(client)};
  co_return guard::httpResponse(co_await context->mcp->handle(std::move(forwarded)));
}

}  // namespace

asio::awaitable<HeadVerdict> admitMCP(std::shared_ptr<const RouteContext> context, HTTPRequest& head) {
  if (auto refused = guard::checkHostAndOrigin(head, context->port)) co_return HeadVerdict{std::move(refused), {}, {}};
  const auto now = context->now ? context->now() : std::chrono::system_clock::now();
  // The whole request is checked again once read (forwardToMCP): a small one is let in on the
  // clients as last kept; a long or chunked body is read only for a client checked now.
  const auto declared = declaredLength(head);
  auto client = declared && *declared <= guard::inspectionLimit ? guard::firstLook(head, *context->db, now)
                                                                : guard::authenticate(head, *context->db, now);
  if (!client && head.header("Authorization")) {
    auto refusal = co_await rejected(*context, head);
    co_return HeadVerdict{std::move(refusal), {}, {}};
  }
  HeadVerdict verdict;
  if (client) {
    verdict.client = client->id.value_or(0);
  } else {
    // Without a token only initialize, ping and the tool list are served, in a body small
    // enough to be looked into: nothing larger is read.
    if (const auto declared = declaredLength(head); declared && *declared > guard::inspectionLimit)
      co_return HeadVerdict{guard::unauthorizedResponse(), {}, {}};
    verdict.bodyLimit = guard::inspectionLimit;
  }
  head.admitted = Admission{std::move(client)};
  co_return verdict;
}

asio::awaitable<HeadVerdict> admitReader(std::shared_ptr<const RouteContext> context, HTTPRequest& head) {
  if (auto refused = guard::checkHostAndOrigin(head, context->port)) co_return HeadVerdict{std::move(refused), {}, {}};
  const auto now = context->now ? context->now() : std::chrono::system_clock::now();
  auto client = guard::authenticate(head, *context->db, now);
  if (!client) co_return HeadVerdict{guard::unauthorizedResponse(), {}, {}};
  HeadVerdict verdict;
  verdict.client = client->id.value_or(0);
  head.admitted = Admission{std::move(client)};
  co_return verdict;
}

asio::awaitable<std::optional<Admission>> admissionOf(
    HTTPRequest& request, std::optional<HTTPResponse>& refusal,
    const std::function<asio::awaitable<HeadVerdict>(HTTPRequest&)>& check) {
  if (!request.admitted.has_value()) {
    auto verdict = co_await check(request);
    if (verdict.answer) {
      refusal = std::move(verdict.answer);
      co_return std::nullopt;
    }
  }
  co_return std::any_cast<Admission>(request.admitted);
}

std::shared_ptr<Router> makeAPIRouter(std::shared_ptr<const RouteContext> context) {
  auto router = std::make_shared<Router>();
  router->add("GET", "/health", 0, [](HTTPRequest) -> asio::awaitable<HTTPResponse> { co_return health(); });
  router->add(
      "POST", "/pair", pairBodyLimit, [context](HTTPRequest request) { return pair(context, std::move(request)); },
      [context](HTTPRequest& head) -> asio::awaitable<HeadVerdict> {
        co_return HeadVerdict{guard::checkHostAndOrigin(head, context->port), {}, {}};
      });
  for (const char* method : {"POST", "GET", "DELETE"}) {
    router->add(
        method, "/mcp", mcpBodyLimit,
        [context](HTTPRequest request) { return forwardToMCP(context, std::move(request)); },
        [context](HTTPRequest& head) { return admitMCP(context, head); });
  }
  addRESTRoutes(*router, context);
  return router;
}

std::optional<APIClient> currentClient(const quenvale::AppDatabase& db, const MCPHTTPRequest& request) {
  const auto header = request.header(clientIdHeader);
  if (!header || header->empty()) return std::nullopt;
  const auto id = guard::clientIdOf(*header);
  if (!id) return std::nullopt;
  try {
    return db.apiClientWithId(*id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

/// The answer refusing a call the client may not make (recorded), or nothing.
std::optional<nlohmann::json> refusal(const ToolCallContext& context, const std::optional<APIClient>& client,
                                      const std::string& name, const nlohmann::json& arguments) {
  if (!context.tools->definition(name)) return textToolResult("Unknown tool " + name + ".", true);
  for (auto scope : context.tools->requiredScopes(name, arguments)) {
    if (client && client->allows(scope)) continue;
    context.audit->record(client, std::nullopt, name, "denied: needs " + std::string(quenvale::rawValue(scope)), false);
    return textToolResult("This client is not allowed to do this with " + name + ". The user can grant \u201c" +
                              quenvale::localizedName(scope) + "\u201d in Pelwyn \u2192 Settings \u2192 AI & API.",
                          true);
  }
  return std::nullopt;
}

/// The answer of a call that ran (recorded): its content, or the failure's description.
nlohmann::json answered(const ToolCallContext& context, const std::optional<APIClient>& client, const std::string& name,
                        const std::string& detail, std::optional<std::string> failure, nlohmann::json content) {
  if (failure) {
    context.audit->record(client, std::nullopt, name, detail + " \u2192 " + *failure, false);
    return textToolResult(*failure, true);
  }
  // A preview and the send (or deletion) it previews read apart in the log.
  context.audit->record(client, std::nullopt, name,
                        ToolSet::isPreview(content) ? "preview, nothing done: " + detail : detail, true);
  // Moved in, not copied as a list in braces would copy it: the content can be a message's text.
  nlohmann::json result = nlohmann::json::object();
  result["content"] = std::move(content);
  return result;
}

/// The caller: as the route checked it just before on this thread, when the call did not wait
/// since; else as the store has it now.
std::optional<APIClient> callerOf(const ToolCallContext& context, const MCPHTTPRequest& request, bool begunWhereRead) {
  if (begunWhereRead) {
    if (const auto* checked = std::any_cast<Admission>(&request.checked)) return checked->client;
  }
  return currentClient(*context.db, request);
}

}  // namespace

asio::awaitable<nlohmann::json> handleToolCall(const ToolCallContext& context, const std::string& name,
                                               const nlohmann::json& arguments, const MCPHTTPRequest& request,
                                               bool begunWhereRead) {
  const auto client = callerOf(context, request, begunWhereRead);
  if (auto refused = refusal(context, client, name, arguments)) co_return std::move(*refused);
  const std::string detail = ToolSet::auditDetail(arguments);
  if (request.presence && request.presence->left()) {
    // The client left while the call waited for its turn: nobody would read its answer.
    context.audit->record(client, std::nullopt, name, detail + " \u2192 The client left before the call began.", false);
    throw std::system_error(asio::error::operation_aborted);
  }
  std::optional<std::string> failure;
  nlohmann::json content;
  try {
    content = co_await context.tools->call(name, arguments, client);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_return answered(context, client, name, detail, std::move(failure), std::move(content));
}

std::optional<nlohmann::json> answerFromStore(const ToolCallContext& context, const std::string& name,
                                              const nlohmann::json& arguments, const MCPHTTPRequest& request) {
  if (!context.tools->storeRead) return std::nullopt;
  const auto client = callerOf(context, request, true);
  if (auto refused = refusal(context, client, name, arguments)) return refused;
  std::optional<std::string> failure;
  std::optional<nlohmann::json> content;
  try {
    content = context.tools->storeRead(name, arguments, client);
    if (!content) return std::nullopt;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  return answered(context, client, name, ToolSet::auditDetail(arguments), std::move(failure),
                  content ? std::move(*content) : nlohmann::json());
}

}  // namespace mailapi
