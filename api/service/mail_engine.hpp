#pragma once
// What the mail service asks of the sync engine. The application hands it the engine itself
// (SyncEngineMail); tests hand it a stand-in that stores or fails as they need.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/outgoing/outgoing_message.hpp"

namespace mailapi {

class MailEngine {
 public:
  virtual ~MailEngine() = default;
  /// Downloads a stored message's body from its server and stores it; throws when the server
  /// cannot be reached. Returns without doing anything for a message without a server copy.
  virtual asio::awaitable<void> loadBody(std::int64_t messageId) = 0;
  /// Replays the queued server actions now; never fails to its caller (an action that fails
  /// stays queued for a later pass).
  virtual asio::awaitable<void> drainQueue() = 0;

  /// Appends the message to its account's Drafts mailbox on the server; the new draft's UID when
  /// the server reported one. Throws what stopped it.
  virtual asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message) = 0;
  /// Submits the message, files a copy in Sent and marks the answered message. Throws what
  /// stopped it.
  virtual asio::awaitable<void> send(quenvale::OutgoingMessage message) = 0;
  /// Pulls one mailbox of the account into the store now.
  virtual asio::awaitable<void> syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) = 0;
  /// Makes sure the stored message's attachment records exist (reading its structure when needed).
  virtual asio::awaitable<void> ensureAttachments(std::int64_t messageId) = 0;
  /// The local file of a stored attachment, downloaded from its server first when it is not
  /// on disk yet; throws when that fails. The file belongs to the engine: read it, never move it.
  virtual asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t attachmentId) = 0;
};

}  // namespace mailapi
