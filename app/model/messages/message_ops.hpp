#pragma once
// The message operations of the state object: the rows an action applies to, the message
// locations they cover, the change the list shows at once and the server change queued behind
// it; deleting, moving and erasing messages; junk and not junk; read state.
//
// Every change runs in one order: take the rows on the main thread, then, away from it, read
// the locations the rows cover (one statement for the whole selection), read their server
// places, write the store and queue the server action; back on the main thread patch the list,
// refresh counts and list and start a replay of the queue. Server places are always read before
// the store write, so that a queued action names the mailbox and UID the server still has.
//
// The list on screen is reached only through ListChangeSink; ModelListSink is the list model's
// sink over the state object's `messages` and `threadRows`, reloading through its reloadList.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/lists/message_list.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message_summary.hpp"
#include "core/offline/pending_action.hpp"
#include "core/offline/server_location.hpp"

namespace quenvale {
class AppDatabase;
}

namespace kestovar {

class AppModel;

/// What the list on screen does at once when messages change, before the store is read again.
class ListChangeSink {
 public:
  virtual ~ListChangeSink() = default;
  /// Rows (and expanded conversation members) with these ids show the read state. A collapsed
  /// conversation's own row keeps the state the list query gave it when `seen` is true.
  virtual void markSeen(const std::set<std::int64_t>& ids, bool seen) = 0;
  /// Rows and conversation members with these ids leave the list.
  virtual void remove(const std::set<std::int64_t>& ids) = 0;
  /// Counts and the shown page are read again from the store.
  virtual void refreshCountsAndList() = 0;
  /// The shown page is read again; with `keepOrder` rows already shown keep their places.
  virtual void reloadList(bool keepOrder) = 0;
  /// Selects the row now at `position` (the last row when the list is shorter); nothing when
  /// the list is empty.
  virtual void selectRowAt(std::size_t position) = 0;
  /// Rows and conversation members with these ids show the flag (none: unflagged). Returns, for
  /// each conversation row whose members changed, the colour the conversation now shows.
  virtual std::map<std::int64_t, std::optional<quenvale::FlagColor>> showFlags(
      const std::set<std::int64_t>& ids, std::optional<quenvale::FlagColor> color) = 0;
};

/// The list model's sink: AppModel's own list fields and its list reload.
class ModelListSink final : public ListChangeSink {
 public:
  explicit ModelListSink(std::weak_ptr<AppModel> model) : model_(std::move(model)) {}
  void markSeen(const std::set<std::int64_t>& ids, bool seen) override;
  void remove(const std::set<std::int64_t>& ids) override;
  void refreshCountsAndList() override;
  void reloadList(bool keepOrder) override;
  void selectRowAt(std::size_t position) override;
  std::map<std::int64_t, std::optional<quenvale::FlagColor>> showFlags(
      const std::set<std::int64_t>& ids, std::optional<quenvale::FlagColor> color) override;

 private:
  std::weak_ptr<AppModel> model_;
};

/// Questions the window asks the user on the model's behalf.
class MessagePrompts {
 public:
  virtual ~MessagePrompts() = default;
  /// "Delete this message permanently?" / "Delete N messages permanently?"; true for "Delete".
  virtual asio::awaitable<bool> confirmPermanentDelete(std::int64_t count) = 0;
};

class MessageOps : public std::enable_shared_from_this<MessageOps> {
 public:
  /// A permanent deletion waiting for its checks and the user's answer.
  struct EraseRequest {
    std::string id;
    /// Location ids, all in Trash mailboxes when the request is made.
    std::vector<std::int64_t> ids;
    /// The list rows the request stands for (empty for one message).
    std::set<std::int64_t> shown;
    /// Rows of the same command that are not in Trash: discarded once the erase is done.
    std::vector<quenvale::MessageSummary> others;
    /// The list position selected after the erase.
    std::optional<std::size_t> next;
    /// The server places of `ids`, read when the erase starts.
    std::vector<quenvale::ServerLocation> server;
  };

  static std::shared_ptr<MessageOps> make(std::shared_ptr<AppModel> model, std::shared_ptr<ListChangeSink> list,
                                          std::shared_ptr<MessagePrompts> prompts);

  /// Told the key of a filter setting saved here ("learned") for the cloud upload.
  std::function<void(std::string)> filtersSaved;

  // MARK: Rows, locations and the server queue (message_ops.cpp)

