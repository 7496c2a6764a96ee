#pragma once
// The send path of a command on a connection channel. The channel's outbound codec takes
// imap::EncodedCommand messages (and writes their parts, waiting for "+" after a synchronising
// literal). Sending never blocks and never waits for the write or for any answer: it queues one
// task on the channel's loop, also when called on that loop, so commands are written in the order
// they were sent and the handler installed before the call sees the first response.

#include <functional>
#include <memory>

#include "mailproto/imap/command_encoder.hpp"
#include "mailproto/net/channel.hpp"

namespace tarnwick {

/// Writes and flushes the command from a task on the channel's loop, then calls `afterWrite`
/// there with the write's future (the connection arms the command's time limit in it). A failed
/// write closes the channel, so the handler then fails with "Connection closed before command
/// completed".
void sendTaggedCommand(const std::shared_ptr<net::Channel>& channel, imap::EncodedCommand command,
                       std::function<void(net::Future<void>)> afterWrite);

/// The same for a command value under the tag.
template <class Command>
void send(const Command& command, const std::shared_ptr<net::Channel>& channel, std::string_view tag,
          imap::EncoderOptions options, std::function<void(net::Future<void>)> afterWrite) {
  sendTaggedCommand(channel, command.toTaggedCommand(tag, options), std::move(afterWrite));
}

}  // namespace tarnwick
