#pragma once
// The server-side operations as the queue replay sees them. Kept free of the IMAP library so
// that the replay can be read (and tested) without it.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/offline/server_action_types.hpp"

namespace quenvale {

/// Told, after each mailbox group of a move, which locations were moved; may throw.
using MoveDone = std::function<void(const std::vector<ServerLocation>&)>;

/// The server-side operations the queue replay calls. Every call returns normally when nothing
/// failed and throws the failure otherwise.
class ServerActionRunner {
 public:
  virtual ~ServerActionRunner() = default;
  virtual asio::awaitable<void> push(FlagChange change, std::vector<ServerLocation> locations) = 0;
  virtual asio::awaitable<void> pushErase(std::vector<ServerLocation> locations) = 0;
  virtual asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, MailboxRole role, MoveDone done) = 0;
  virtual asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, std::int64_t mailboxId,
                                         MoveDone done) = 0;
};

}  // namespace quenvale