  /// A clicked row outside the selection alone; otherwise the selected list rows in list order,
  /// then the selected members of expanded conversations.
  std::vector<quenvale::MessageSummary> selectedSummaries(std::optional<std::int64_t> clicked = std::nullopt);
  /// The same rows without their texts (AppModel::selectionKeys): what moves and marks read.
  std::vector<quenvale::MessageSummary> selectedKeys(std::optional<std::int64_t> clicked = std::nullopt);
  /// The locations the rows cover, read in one statement away from the main thread; nothing when
  /// a row no longer belongs to its conversation as listed (the list is then reloaded).
  asio::awaitable<std::optional<std::vector<std::int64_t>>> locationIds(std::vector<quenvale::MessageSummary> rows);
  /// The same read, in the caller's thread: for each conversation row with more than one message
  /// (when `threaded`), every location of its conversation in `scope`; for other rows their own
  /// id. Nothing when a conversation no longer holds its row, unless `searching`.
  static std::optional<std::vector<std::int64_t>> readLocationIds(const quenvale::AppDatabase& db,
                                                                  const std::vector<quenvale::MessageSummary>& rows,
                                                                  bool threaded, const quenvale::MailboxScope& scope,
                                                                  bool searching);
  /// Stores the action for the places (never in screenshot mode, nothing for no places) and
  /// starts a replay of the queue; a failed enqueue sets errorMessage.
  void queueServerChange(const quenvale::PendingAction& action, const std::vector<quenvale::ServerLocation>& places);
  /// The store step of queueServerChange, in the caller's thread (away from the main one for a
  /// large change): the error text or none. Nothing is stored for no places or in screenshot mode.
  static std::optional<std::string> storeServerChange(const quenvale::AppDatabase& db,
                                                      const quenvale::PendingAction& action,
                                                      const std::vector<quenvale::ServerLocation>& places,
                                                      bool screenshotMode);
  /// The main-thread step after storeServerChange: shows its error and starts a replay.
  void afterServerChange(const std::vector<quenvale::ServerLocation>& places,
                         const std::optional<std::string>& failure);

  // MARK: Deleting, moving and erasing (message_moves.cpp)

  asio::awaitable<bool> isInTrash(std::int64_t messageId);
  /// Erases a message whose every actionable location is in Trash (after confirmation); else
  /// moves it to the discard mailbox.
  asio::awaitable<bool> deleteMessage(std::int64_t messageId);
  asio::awaitable<bool> moveMessage(std::int64_t messageId, quenvale::MailboxRole role);
  asio::awaitable<bool> moveMessage(std::int64_t messageId, std::int64_t mailboxId);
  asio::awaitable<void> deleteSelectedRows(std::optional<std::int64_t> clicked = std::nullopt);
  asio::awaitable<void> moveRows(std::vector<quenvale::MessageSummary> rows, quenvale::MailboxRole role);
  /// moveRows with the rows of the selection (a clicked row outside it alone). The selection's
  /// rows are taken out of the list rather than copied, and every step over them but that one
  /// runs away from the main thread.
  asio::awaitable<void> moveSelectedRows(quenvale::MailboxRole role,
                                         std::optional<std::int64_t> clicked = std::nullopt);
  asio::awaitable<bool> startErase(EraseRequest request);
  asio::awaitable<bool> commitErase(EraseRequest request);

  // MARK: Junk and not junk, read state (message_ops.cpp)

  asio::awaitable<bool> isInJunk(std::int64_t messageId);
  bool selectionIsInJunk(std::optional<std::int64_t> clicked = std::nullopt);
  bool selectionHasUnread(std::optional<std::int64_t> clicked = std::nullopt);
  /// A message window shows the message: marked read unless the read policy is manual.
  asio::awaitable<void> markMessageRead(std::int64_t messageId);
  /// Marks every location of the message read (the policy is the caller's).
  asio::awaitable<void> markReadById(std::int64_t messageId);
  /// Read in every mailbox that holds it (a message without locations counts as read).
  asio::awaitable<bool> isMessageRead(std::int64_t messageId);
  /// Whether its classification gives it the priority important (not when it has none or it
  /// cannot be read).
  asio::awaitable<bool> isImportant(std::int64_t messageId);
  /// Marks every row read when one is unread, else every row unread.
  asio::awaitable<void> toggleSeenOfSelection(std::optional<std::int64_t> clicked = std::nullopt);
  /// The read state of these locations: the store (server places read first), the list, counts
  /// and list, then the server change.
  asio::awaitable<void> setSeen(std::vector<std::int64_t> locationIds, bool seen);

  // MARK: Flags (message_flags.cpp)

  /// A flag the list shows while the write that set it runs (kept in the list model).
  using PendingFlag = kestovar::PendingFlag;

