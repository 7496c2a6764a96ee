#pragma once
// A small HTTP/1.1 client for the application's API on 127.0.0.1: one connection per request and
// a request body with Content-Length.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/src/response_reader.hpp"

namespace kestovar::bridge {

struct HttpRequest {
  std::string path;  // "/mcp", "/pair"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How long the exchange may go without progress (connecting, sending or receiving) before it
  // fails as timed out.
  std::chrono::milliseconds timeout{60'000};
  // When the exchange fails as timed out, progress or not: every send of one request shares it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  void setHeader(const std::string& name, std::string value);
};

// How a send failed. The first three are the failures that may pass once the application runs.
enum class FailureKind {
  cannotConnectToHost,    // nothing accepted the connection
  networkConnectionLost,  // the connection broke before the whole answer arrived
  timedOut,               // the request's own time-out passed
  other,
};

struct HttpFailure {
  FailureKind kind = FailureKind::other;
  std::string description;
  // The whole request had been written when the exchange failed: the application may have read
  // it and done what it asks.
  bool written = false;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

class HttpClient {
 public:
  // `port` as the settings give it; one outside 1..65535 makes every send fail at once.
  explicit HttpClient(std::int64_t port) : port_(port) {}
  asio::awaitable<HttpResult> send(const HttpRequest& request);

 private:
  std::int64_t port_;
};

// The texts that describe each kind of failure to the user.
std::string describe(FailureKind kind);

}  // namespace kestovar::bridge
