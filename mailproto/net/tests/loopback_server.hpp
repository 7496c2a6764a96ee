#pragma once
// A plain blocking TCP server on 127.0.0.1 for the channel tests: accepts one client and talks to
// it from the test thread. Every blocking call gives up after 10 s so a broken test fails instead
// of hanging.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::net::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(int backlog = 8) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, backlog) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackServer() {
    closeClient();
    ::close(listener_);
  }

  int port() const { return port_; }

  // Completes one connection to `port` and leaves it waiting in the accept queue (the socket
  // stays open until the process ends; a test makes only one).
  static void fill(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot fill the accept queue");
    }
    fillers().push_back(fd);
  }

  void accept() {
    timeval limit{10, 0};
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    client_ = ::accept(listener_, nullptr, nullptr);
    if (client_ < 0) throw std::runtime_error("no client connected");
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `delimiter` has arrived; returns everything up to and including it.
  std::string receiveUntil(std::string_view delimiter) {
    while (pending_.find(delimiter) == std::string::npos) {
      if (!readSome()) throw std::runtime_error("connection ended before \"" + std::string(delimiter) + "\"");
    }
    const auto end = pending_.find(delimiter) + delimiter.size();
    std::string out = pending_.substr(0, end);
    pending_.erase(0, end);
    return out;
  }

  // Whatever arrives next (at least one byte).
  std::string receiveAny() {
    if (pending_.empty() && !readSome()) throw std::runtime_error("connection ended");
    return std::exchange(pending_, std::string());
  }

  // True when the client closed its end (after any bytes it still sent).
  bool waitForClose() {
    while (readSome()) {
    }
    return eof_;
  }

  void closeClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

 private:
  static std::vector<int>& fillers() {
    static std::vector<int> fds;
    return fds;
  }

  bool readSome() {
    char buffer[4096];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n == 0) eof_ = true;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  bool eof_ = false;
  std::string pending_;
};

}  // namespace tarnwick::net::testing
