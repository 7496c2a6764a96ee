#pragma once
// The server-side operations as the queue replay sees them. Kept free of the IMAP library so
// that the replay can be read (and tested) without it.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/offline/server_action_types.hpp"

namespace quenvale {

/// Told, after each mailbox group of a move, which locations were moved; may throw.
using MoveDone = std::function<void(const std::vector<ServerLocation>&)>;

/// What a queued move keeps of its own copies. On a server without MOVE a move is a copy followed
/// by the originals' removal; an attempt that ended after sending the copy (the process killed
/// before the answer) may have left a copy in the destination, which the next attempt may take as
/// its own. Only such a copy: another message there with the same Message-ID is not this one.
struct MoveRecord {
  /// Location ids whose copy an earlier attempt sent.
  std::set<std::int64_t> mayHaveCopied;
  /// Told, before a copy is sent, which locations it copies; may throw, and no copy is then sent.
  std::function<void(const std::vector<ServerLocation>&)> copying;
};

/// The server-side operations the queue replay calls. Every call returns normally when nothing
/// failed and throws the failure otherwise.
class ServerActionRunner {
 public:
  virtual ~ServerActionRunner() = default;
  virtual asio::awaitable<void> push(FlagChange change, std::vector<ServerLocation> locations) = 0;
  virtual asio::awaitable<void> pushErase(std::vector<ServerLocation> locations) = 0;
  virtual asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, MailboxRole role, MoveDone done,
                                         MoveRecord record) = 0;
  virtual asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, std::int64_t mailboxId, MoveDone done,
                                         MoveRecord record) = 0;
};

}  // namespace quenvale
