#pragma once
// ServerSideActions: carries flag changes, moves and erasures that were already made in the
// local store to the IMAP servers, for a list of server locations.
//
// The locations are grouped by account and then by mailbox path; each group becomes one step
// (SELECT, then the action's commands) run through the account's IMAP session behind the
// session's earlier work. Every step first compares the UIDVALIDITY the locations were read with
// against the one the server reports, so that UIDs are never applied to a renumbered mailbox
// (UIDsChanged). A move rewrites the moved locations' UIDs from the server's COPYUID answer
// (deleting those it cannot place) and reports each finished group through `done`; a move whose
// commands failed part-way is MoveUncertain and never run again by the session. Without MOVE a
// move is a copy and then the originals' removal: the move's record is told before each copy, and
// a copy an earlier attempt may have made is taken as this move's own only when the record names
// the message and the copy found by its Message-ID has its size and internal date.
//
// Flag steps are repeated once on a fresh connection after a connection failure; erase and move
// steps are not (their effect may already have happened).

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/accounts/imap_server_session.hpp"
#include "core/offline/server_action_runner.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

class ServerSideActions : public ServerActionRunner {
 public:
  /// The account's session (the sync engine's, made on first use); may throw.
  using SessionSource = std::function<std::shared_ptr<AccountIMAPSession>(const Account&)>;

  ServerSideActions(std::shared_ptr<AppDatabase> db, SessionSource session);

  asio::awaitable<void> push(FlagChange change, std::vector<ServerLocation> locations) override;
  asio::awaitable<void> pushErase(std::vector<ServerLocation> locations) override;
  /// To the account's mailbox of the role (for archive on Gmail: its All Mail); accounts without
  /// one are passed over.
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, MailboxRole role, MoveDone done,
                                 MoveRecord record) override;
  /// To the mailbox with this id; locations of other accounts are passed over.
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, std::int64_t mailboxId, MoveDone done,
                                 MoveRecord record) override;
  /// One account's locations to a known target: groups in ascending path order, All Mail last,
  /// the target's own group passed over. The first MoveUncertain or UIDsChanged of a group is
  /// thrown after every group was tried; any other failure ends the call at once.
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, Mailbox target, MoveDone done,
                                 MoveRecord record);

  /// Source UID to destination UID from COPYUID pairs; the first pair of a source wins.
  static std::map<std::int64_t, std::int64_t> uidMap(const std::optional<tarnwick::CopyUID>& copyUID);

 private:
  enum class Kind { flag, erase };
  asio::awaitable<void> perAccountAndMailbox(Kind kind, std::optional<FlagChange> change,
                                             std::vector<ServerLocation> locations);

  std::shared_ptr<AppDatabase> db_;
  SessionSource session_;
};

}  // namespace quenvale