  /// Flags or unflags one message in every mailbox that holds it.
  asio::awaitable<void> setFlagColor(std::optional<quenvale::FlagColor> color, std::int64_t messageId);
  /// The colour of the message's first flagged location.
  asio::awaitable<std::optional<quenvale::FlagColor>> flagColor(std::int64_t messageId);
  /// Unflags when every row is flagged, else flags in the last chosen colour.
  void toggleFlagOfSelection(std::optional<std::int64_t> clicked = std::nullopt);
  void flagSelection(quenvale::FlagColor color, std::optional<std::int64_t> clicked = std::nullopt);
  /// Clears the flags of the rows and of every message of their conversations in the listed scope.
  void unflagSelection(std::optional<std::int64_t> clicked = std::nullopt);
  /// The one colour every row shows, or none (also for a mixed selection).
  std::optional<quenvale::FlagColor> selectionFlagColor(std::optional<std::int64_t> clicked = std::nullopt);
  /// The same, what the model does not hold (a collapsed conversation's own flag) read off the
  /// main thread.
  asio::awaitable<std::optional<quenvale::FlagColor>> readSelectionFlagColor(
      std::optional<std::int64_t> clicked = std::nullopt);
  std::optional<quenvale::FlagColor> shownFlagColor(const quenvale::MessageSummary& row);
  /// Freshly loaded rows show the flags of writes still running (the list model's own overlay:
  /// the pending flags are the list model's). `members` is true for the members of expanded
  /// conversations.
  void overlayPendingFlags(std::vector<quenvale::MessageSummary>& rows, bool members) const;
  /// The last chosen colour ("lastFlagColor"; red when unset or out of range).
  quenvale::FlagColor lastFlagColor() const;

  /// Flag writes queued or running (they reach the store one after another, in order).
  std::size_t flagWritesWaiting() const { return flagWrites_.size() + (flagWriting_ ? 1 : 0); }

  /// The running operations' count: the window keeps its busy indicator while it is above 0, and
  /// tests wait for it.
  std::int64_t running() const { return running_; }
  /// The list on screen the operations change.
  const std::shared_ptr<ListChangeSink>& list() const { return list_; }

 private:
  MessageOps(std::shared_ptr<AppModel> model, std::shared_ptr<ListChangeSink> list,
             std::shared_ptr<MessagePrompts> prompts);

  /// Runs `body` on the background executor (inline without one) and comes back.
  template <class T>
  asio::awaitable<T> offMain(std::function<T()> body);
  std::optional<quenvale::MailboxRole> roleOfMailbox(std::int64_t mailboxId) const;
  quenvale::MailboxRole discardRole() const;
  /// The colour the row shows as far as the model holds it; none when only the store can tell
  /// (a collapsed conversation whose own flags were not read with the list).
  std::optional<std::optional<quenvale::FlagColor>> heldFlagColor(const quenvale::MessageSummary& row);
  /// Moves the message's actionable locations in the store; the number moved.
  using MoveInStore = std::function<std::int64_t(const quenvale::AppDatabase&, const std::vector<std::int64_t>&)>;
  asio::awaitable<bool> moveOneMessage(std::int64_t messageId, MoveInStore moveInStore, quenvale::PendingAction action,
                                       std::optional<bool> learnAs);
  /// The sender step of a junk or not-junk move, in the caller's thread; the error text or none.
  static std::optional<std::string> learnSenders(const quenvale::AppDatabase& db,
                                                 const std::vector<std::int64_t>& locationIds, bool isJunk);
  void afterLearning();
  /// What a move of rows did in the store, and the ids that leave the list with it.
  struct RowsMove {
    std::vector<std::int64_t> ids;
    std::vector<quenvale::ServerLocation> places;
    std::optional<std::string> failure;
    std::optional<std::string> learnFailure;
    std::optional<std::string> queueFailure;
    std::set<std::int64_t> gone;
    /// A row no longer belonged to its conversation as listed: nothing was moved.
    bool stale = false;
  };
  /// The store step of a move of rows, in the caller's thread: server places, senders, the move
  /// and the queued server move. `gone` gains the locations.
  static RowsMove storeRowsMove(const quenvale::AppDatabase& db, std::vector<std::int64_t> locations,
                                quenvale::MailboxRole role, std::optional<bool> learnAs, bool screenshotMode,
                                std::set<std::int64_t> gone);
  /// The main-thread step after storeRowsMove: errors, the list, counts and the replay.
  /// Shows a move's end: the rows gone leave the list in one dispatch, and the counts and the
  /// list are read again in the next (a large move's two steps would together hold the loop).
  asio::awaitable<void> afterRowsMove(std::shared_ptr<AppModel> model, std::optional<bool> learnAs, RowsMove move);
  /// Moves the rows of a survey made in this dispatch.
  asio::awaitable<void> moveSurveyedRows(SelectionSurvey survey, quenvale::MailboxRole role);
  void selectNext(std::size_t position);

  struct FlagWrite {
    std::optional<quenvale::FlagColor> color;
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> conversationRows;
    quenvale::PendingAction action = quenvale::PendingAction::erase();
    /// The target locations of the ids (run off the main thread); none: the ids themselves.
    std::function<std::vector<std::int64_t>(const std::vector<std::int64_t>&)> expansion;
    std::uint64_t token = 0;
  };
  void applyFlagChange(FlagWrite write);
  asio::awaitable<void> runFlagWrites();
  void rememberFlagColor(quenvale::FlagColor color);

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<ListChangeSink> list_;
  std::deque<FlagWrite> flagWrites_;
  bool flagWriting_ = false;
  std::uint64_t lastToken_ = 0;
  std::shared_ptr<MessagePrompts> prompts_;
  std::int64_t running_ = 0;
};

}  // namespace kestovar
