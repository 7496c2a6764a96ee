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

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

// ---- ResponseReader

ResponseReader::State ResponseReader::feed(std::string_view bytes) {
  buffer_.append(bytes);
  return step();
}

ResponseReader::State ResponseReader::finish() {
  if (phase_ == Phase::untilClose) phase_ = Phase::done;
  return phase_ == Phase::done ? State::done : State::invalid;
}

bool ResponseReader::parseHead(std::string_view head) {
  // Status line (RFC 9112 section 4): HTTP-version SP status-code SP [reason-phrase]
  auto lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ') return false;
  auto code = parseDecimal(statusLine.substr(9, 3));
  if (!code || *code < 100 || *code > 599 || (statusLine.size() > 12 && statusLine[12] != ' ')) return false;
  response_.status = static_cast<int>(*code);

  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool transferCoded = false;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "content-length")) {
      auto length = parseDecimal(value);
      if (!length || (contentLength && *contentLength != *length)) return false;
      contentLength = length;
    } else if (equalsIgnoringCase(name, "transfer-encoding")) {
      transferCoded = true;
      // Chunked is the final coding when the list ends with it (RFC 9112 section 6.3).
      auto comma = value.rfind(',');
      std::string_view last = trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
      chunked = equalsIgnoringCase(last, "chunked");
    }
  }

  int status = response_.status;
  if (status < 200 || status == 204 || status == 304) {
    phase_ = Phase::done;
  } else if (transferCoded) {
    phase_ = chunked ? Phase::chunkSize : Phase::untilClose;
  } else if (contentLength) {
    remaining_ = *contentLength;
    phase_ = remaining_ == 0 ? Phase::done : Phase::lengthBody;
  } else {
    phase_ = Phase::untilClose;
  }
  return true;
}

ResponseReader::State ResponseReader::step() {
  for (;;) {
    std::string_view available(buffer_.data() + pos_, buffer_.size() - pos_);
    switch (phase_) {
      case Phase::head: {
        auto end = available.find("\r\n\r\n");
        if (end == std::string_view::npos) {
          if (available.size() > maxHeadBytes) return State::invalid;
          return State::needMore;
        }
        if (end + 4 > maxHeadBytes || !parseHead(available.substr(0, end + 2))) return State::invalid;
        pos_ += end + 4;
        // An interim answer (1xx) comes before the final one; 101 would switch protocols, which
        // this client never asks for.
        if (response_.status < 200) {
          if (response_.status == 101) return State::invalid;
          phase_ = Phase::head;
          response_ = HttpResponse{};
        }
        continue;
      }
      case Phase::lengthBody:
      case Phase::chunkData: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available.size()));
        response_.body.append(available.substr(0, take));
        pos_ += take;
        remaining_ -= take;
        if (remaining_ > 0) break;
        phase_ = phase_ == Phase::lengthBody ? Phase::done : Phase::chunkDataEnd;
        continue;
      }
      case Phase::chunkDataEnd:
        if (available.size() < 2) break;
        if (available.substr(0, 2) != "\r\n") return State::invalid;
        pos_ += 2;
        phase_ = Phase::chunkSize;
        continue;
      case Phase::chunkSize: {
        // chunk-size [ chunk-ext ] CRLF (RFC 9112 section 7.1)
        auto end = available.find("\r\n");
        if (end == std::string_view::npos) {
          if (available.size() > 4096) return State::invalid;
          break;
        }
        std::string_view line = available.substr(0, end);
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
          int value = (c >= '0' && c <= '9')                 ? c - '0'
                      : (lower(c) >= 'a' && lower(c) <= 'f') ? lower(c) - 'a' + 10
                                                             : -1;
          if (value < 0) break;
          if (++digits > 15) return State::invalid;
          size = size * 16 + static_cast<unsigned>(value);
        }
        if (digits == 0) return State::invalid;
        pos_ += end + 2;
        remaining_ = size;
        phase_ = size == 0 ? Phase::trailers : Phase::chunkData;
        continue;
      }
      case Phase::trailers: {
        auto end = available.find("\r\n");
        if (end == std::string_view::npos) {
          if (available.size() > maxHeadBytes) return State::invalid;
          break;
        }
        pos_ += end + 2;
        if (end == 0) phase_ = Phase::done;
        continue;
      }
      case Phase::untilClose:
        response_.body.append(available);
        pos_ += available.size();
        break;
      case Phase::done:
        return State::done;
    }
    // Waiting for more bytes: drop what has been consumed.
    buffer_.erase(0, pos_);
    pos_ = 0;
    return State::needMore;
  }
}

// ---- HttpClient

// Named rather than anonymous: a coroutine frame that holds these types is not itself local.
namespace http_detail {

// One request's connection and its time-out, shared with the coroutine that watches the time.
struct Exchange {
  Exchange(const asio::any_io_executor& executor, std::chrono::milliseconds timeout)
      : socket(executor), timer(executor), timeout(timeout) {
    progress();
  }
  void progress() { deadline = std::chrono::steady_clock::now() + timeout; }

  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  std::chrono::milliseconds timeout;
  std::chrono::steady_clock::time_point deadline;
  bool finished = false;
  bool timedOut = false;
};

// Closes the connection once the exchange has gone `timeout` without progress.
asio::awaitable<void> watch(std::shared_ptr<Exchange> exchange) {
  while (!exchange->finished) {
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

struct Finish {
  std::shared_ptr<Exchange> exchange;
  ~Finish() {
    exchange->finished = true;
    exchange->timer.cancel();
    asio::error_code ec;
    exchange->socket.close(ec);
  }
};

HttpFailure failure(FailureKind kind) { return HttpFailure{kind, describe(kind)}; }

// A broken connection, unless it was closed because the time ran out.
HttpFailure lost(const Exchange& exchange) {
  return failure(exchange.timedOut ? FailureKind::timedOut : FailureKind::networkConnectionLost);
}

bool safeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace http_detail

using namespace http_detail;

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
  auto exchange = std::make_shared<Exchange>(executor, request.timeout);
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

  ResponseReader reader;
  std::string chunk(16 * 1024, '\0');
  for (;;) {
    asio::error_code readError;
    std::size_t n = co_await exchange->socket.async_read_some(asio::buffer(chunk),
                                                              asio::redirect_error(asio::use_awaitable, readError));
    if (readError) {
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
        co_return failure(FailureKind::other);
      case ResponseReader::State::needMore:
        break;
    }
  }
}

}  // namespace kestovar::bridge
