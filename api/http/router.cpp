// Running the handler of the route a request matches.

#include "api/http/router.hpp"

#include <nlohmann/json.hpp>

#include "api/http/http_log.hpp"

namespace mailapi {

void Router::add(std::string method, const std::string& pattern, std::size_t bodyLimit, Handler handler,
                 HeadCheck headCheck) {
  // The three appends go together: the table's index is used to look up both vectors. A route
  // without a head check still pushes an empty function, or later routes would find the wrong
  // check.
  table_.add(std::move(method), pattern, bodyLimit);
  handlers_.push_back(std::move(handler));
  headChecks_.push_back(std::move(headCheck));
}

// Finds the route on its own; `dispatch` matches again later. An unmatched request gets an empty
// verdict here, and its 404, 405 or 400 comes from `dispatch`.
asio::awaitable<HeadVerdict> Router::checkHead(HTTPRequest& head) const {
  const auto match = table_.match(head.method, head.path);
  if (match.kind != RouteTable::Match::Kind::found || !headChecks_[match.route]) co_return HeadVerdict{};
  std::string failure = "unknown error";
  try {
    // Awaited inside the try, so what the check throws while it runs, even after a suspension, is
    // caught here.
    co_return co_await headChecks_[match.route](head);
  } catch (const std::exception& error) {
    // Only the text is kept here; the log entry and the 500 answer follow after the handlers,
    // shared with exceptions not derived from `std::exception`.
    failure = error.what();
  } catch (...) {
  }
  httpLog().error("{} {} failed: {}", {quenvale::pub(head.method), quenvale::priv(head.path), quenvale::priv(failure)});
  co_return HeadVerdict{errorResponse(500, "Internal server error."), std::nullopt, std::nullopt};
}

std::size_t Router::bodyLimit(const HTTPRequest& head) const { return table_.bodyLimit(head.method, head.path); }

HTTPResponse Router::errorResponse(int status, const std::string& text) {
  HTTPResponse response;
  response.status = status;
  // With `replace`, invalid UTF-8 in `text` becomes U+FFFD; the default error handler would make
  // `dump` throw.
  response.body = nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  response.setHeader("Content-Type", "application/json");
  return response;
}

asio::awaitable<HTTPResponse> Router::dispatch(HTTPRequest request) const {
  auto match = table_.match(request.method, request.path);
  switch (match.kind) {
    case RouteTable::Match::Kind::notFound:
      co_return errorResponse(404, "Not found.");
    case RouteTable::Match::Kind::methodNotAllowed:
      co_return errorResponse(405, "Method not allowed.");
    case RouteTable::Match::Kind::badInteger:
      co_return errorResponse(400, "Bad request: the id must be an integer.");
    case RouteTable::Match::Kind::found:
      break;
  }
  // The names come from the route's pattern, the values from the path: "/items/#id" with
  // "/items/42" sets "id" to "42".
  for (auto& [name, value] : match.parameters) request.parameters[name] = std::move(value);
  // The handler's own failure is not the client's business; the server keeps running.
  std::string failure = "unknown error";
  // Copied before the request is moved into the handler, since the log line below still needs both
  // after a failure.
  const std::string method = request.method, path = request.path;
  try {
    co_return co_await handlers_[match.route](std::move(request));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
  }
  httpLog().error("{} {} failed: {}", {quenvale::pub(method), quenvale::priv(path), quenvale::priv(failure)});
  co_return errorResponse(500, "Internal server error.");
}

}  // namespace mailapi
