#pragma once
// What a view of a whole conversation keeps and does, without the view: which messages get a
// card and in which order, where each message of the user's own was found, the freshest record
// and attachment rows of each message read from the store, the bodies and attachments asked of
// the sync engine (the selected message first, then the others in the order shown, one request
// at a time), the messages that left (deleted from their card, or gone from the store) with the
// selection moved to a neighbour, and whether the selected card is held at the top.
//
// Everything is entered on the main thread; store reads run on the background executor, and a
// run that a newer list of messages replaced stops at its next step.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/attachment.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;

/// Where a message of the user's own lies: "Found in Sent – <account>", "Draft, not sent –
/// <account>" or "Found in <mailbox> – <account>", with its icon; a draft offers Edit and Send.
struct FoundIn {
  std::string text;
  /// "paperplane", "doc.text" or "folder" (the application's symbol names).
  std::string symbol;
  bool isDraft = false;
  bool operator==(const FoundIn&) const = default;
};

class ConversationStack : public std::enable_shared_from_this<ConversationStack> {
 public:
  static std::shared_ptr<ConversationStack> make(std::shared_ptr<AppModel> model);

  /// The conversation's messages in any order, as the owner has them. A new list of ids starts
  /// a new run (pinning the stack again); the state read so far stays.
  void setMessages(std::vector<quenvale::Message> messages);
  const std::vector<quenvale::Message>& messages() const { return messages_; }

  /// The owner's selection, read here; `select` writes it (a removal moving it to a neighbour).
  std::optional<std::int64_t> selectedId;
  std::function<void(std::optional<std::int64_t>)> select;
  /// Called after every change of what the cards show.
  std::function<void()> changed;

  std::map<std::int64_t, quenvale::Message> loaded;
  /// Attachment rows that are not inline.
  std::map<std::int64_t, std::vector<quenvale::Attachment>> attachments;
  std::set<std::int64_t> removed;
  std::set<std::int64_t> shownOutsideTrash;
  std::map<std::int64_t, FoundIn> foundIn;
  /// The selected card is held at the top of the visible area.
  bool pinned = true;
  /// The order shown ("conversationNewestFirst"), which a run takes the messages in.
  bool newestFirst = true;

  /// The messages that get a card: not removed, sorted by date (newest first when asked).
  std::vector<quenvale::Message> visibleMessages(bool newestFirst) const;
  /// The record a card shows: the freshest one read, else the owner's.
  const quenvale::Message& cardMessage(const quenvale::Message& message) const;

  /// A card's message was deleted: it leaves the stack, and when it was selected the selection
  /// moves to the card now in its place (or the new last card; none when no card is left).
  void messageRemoved(std::int64_t id, bool newestFirst);
  /// The stored mail changed: every message read so far is read again, and where the user's own
  /// ones lie; one that can no longer be read leaves the stack as a deleted one does.
  void refreshLoaded(bool newestFirst);
  /// The selection changed; leaving a previous selection ends the pinning.
  void selectionChanged(std::optional<std::int64_t> previous);
  /// The user scrolled, clicked or typed in the view.
  void userInput() { pinned = false; }

  /// The selection after `removedId` left `visibleIds` (the card ids before the removal, in order),
  /// or none when it stays as it is. An outer none is "unchanged"; an inner none is "no selection".
  static std::optional<std::optional<std::int64_t>> selectionAfterRemoval(const std::vector<std::int64_t>& visibleIds,
                                                                          std::int64_t removedId,
                                                                          std::optional<std::int64_t> selected);
  /// The order a run takes the messages in: the selected one first, then the others as shown.
  static std::vector<std::int64_t> workOrder(const std::vector<std::int64_t>& visibleIds,
                                             std::optional<std::int64_t> selected);
  /// The found-in label from the roles and names of the mailboxes holding an own message, in
  /// location order (none without mailboxes).
  struct Place {
    std::optional<std::string> role;  // "sent", "drafts", ...
    std::string name;
  };
  static std::optional<FoundIn> foundInFrom(const std::vector<Place>& places, const std::string& account);

  /// Runs so far (tests).
  int runs() const { return runs_; }

 private:
  explicit ConversationStack(std::weak_ptr<AppModel> model) : model_(std::move(model)) {}
  static asio::awaitable<void> run(std::weak_ptr<ConversationStack> weak, std::uint64_t generation);
  asio::awaitable<void> readOne(std::int64_t id);
  /// The account of a message of the user's own among the messages; none for anyone else's.
  std::optional<std::int64_t> ownMessage(std::int64_t id) const;
  /// Sets the message's found-in label from the mailboxes holding it; whether it changed.
  bool placeFound(std::int64_t id, const std::vector<std::int64_t>& mailboxIds);
  void notify() {
    if (changed) changed();
  }

  std::weak_ptr<AppModel> model_;
  std::vector<quenvale::Message> messages_;
  std::vector<std::int64_t> ids_;
  std::uint64_t generation_ = 0;
  int runs_ = 0;
};

}  // namespace kestovar
