#pragma once
// Routes of the HTTP server: a method and a path pattern to a handler, with the body limit of
// the route. Pattern segments are literal, ":name" (any one segment) or "#name" (a decimal
// 64-bit integer; any other segment is answered 400 before the handler runs). The matching
// itself is RouteTable's.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "api/http/http_message.hpp"
#include "api/http/route_table.hpp"

namespace mailapi {

class Router {
 public:
  using Handler = std::function<asio::awaitable<HTTPResponse>(HTTPRequest)>;

  /// Adds a route; the first matching route wins.
  void add(std::string method, const std::string& pattern, std::size_t bodyLimit, Handler handler);

  /// The body limit of the route the head names; a small limit for requests no route takes.
  std::size_t bodyLimit(const HTTPRequest& head) const;
  /// Runs the route's handler, or answers 404 (unknown path), 405 (known path, other method)
  /// or 400 (an integer segment that is not one). A handler that throws is answered 500.
  asio::awaitable<HTTPResponse> dispatch(HTTPRequest request) const;

  /// The server's own answer: {"error": text}.
  static HTTPResponse errorResponse(int status, const std::string& text);

  /// Body limit of requests that match no route.
  static constexpr std::size_t unmatchedBodyLimit = RouteTable::unmatchedBodyLimit;

 private:
  RouteTable table_;
  std::vector<Handler> handlers_;  ///< by the table's route index
};

}  // namespace mailapi
