// The read-only "/v1" routes for programs that hold a token with mail.read.

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

#include "api/server/api_routes.hpp"
#include "api/server/hand_off.hpp"
#include "api/server/request_guard.hpp"
#include "api/server/rest_query.hpp"
#include "core/store/app_database.hpp"

namespace mailapi {

namespace {

/// The read on the pool, on the strand of the client the head check found.
asio::awaitable<HTTPResponse> runOn(std::shared_ptr<ClientStrands> strands, Router::Handler handler,
                                    HTTPRequest request) {
  // The pointer form of any_cast gives null instead of throwing when no Admission is held. It
  // points into request, so the strand has to be chosen before request is moved below.
  const auto* admission = std::any_cast<Admission>(&request.admitted);
  auto strand = strands->of(admission && admission->client ? admission->client->id : std::nullopt);
  // Copied out beforehand because the order in which call arguments are evaluated is not fixed:
  // request may already be moved from when another argument would read it.
  auto presence = request.presence;
  co_return co_await handOff(std::move(strand), std::move(presence), handler(std::move(request)));
}

/// The guard, the token (both checked from the head) and the read scope of a "/v1" request: the
/// answer that refuses it (a missing scope is audited), or nothing with `client` set to who sent
/// it.
asio::awaitable<std::optional<HTTPResponse>> refuseReader(std::shared_ptr<const RouteContext> context,
                                                          HTTPRequest& request, const std::string& action,
                                                          std::optional<quenvale::APIClient>& client) {
  // The request, action and client parameters are references into the calling coroutine's frame.
  // They stay valid because restRoute and attachmentRoute await this call at once.
  std::optional<HTTPResponse> refused;
  auto admission =
      co_await admissionOf(request, refused, [&context](HTTPRequest& head) { return admitReader(context, head); });
  if (!admission) co_return refused;
  // Set before the scope is checked, so that the audit entry of a refusal names the client that
  // was denied.
  client = std::move(admission->client);
  if (!client->allows(quenvale::APIScope::read)) {
    context->audit->record(client, std::nullopt, action, "denied: needs mail.read", false);
    co_return guard::jsonResponse({{"error", "This client may not read mail."}}, 403, "Forbidden");
  }
  co_return std::nullopt;
}

/// Answers a JSON route: guard, token, scope, then the operation, with its audit entry.
asio::awaitable<HTTPResponse> restRoute(std::shared_ptr<const RouteContext> context, HTTPRequest request,
                                        std::string action, std::string detail,
                                        std::function<asio::awaitable<std::string>()> operation) {
  // The parameters are taken by value because the coroutine starts only when awaited, after the
  // route's handler has returned. Holding operation in this frame also keeps alive the captures
  // its own coroutine reads.
  std::optional<quenvale::APIClient> client;
  if (auto refused = co_await refuseReader(context, request, action, client)) co_return std::move(*refused);
  std::optional<std::string> body;
  std::optional<std::pair<int, std::string>> failure;
  // After this block either body or failure is set, so body can be dereferenced once failure is
  // ruled out. A ServiceError becomes 400 with its description, any other standard exception 500.
  try {
    body = co_await operation();
  } catch (const ServiceError& error) {
    failure.emplace(400, error.description());
  } catch (const std::exception& error) {
    failure.emplace(500, error.what());
  }
  if (failure) {
    // A failed operation is audited with its message after the detail, as in "limit=5 q=tax →
    // message", and the client gets the same message as "error".
    context->audit->record(client, std::nullopt, action, detail + " \u2192 " + failure->second, false);
    co_return guard::jsonResponse({{"error", failure->second}}, failure->first);
  }
  // Recorded once the operation has finished, so an entry marked as successful means that the text
  // to send was ready.
  context->audit->record(client, std::nullopt, action, detail, true);
  HTTPResponse response;
  response.body = std::move(*body);
  response.setHeader("Content-Type", "application/json");
  co_return response;
}

/// The bytes of one attachment, whole, with its type and a download name.
asio::awaitable<HTTPResponse> attachmentRoute(std::shared_ptr<const RouteContext> context, HTTPRequest request,
                                              std::int64_t id) {
  const auto action = "GET /v1/attachments/" + std::to_string(id);
  std::optional<quenvale::APIClient> client;
  // Nothing about the attachment is looked up before the client has passed the token and scope
  // checks; a refused client can't learn from the answer whether the id exists.
  if (auto refused = co_await refuseReader(context, request, action, client)) co_return std::move(*refused);
  std::optional<std::pair<int, std::string>> failure;
  HTTPResponse response;
  try {
    const auto [info, file] = co_await context->service->attachmentFile(id);
    std::ifstream in(file, std::ios::binary);
    // Thrown inside the try so that an unreadable file takes the same path as other failures: a
    // 500 and an audit entry.
    if (!in) throw std::system_error(errno, std::system_category(), "The attachment's file can't be read");
    response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(errno, std::system_category(), "The attachment's file can't be read");
    // The type comes from the mail, so one that is not a plain type/subtype is replaced by the
    // generic binary type instead of going into the header.
    response.setHeader("Content-Type", guard::isMediaType(info.mimeType) ? info.mimeType : "application/octet-stream");
    response.setHeader("Content-Disposition", guard::contentDisposition(info.filename));
    context->audit->record(client, std::nullopt, action, info.filename, true);
    co_return response;
  } catch (const ServiceError& error) {
    // A ServiceError is answered with 404 here, where restRoute answers 400.
    failure.emplace(404, error.description());
  } catch (const std::exception& error) {
    failure.emplace(500, error.what());
  }
  // Only failures get here, since the successful path returns from inside the try; failure is
  // therefore set.
  context->audit->record(client, std::nullopt, action, failure->second, false);
  co_return guard::jsonResponse({{"error", failure->second}}, failure->first);
}

}  // namespace

// Each handler reads what it needs from the request at once, then passes the request on and
// returns a coroutine that does the checks and the read. The coroutines hold their own shared_ptr
// to the context, so they don't depend on this call's arguments.
void addRESTRoutes(Router& router, std::shared_ptr<const RouteContext> context) {
  // The reads run on the pool, a client's one at a time (when the connections have a thread of
  // their own), so that a long one holds no other connection and a client no more than a thread.
  const auto add = [&router, &context, strands = context->strands](const char* method, const char* pattern,
                                                                   Router::Handler handler) {
    // Without strands the handler is registered as it is and runs wherever the router calls it.
    if (strands) {
      handler = [strands, handler = std::move(handler)](HTTPRequest request) {
        return runOn(strands, handler, std::move(request));
      };
    }
    router.add(method, pattern, 0, std::move(handler),
               [context](HTTPRequest& head) { return admitReader(context, head); });
  };
  add("GET", "/v1/accounts", [context](HTTPRequest request) {
    return restRoute(context, std::move(request), "GET /v1/accounts", "", [context]() -> asio::awaitable<std::string> {
      co_return jsonText(nlohmann::json(context->service->accounts()));
    });
  });
  add("GET", "/v1/messages", [context](HTTPRequest request) {
    // The query is copied into strings of its own here, before request is moved into restRoute.
    // The text and mailbox are moved out of the result next, which leaves auditDetail intact for
    // the audit entry.
    auto read = readMessageQuery(request.query);
    MailService::SearchRequest search;
    search.query = std::move(read.text);
    search.queryName = "q";
    search.mailbox = std::move(read.mailbox);
    search.accountId = read.accountId;
    search.mailboxId = read.mailboxId;
    search.limit = read.limit;
    search.threaded = read.threaded;
    return restRoute(context, std::move(request), "GET /v1/messages", std::move(read.auditDetail),
                     [context, search]() -> asio::awaitable<std::string> {
                       co_return jsonText(nlohmann::json(context->service->search(search)));
                     });
  });
  add("GET", "/v1/messages/#id", [context](HTTPRequest request) {
    // The dereference counts on the "#id" pattern to match only text that decimalInt64 can read.
    // The id is taken out before request is moved away, and the action text is built from the
    // parsed number.
    const auto id = *decimalInt64(request.parameters["id"]);
    return restRoute(context, std::move(request), "GET /v1/messages/" + std::to_string(id), "",
                     [context, id]() -> asio::awaitable<std::string> {
                       co_return jsonText(nlohmann::json(co_await context->service->message(id, 20000)));
                     });
  });
  add("GET", "/v1/threads/#id", [context](HTTPRequest request) {
    const auto id = *decimalInt64(request.parameters["id"]);
    return restRoute(context, std::move(request), "GET /v1/threads/" + std::to_string(id), "",
                     [context, id]() -> asio::awaitable<std::string> {
                       co_return jsonText(nlohmann::json(co_await context->service->thread(id, 40000)));
                     });
  });
  // This route bypasses restRoute because its answer is the file's bytes with a type and name of
  // their own, not JSON; attachmentRoute makes the same checks and audit entries itself.
  add("GET", "/v1/attachments/#id", [context](HTTPRequest request) {
    const auto id = *decimalInt64(request.parameters["id"]);
    return attachmentRoute(context, std::move(request), id);
  });
  add("GET", "/v1/summary", [context](HTTPRequest request) {
    // The empty detail means that a query string sent to this route is neither read nor logged.
    return restRoute(context, std::move(request), "GET /v1/summary", "", [context]() -> asio::awaitable<std::string> {
      co_return jsonText(nlohmann::json(context->service->inboxSummary()));
    });
  });
}

}  // namespace mailapi
