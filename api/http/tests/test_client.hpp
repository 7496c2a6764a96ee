#pragma once
// A blocking HTTP/1.1 client for the server tests, and a server running on a thread of its own.

#include <poll.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "api/http/http_server.hpp"
#include "api/http/polling_loop.hpp"

namespace mailapi::testing {

struct ClientResponse {
  int status = 0;
  std::string head;  ///< status line and fields
  std::string body;
  /// The value of the field (exact name as written by the server, ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const auto end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
      }
      at = end;
    }
    return std::nullopt;
  }
};

class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port, const char* address = "127.0.0.1") : socket_(context_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address(address), port));
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  /// Reads one answer (its Content-Length body); nothing when the server closed first.
  std::optional<ClientResponse> receive() {
    std::error_code error;
    asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n", error);
    const auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    ClientResponse response;
    response.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    response.status = std::stoi(response.head.substr(9, 3));
    if (response.status == 100) return receive();
    const std::size_t length = std::stoul(response.header("Content-Length").value_or("0"));
    if (buffer_.size() < length)
      asio::read(socket_, asio::dynamic_buffer(buffer_), asio::transfer_exactly(length - buffer_.size()), error);
    if (buffer_.size() < length) return std::nullopt;
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
  }
  /// True when the server has closed the connection (a read gives end of file or a reset).
  bool closedByServer() {
    std::error_code error;
    char byte;
    socket_.read_some(asio::buffer(&byte, 1), error);
    return static_cast<bool>(error);
  }
  /// The same, waiting at most `limit` for the server to close it.
  bool closedByServerWithin(std::chrono::milliseconds limit) {
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
    return closedByServer();
  }
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

/// One request on a fresh connection.
inline std::optional<ClientResponse> roundTrip(std::uint16_t port, std::string_view request) {
  TestConnection connection(port);
  connection.send(request);
  return connection.receive();
}

/// An HTTPServer listening on a free loopback port, run by two threads until destroyed.
class RunningServer {
 public:
  /// Run by two threads, or with `options.oneThread` by one in the connection thread's loop.
  RunningServer(std::shared_ptr<const Router> router, HTTPServerOptions options = {})
      : threadCount_(options.oneThread ? 1 : 2),
        server_(context_.get_executor(), std::move(router), std::move(options)) {
    server_.listen();
    asio::co_spawn(context_, server_.run(), asio::detached);
    for (int i = 0; i < threadCount_; ++i)
      threads_[i] = std::thread([this] {
        if (threadCount_ == 1)
          runPolling(context_);
        else
          context_.run();
      });
  }
  ~RunningServer() {
    server_.stop();
    work_.reset();
    for (int i = 0; i < threadCount_; ++i) threads_[i].join();
  }
  HTTPServer& server() { return server_; }
  std::uint16_t port() const { return server_.port(); }

 private:
  int threadCount_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
  HTTPServer server_;
  std::thread threads_[2];
};

}  // namespace mailapi::testing
