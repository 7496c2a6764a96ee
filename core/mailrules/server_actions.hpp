#pragma once
// The seam between the rules and the server: where a stored copy lives on the server, and the
// queue that carries local changes to it. The rules make every change in the store at once and
// hand the matching server action to a ServerActionQueue; the offline-action queue of the sync
// engine implements it (storing the action for replay, and replaying the queue on request).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/mailbox.hpp"
#include "core/model/message_location.hpp"
#include "core/offline/server_location.hpp"
#include "core/store/app_database.hpp"  // AppDatabase::serverLocations reads the places

namespace quenvale {

/// One server action decided locally.
struct ServerAction {
  struct Seen {
    bool value;
    bool operator==(const Seen&) const = default;
  };
  struct Flagged {
    bool value;
    bool operator==(const Flagged&) const = default;
  };
  struct Move {
    MailboxRole role;
    bool operator==(const Move&) const = default;
  };
  struct FlagColorChange {
    FlagColor color;
    bool operator==(const FlagColorChange&) const = default;
  };
  struct MoveToMailbox {
    std::int64_t mailboxId;
    bool operator==(const MoveToMailbox&) const = default;
  };
  std::variant<Seen, Flagged, Move, FlagColorChange, MoveToMailbox> value;
  bool operator==(const ServerAction&) const = default;
};

class ServerActionQueue {
 public:
  virtual ~ServerActionQueue() = default;
  /// Stores the action for these places, for a later replay; an empty list stores nothing.
  /// May throw the store's error.
  virtual void enqueue(const ServerAction& action, const std::vector<ServerLocation>& locations) = 0;
  /// Replays the queued actions; never fails to its caller.
  virtual asio::awaitable<void> drainQueue() = 0;
};

}  // namespace quenvale
