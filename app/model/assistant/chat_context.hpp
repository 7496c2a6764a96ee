#pragma once
// The open message and its conversation as a model is given them: the message read with its body
// (downloaded first when it is not stored yet), the conversation up to it as entries, and the
// header block of one message.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/cloud_assistant.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;

/// The body of a message could not be made available, so nothing was sent about it.
class BodyNotLoaded : public std::runtime_error {
 public:
  BodyNotLoaded();
};

namespace chat {

/// Downloads a message's body and stores it (the sync engine's body download).
using BodyLoader = std::function<asio::awaitable<void>(std::int64_t messageId)>;

/// The stored copy of message `id`, read off the main thread; none when the store holds none or the
/// model is gone. Main thread.
asio::awaitable<std::optional<quenvale::Message>> storedMessage(std::weak_ptr<AppModel> model,
                                                                std::optional<std::int64_t> id);

/// `message`'s conversation as AppModel::contextMessages gives it (in the scope of the moment of the
/// call), each message as stored, read off the main thread; `message` alone, as given, when the
/// store no longer holds it or the model is gone. Main thread.
asio::awaitable<std::vector<quenvale::Message>> storedConversation(std::weak_ptr<AppModel> model,
                                                                   quenvale::Message message);

/// The stored message with its body: read again by id (the caller's copy when the store has
/// none); when its body is not loaded, `load` downloads it first. The model is only held while
/// it is read, never across the download. Throws the download's error, a cancellation
/// (operation_aborted: `cancelled` said so after the download, or the model is gone), or
/// BodyNotLoaded when the body is still missing. Main thread.
asio::awaitable<quenvale::Message> messageWithBody(std::weak_ptr<AppModel> model, std::int64_t id,
                                                   quenvale::Message copy, BodyLoader load,
                                                   std::function<bool()> cancelled);

/// The conversation up to and including `message`, oldest first, the message itself last (its
/// copy in `conversation` when there is one), each with its quoted history cut off, the user's
/// name and `note`. `conversation`: as storedConversation read it.
quenvale::CloudAssistant::Request conversationEntries(AppModel& model, const quenvale::Message& message,
                                                      const std::vector<quenvale::Message>& conversation,
                                                      std::optional<std::string> note);

/// The message's header lines and its text cut to max(1000, budget - 600) characters.
std::string messageBlock(const quenvale::Message& message, std::size_t budget);

/// The sender as shown: "Name <address>", or the address alone.
std::string senderText(const quenvale::Message& message);

/// A message's new part: the text up to its first quoted earlier message, without ">" lines,
/// trimmed; the text as given when that leaves nothing.
std::string stripQuotedText(std::string_view text);

/// The name the assistant uses for the user: the full name (trimmed) of the account of
/// `accountId` (of the first account when none matches or none is given), else its display name.
std::string userName(AppModel& model, std::optional<std::int64_t> accountId);

}  // namespace chat
}  // namespace kestovar
