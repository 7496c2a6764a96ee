#pragma once
// Embedded messages of a fetched message, and conversions between fetched and outgoing messages.

#include <vector>

#include "mailproto/mime/email.hpp"
#include "mailproto/types/message.hpp"

namespace tarnwick {

/// A message/rfc822 part of a message and the stand-alone message built from it, with its parts
/// renumbered as if it had been fetched on its own.
struct EmbeddedMessage {
  MessagePart part;
  Message message;
};

/// One entry per own part that carries an embedded message summary, in part order.
std::vector<EmbeddedMessage> embeddedMessagesWithParts(const Message& message);
std::vector<Message> embeddedMessages(const Message& message);

/// A fetched-message value built from an outgoing message, without any server: text, HTML and
/// attachments as parts 1, 2, 3 ...
Message messageFromEmail(const Email& email);

}  // namespace tarnwick
