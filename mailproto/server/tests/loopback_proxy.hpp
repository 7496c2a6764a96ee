#pragma once
// A TCP relay on 127.0.0.1 in front of a test peer, so a test can cut every open connection the
// way a server or a network would, and the client has to come back by itself. It can also hold
// back the server's replies from a chosen command on (plain-text peers only), so a test stops a
// client exactly while it waits for that reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::testing {

class LoopbackProxy {
 public:
  explicit LoopbackProxy(int targetPort, std::string targetHost = "127.0.0.1")
      : targetPort_(targetPort), targetHost_(std::move(targetHost)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("proxy cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackProxy() {
    stopping_ = true;
    cutAll();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::unique_ptr<Relay>> relays;
    {
      std::lock_guard guard(mutex_);
      relays.swap(relays_);
    }
    for (auto& relay : relays) relay->thread.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  int accepted() const { return accepted_; }
  /// Relayed connections that neither side has closed yet.
  int open() const {
    std::lock_guard guard(mutex_);
    int count = 0;
    for (const auto& relay : relays_) count += relay->closed ? 0 : 1;
    return count;
  }

  /// From now on, a connection whose client sends `clientText` gets no more bytes from the server
  /// (they wait in the socket) until release(). An empty text holds every connection accepted from
  /// now on from its first byte (the greeting).
  void holdRepliesAfter(std::string clientText) {
    std::lock_guard guard(mutex_);
    holdText_ = std::move(clientText);
    holdArmed_ = true;
  }
  /// Connections whose replies are held now.
  int holding() const {
    std::lock_guard guard(mutex_);
    int count = 0;
    for (const auto& relay : relays_) count += relay->held && !relay->closed ? 1 : 0;
    return count;
  }
  /// Disarms the hold and lets every held connection go on.
  void release() {
    std::lock_guard guard(mutex_);
    holdArmed_ = false;
    for (auto& relay : relays_) relay->held = false;
  }

  /// Every connection accepted from now on gets `bytes` from the relay right behind the server's
  /// first reply (its greeting), in the same write: what a machine in the middle would add in clear.
  void injectAfterFirstReply(std::string bytes) {
    std::lock_guard guard(mutex_);
    injection_ = std::move(bytes);
  }

  /// Closes every relayed connection in both directions, without a word to either side.
  void cutAll() {
    std::lock_guard guard(mutex_);
    for (auto& relay : relays_) {
      if (relay->closed) continue;
      ::shutdown(relay->client, SHUT_RDWR);
      ::shutdown(relay->server, SHUT_RDWR);
    }
  }

 private:
  struct Relay {
    int client = -1;
    int server = -1;
    bool closed = false;            // guarded by mutex_: the descriptors are gone
    std::string injection;          // sent behind the server's first reply, then cleared
    std::atomic<bool> held{false};  // the server's bytes are not passed on
    std::thread thread;
  };

  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      ::inet_pton(AF_INET, targetHost_.c_str(), &target.sin_addr);
      target.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      ++accepted_;
      auto relay = std::make_unique<Relay>();
      relay->client = client;
      relay->server = server;
      Relay* raw = relay.get();
      std::lock_guard guard(mutex_);
      relay->held = holdArmed_ && holdText_.empty();
      relay->injection = injection_;
      relay->thread = std::thread([this, raw] { pump(*raw); });
      relays_.push_back(std::move(relay));
    }
  }

  void pump(Relay& relay) {
    char buffer[16384];
    for (;;) {
      pollfd p[2] = {{relay.client, POLLIN, 0}, {relay.server, POLLIN, 0}};
      const bool held = relay.held;
      if (::poll(p, held ? 1 : 2, 50) < 0) break;
      if (stopping_) break;
      bool closed = false;
      for (int i = 0; i < (held ? 1 : 2) && !closed; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = i == 0 ? relay.client : relay.server;
        const int to = i == 0 ? relay.server : relay.client;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        if (i == 0) noteClientBytes(relay, std::string(buffer, static_cast<std::size_t>(n)));
        std::string bytes(buffer, static_cast<std::size_t>(n));
        if (i == 1 && !relay.injection.empty()) bytes += std::exchange(relay.injection, std::string());
        for (std::size_t sent = 0; sent < bytes.size();) {
          const ssize_t m = ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (m <= 0) {
            closed = true;
            break;
          }
          sent += static_cast<std::size_t>(m);
        }
      }
      if (closed) break;
    }
    std::lock_guard guard(mutex_);
    ::shutdown(relay.client, SHUT_RDWR);
    ::shutdown(relay.server, SHUT_RDWR);
    ::close(relay.client);
    ::close(relay.server);
    relay.closed = true;
  }

  void noteClientBytes(Relay& relay, const std::string& bytes) {
    std::lock_guard guard(mutex_);
    if (holdArmed_ && !holdText_.empty() && bytes.find(holdText_) != std::string::npos) relay.held = true;
  }

  int targetPort_;
  std::string targetHost_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Relay>> relays_;
  bool holdArmed_ = false;  // guarded by mutex_
  std::string holdText_;    // guarded by mutex_
  std::string injection_;   // guarded by mutex_
};

}  // namespace tarnwick::testing
