#pragma once
// What the mail service asks of the sync engine. The application hands it the engine itself
// (SyncEngineMail); tests hand it a stand-in that stores or fails as they need.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>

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
  /// The local file of a stored attachment, downloaded from its server first when it is not
  /// on disk yet; throws when that fails. The file belongs to the engine: read it, never move it.
  virtual asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t attachmentId) = 0;
};

}  // namespace mailapi
