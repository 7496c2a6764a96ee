#pragma once
// Routes of the HTTP server: a method and a path pattern to a handler, with the body limit of
// the route. Pattern segments are literal, ":name" (any one segment) or "#name" (a decimal
// 64-bit integer; any other segment is answered 400 before the handler runs). The matching
// itself is RouteTable's.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/http/http_message.hpp"
#include "api/http/route_table.hpp"

namespace mailapi {

/// What a route's head check decides once a request's head is read, before its body is.
struct HeadVerdict {
  /// An answer to send at once: the body is not read and the connection ends after it.
  std::optional<HTTPResponse> answer;
  /// A body limit below the route's, for a request that may carry only a small body.
  std::optional<std::size_t> bodyLimit;
  /// The client the request was authenticated as. A connection that made such a request is
  /// among the last closed to make room for new ones.
  std::optional<std::int64_t> client;
};

class Router {
 public:
  using Handler = std::function<asio::awaitable<HTTPResponse>(HTTPRequest)>;
  /// Looks at a request's head (its fields) before its body is read; may leave what it learnt in
  /// `head.admitted` for the handler.
  using HeadCheck = std::function<asio::awaitable<HeadVerdict>(HTTPRequest& head)>;

  /// Adds a route; the first matching route wins.
  void add(std::string method, const std::string& pattern, std::size_t bodyLimit, Handler handler,
           HeadCheck headCheck = {});

  /// The body limit of the route the head names; a small limit for requests no route takes.
  std::size_t bodyLimit(const HTTPRequest& head) const;
  /// The head check of the route the head names; no verdict (read on) when it has none. A check
  /// that throws is answered 500.
  asio::awaitable<HeadVerdict> checkHead(HTTPRequest& head) const;
  /// Runs the route's handler, or answers 404 (unknown path), 405 (known path, other method)
  /// or 400 (an integer segment that is not one). A handler that throws is answered 500.
  asio::awaitable<HTTPResponse> dispatch(HTTPRequest request) const;

  /// The server's own answer: {"error": text}.
  static HTTPResponse errorResponse(int status, const std::string& text);

  /// Body limit of requests that match no route.
  static constexpr std::size_t unmatchedBodyLimit = RouteTable::unmatchedBodyLimit;

 private:
  RouteTable table_;
  std::vector<Handler> handlers_;      ///< by the table's route index
  std::vector<HeadCheck> headChecks_;  ///< by the table's route index
};

}  // namespace mailapi
