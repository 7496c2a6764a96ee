#pragma once
// A TCP relay on 127.0.0.1 in front of a test peer, so a test can cut every open connection the
// way a server or a network would, and the client has to come back by itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class LoopbackProxy {
 public:
  explicit LoopbackProxy(int targetPort) : targetPort_(targetPort) {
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
    bool closed = false;  // guarded by mutex_: the descriptors are gone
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
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
      relay->thread = std::thread([this, raw] { pump(*raw); });
      relays_.push_back(std::move(relay));
    }
  }

  void pump(Relay& relay) {
    char buffer[16384];
    for (;;) {
      pollfd p[2] = {{relay.client, POLLIN, 0}, {relay.server, POLLIN, 0}};
      if (::poll(p, 2, 50) < 0) break;
      if (stopping_) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = i == 0 ? relay.client : relay.server;
        const int to = i == 0 ? relay.server : relay.client;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
          if (m <= 0) {
            closed = true;
            break;
          }
          sent += m;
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

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Relay>> relays_;
};

}  // namespace tarnwick::testing
