#pragma once
// A scripted IMAP server on 127.0.0.1 for fault tests: it accepts connections on a port of its
// own and runs the test's script on each, one at a time, on a thread of its own. It keeps every
// byte it received, so tests can assert what a client did (or did not) send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnwick::testing {

class FakeIMAPServer {
 public:
  class Session {
   public:
    explicit Session(int fd, FakeIMAPServer& server) : fd_(fd), server_(server) {}
    /// One line from the client without CRLF; empty optional-like "" with closed() when it went away.
    std::string readLine() {
      for (;;) {
        if (auto end = pending_.find("\r\n"); end != std::string::npos) {
          std::string line = pending_.substr(0, end);
          pending_.erase(0, end + 2);
          return line;
        }
        if (!receive()) return std::string();
      }
    }
    /// The tag of the next command line (and the line in `line`).
    std::string readCommand(std::string* line = nullptr) {
      std::string text = readLine();
      if (line) *line = text;
      return text.substr(0, text.find(' '));
    }
    void send(const std::string& bytes) {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
    /// Sends `total` bytes of filler for as long as the client takes them, and returns how many it
    /// took before it went away (or the server stopped). Reads nothing meanwhile.
    std::size_t flood(std::size_t total) {
      const std::string chunk(64 * 1024, 'x');
      std::size_t sent = 0;
      while (sent < total && !server_.stopping_) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) break;
        const ssize_t n = ::send(fd_, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      return sent;
    }
    /// Closes both directions.
    void drop() { ::shutdown(fd_, SHUT_RDWR); }
    /// Closes the sending direction only and keeps reading.
    void halfClose() { ::shutdown(fd_, SHUT_WR); }
    /// Answers nothing until the client goes away (or the server stops).
    void stall() {
      while (receive()) {
      }
    }
    bool closed() const { return closed_; }

   private:
    bool receive() {
      while (!server_.stopping_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready == 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
          closed_ = true;
          return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard guard(server_.mutex_);
        server_.received_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      closed_ = true;
      return false;
    }
    int fd_;
    FakeIMAPServer& server_;
    std::string pending_;
    bool closed_ = false;
  };

  using Script = std::function<void(Session&)>;

  explicit FakeIMAPServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("fake server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeIMAPServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  std::string received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      Session session(fd, *this);
      script_(session);
      ::close(fd);
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
};

}  // namespace tarnwick::testing
