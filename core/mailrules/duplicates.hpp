#pragma once
// Duplicate copies of a message in the local store: found by account, sender, To recipients,
// the second of the date and the subject's words; grouped per folder and across folders, with
// a proposed copy to keep; resolved by moving the extra copies to Trash.

#include <cstdint>
#include <string>
#include <vector>

#include "core/mailrules/server_actions.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

struct DuplicateGroup {
  enum class Kind { sameMailbox, otherMailboxes };
  struct Copy {
    std::int64_t locationId = 0;
    std::int64_t messageId = 0;
    std::int64_t mailboxId = 0;
    /// The role with a capital first letter ("Inbox") for folders with a role, else the name.
    std::string mailboxName;
    bool isSeen = false;
    bool isFlagged = false;
    bool operator==(const Copy&) const = default;
  };

  std::string id;
  Kind kind = Kind::sameMailbox;
  std::int64_t accountId = 0;
  std::string subject;
  std::string from;  ///< the sender's name, or the address without one
  Date date{};
  Copy keep;
  std::vector<Copy> extras;  ///< at least one

  bool operator==(const DuplicateGroup&) const = default;
};

std::string_view rawValue(DuplicateGroup::Kind kind);

/// Every duplicate group of the store (demo accounts, Trash, Junk, Drafts and the all-mail
/// folder take no part), newest first. One read.
std::vector<DuplicateGroup> findDuplicates(const AppDatabase& db);

struct DuplicateResolution {
  std::int64_t moved = 0;
  /// Server places of the extras (to move to Trash there), and of the kept copies that took the
  /// flagged or seen state of an extra.
  std::vector<ServerLocation> server, flagged, seen;
  bool operator==(const DuplicateResolution&) const = default;
};

/// Gives each kept copy the flagged and seen state of its extras and moves the extras to their
/// account's Trash; returns the server places for the caller to queue the matching actions.
/// The server places are read before the local changes.
DuplicateResolution resolveDuplicates(const AppDatabase& db, const std::vector<DuplicateGroup>& groups);

}  // namespace quenvale
