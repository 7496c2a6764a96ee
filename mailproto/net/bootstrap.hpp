#pragma once
// Opens client channels: picks a loop of the group, runs the initializer that installs the
// handlers (and, for implicit TLS, the TLS stage), then connects with a time-out.

#include <functional>
#include <memory>
#include <string>

#include "mailproto/net/channel.hpp"
#include "mailproto/net/event_loop.hpp"

namespace tarnwick::net {

class ClientBootstrap {
 public:
  explicit ClientBootstrap(EventLoopGroup& group) : group_(group) {}

  // Bounds name resolution, the TCP connection and an implicit TLS handshake together.
  ClientBootstrap& connectTimeout(TimeAmount timeout) {
    options_.timeout = timeout;
    return *this;
  }
  ClientBootstrap& reuseAddress(bool on) {
    options_.reuseAddress = on;
    return *this;
  }
  ClientBootstrap& tcpNoDelay(bool on) {
    options_.tcpNoDelay = on;
    return *this;
  }
  // Runs on the new channel's loop before the connection is made; adds the handlers (and may call
  // addTLSClient for implicit TLS). An exception it throws fails the connect with that error.
  ClientBootstrap& channelInitializer(std::function<void(Channel&)> initializer) {
    initializer_ = std::move(initializer);
    return *this;
  }

  // From any thread. host: a name, an IPv4 literal or an IPv6 literal with or without brackets.
  // Fails with ChannelError connectFailed / connectTimeout, or with the TLS or initializer error.
  // The channel is active (channelActive has run) when the future succeeds.
  Future<std::shared_ptr<Channel>> connect(const std::string& host, int port) const;

 private:
  EventLoopGroup& group_;
  Channel::ConnectOptions options_;
  std::function<void(Channel&)> initializer_;
};

}  // namespace tarnwick::net
