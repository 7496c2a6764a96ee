#include "bridge/src/http_client.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <optional>
#include <string_view>

namespace kestovar::bridge {

// Names are compared byte for byte, so a second call with the same spelling replaces the value.
// The bridge relies on this when it sends a request again with a new Authorization token.
void HttpRequest::setHeader(const std::string& name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

std::string describe(FailureKind kind) {
  switch (kind) {
    case FailureKind::cannotConnectToHost:
      return "Could not connect to the server.";
    case FailureKind::networkConnectionLost:
      return "The network connection was lost.";
    case FailureKind::timedOut:
      return "The request timed out.";
    case FailureKind::other:
      break;
  }
  return "The server's answer could not be read.";
}

// Named rather than anonymous: a coroutine frame that holds these types is not itself local.
namespace http_detail {

// One request's connection and its time-out, shared with the coroutine that watches the time.
struct Exchange {
  Exchange(const asio::any_io_executor& executor, std::chrono::milliseconds timeout,
           std::chrono::steady_clock::time_point overall)
      : socket(executor), timer(executor), timeout(timeout), overall(overall) {
    progress();
  }
  void progress() {
    const auto now = std::chrono::steady_clock::now();
    // The nearer of the two limits wins: with a timeout of 60 s and the overall limit 20 s away,
    // the deadline is 20 s from now. Comparing the remaining time also copes with an overall limit
    // of time_point::max().
    deadline = overall - now < timeout ? overall : now + timeout;
  }

  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  std::chrono::milliseconds timeout;
  std::chrono::steady_clock::time_point overall;
  std::chrono::steady_clock::time_point deadline;
  bool finished = false;
  bool timedOut = false;
  bool written = false;
};

// Closes the connection once the exchange has gone `timeout` without progress.
asio::awaitable<void> watch(std::shared_ptr<Exchange> exchange) {
  while (!exchange->finished) {
    // Progress moves the deadline but not a wait already running. With a 60 s timeout and progress
    // at 50 s, the timer wakes at 60 s, finds the deadline at 110 s and waits again.
    exchange->timer.expires_at(exchange->deadline);
    asio::error_code ec;
    co_await exchange->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (exchange->finished) break;
    if (std::chrono::steady_clock::now() >= exchange->deadline) {
      exchange->timedOut = true;
      exchange->socket.close(ec);
      break;
    }
  }
}

// Ends the exchange on every way out of send: the flag is set before the cancel, so the watcher
// wakes, sees it and drops its share of the Exchange.
struct Finish {
  std::shared_ptr<Exchange> exchange;
  ~Finish() {
    exchange->finished = true;
    exchange->timer.cancel();
    asio::error_code ec;
    exchange->socket.close(ec);
  }
};

HttpFailure failure(FailureKind kind, bool written = false) { return HttpFailure{kind, describe(kind), written}; }

// A broken connection, unless it was closed because the time ran out.
HttpFailure lost(const Exchange& exchange) {
  return failure(exchange.timedOut ? FailureKind::timedOut : FailureKind::networkConnectionLost, exchange.written);
}

bool safeHeaderValue(std::string_view value) {
  // The length 3 is given because the set holds a NUL, at which a plain C string would end.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace http_detail

using namespace http_detail;

// The request is held by reference across every suspension, so the caller must keep it alive and
// unchanged until the result arrives.
asio::awaitable<HttpResult> HttpClient::send(const HttpRequest& request) {
  if (port_ < 1 || port_ > 65535) {
    co_return HttpFailure{FailureKind::other, "There is no port " + std::to_string(port_) + " to connect to."};
  }
  std::string head = "POST " + request.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would end the header and start another one of the sender's making.
    if (!safeHeaderValue(name) || !safeHeaderValue(value)) {
      co_return HttpFailure{FailureKind::other, "A request header holds a line break."};
    }
    head += name + ": " + value + "\r\n";
  }
  head += "Content-Length: " + std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n";

  auto executor = co_await asio::this_coro::executor;
  if (request.deadline <= std::chrono::steady_clock::now()) co_return failure(FailureKind::timedOut);
  auto exchange = std::make_shared<Exchange>(executor, request.timeout, request.deadline);
  Finish finish{exchange};
  asio::co_spawn(executor, watch(exchange), asio::detached);

  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_));
  co_await exchange->socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure(exchange->timedOut ? FailureKind::timedOut : FailureKind::cannotConnectToHost);
  exchange->progress();

  // Written in pieces so that a large body on a slow reader counts as progress, not as idle time.
  constexpr std::size_t piece = 256 * 1024;
  std::string_view parts[2] = {head, request.body};
  for (std::string_view part : parts) {
    for (std::size_t offset = 0; offset < part.size(); offset += piece) {
      std::size_t size = std::min(piece, part.size() - offset);
      co_await asio::async_write(exchange->socket, asio::buffer(part.data() + offset, size),
                                 asio::redirect_error(asio::use_awaitable, ec));
      // A server may answer and close before it has read the whole body; read what it said.
      if (ec) break;
      exchange->progress();
    }
    if (ec) break;
  }
  // True only when the last piece of head and body went out without error. Callers use it to
  // decide whether the outcome of a failed request is unknown.
  exchange->written = !ec;

  ResponseReader reader;
  std::string chunk(16 * 1024, '\0');
  for (;;) {
    asio::error_code readError;
    std::size_t n = co_await exchange->socket.async_read_some(asio::buffer(chunk),
                                                              asio::redirect_error(asio::use_awaitable, readError));
    if (readError) {
      // The end of the stream can itself complete an answer, so the reader is asked before the
      // connection counts as lost.
      if (readError == asio::error::eof && !exchange->timedOut && reader.finish() == ResponseReader::State::done) {
        co_return reader.take();
      }
      co_return lost(*exchange);
    }
    exchange->progress();
    switch (reader.feed(std::string_view(chunk.data(), n))) {
      case ResponseReader::State::done:
        co_return reader.take();
      case ResponseReader::State::invalid:
        co_return failure(FailureKind::other, exchange->written);
      case ResponseReader::State::needMore:
        break;
    }
  }
}

}  // namespace kestovar::bridge
