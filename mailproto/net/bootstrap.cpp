/*
 * Turns one connect call into a channel on the group's next loop, then runs the initializer and
 * the connect there in a single task, so the handlers are installed before the connection can
 * raise an event.
 */
#include "mailproto/net/bootstrap.hpp"

namespace tarnwick::net {

Future<std::shared_ptr<Channel>> ClientBootstrap::connect(const std::string& host, int port) const {
  auto loop = group_.nextShared();
  auto channel = Channel::create(loop);
  Promise<std::shared_ptr<Channel>> promise = loop->makePromise<std::shared_ptr<Channel>>();
  Channel::ConnectOptions options = options_;
  options.host = host;
  // An out-of-range port becomes 0, which connect() refuses with a clear error.
  options.port = port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  loop->execute([channel, promise, options, initializer = initializer_] {
    if (initializer) {
      try {
        initializer(*channel);
      } catch (...) {
        // The caller gets the initializer's own error; close() then removes whatever handlers it
        // had already added.
        promise.fail(std::current_exception());
        channel->close();
        return;
      }
    }
    promise.completeWith(channel->connect(options));
  });
  return promise.future();
}

}  // namespace tarnwick::net
