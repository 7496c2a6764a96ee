/*
 * Queues a command's write and flush as one event-loop task, with a failure callback attached
 * beforehand that closes the channel.
 */
#include "mailproto/imapcmd/channel_send.hpp"

#include "mailproto/net/event_loop.hpp"

namespace tarnwick {

void sendTaggedCommand(const std::shared_ptr<net::Channel>& channel, imap::EncodedCommand command,
                       std::function<void(net::Future<void>)> afterWrite) {
  auto promise = channel->eventLoop().makePromise<void>();
  // Held weakly so that a write still pending does not keep the channel alive through its own
  // failure callback.
  std::weak_ptr<net::Channel> weak = channel;
  promise.future().whenFailure([weak](std::exception_ptr) {
    if (auto open = weak.lock()) open->close();
  });
  channel->eventLoop().execute(
      [channel, promise, command = std::move(command), afterWrite = std::move(afterWrite)]() mutable {
        channel->write(std::any(std::move(command)), promise);
        channel->flush();
        if (afterWrite) afterWrite(promise.future());
      });
}

}  // namespace tarnwick
