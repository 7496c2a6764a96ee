// Deleting, moving and erasing messages: one message by its id (message windows, notification
// actions) or the rows of the list selection. The store changes first, so that every list shows
// the move at once; the server move is queued with the places read before the change.
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <map>

#include "app/model/app_model.hpp"
#include "app/model/id_lookup.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/off_main.hpp"
#include "core/support/crypto.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MessageSummary;
using quenvale::PendingAction;
using quenvale::ServerLocation;

namespace {

/// What one message's move did in the store.
struct SingleMove {
  // The movable locations of the message. Empty means there was nothing to move or the lookup
  // failed, and the caller then returns false.
  std::vector<std::int64_t> ids;
  std::vector<ServerLocation> places;
  std::int64_t moved = 0;
  // Only this failure stops the move. The two below are reported after a move that did take place.
  std::optional<std::string> failure;
  std::optional<std::string> learnFailure;
  std::optional<std::string> queueFailure;
};

}  // namespace

// True only when every movable location is in the Trash: with two locations and one of them there,
// 1 differs from 2 and the answer is false. The empty case is tested first because 0 would equal
// 0.
asio::awaitable<bool> MessageOps::isInTrash(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model) co_return false;
  auto db = model->db();
  std::function<bool()> read = [db, messageId] {
    try {
      const auto actionable = db->movableLocationIds(messageId);
      if (actionable.empty()) return false;
      return db->locationIds(actionable, MailboxRole::trash).size() == actionable.size();
    } catch (const std::exception&) {
      return false;
    }
  };
  co_return co_await offMain(std::move(read));
}

asio::awaitable<bool> MessageOps::deleteMessage(std::int64_t messageId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  auto db = model->db();
  // Returns the ids to erase, or nothing when the message should be moved instead. A failed read
  // also returns nothing, so an error leads to a move and not to a permanent deletion.
  std::function<std::vector<std::int64_t>()> read = [db, messageId] {
    try {
      const auto actionable = db->movableLocationIds(messageId);
      if (!actionable.empty() && db->locationIds(actionable, MailboxRole::trash).size() == actionable.size())
        return actionable;
    } catch (const std::exception&) {
    }
    return std::vector<std::int64_t>{};
  };
  auto inTrash = co_await offMain(std::move(read));
  if (!inTrash.empty()) {
    // No shown rows, next position or other rows are set for a single message, so commitErase
    // skips the steps that depend on them.
    EraseRequest request;
    request.id = quenvale::randomUUIDString();
    request.ids = std::move(inTrash);
    co_return co_await startErase(std::move(request));
  }
  co_return co_await moveMessage(messageId, discardRole());
}

asio::awaitable<bool> MessageOps::moveMessage(std::int64_t messageId, MailboxRole role) {
  auto self = shared_from_this();
  // True learns the senders as junk, false as not junk, and empty learns nothing. The junk lookup
  // is awaited only for a move to the inbox, where leaving Junk matters.
  std::optional<bool> learnAs;
  if (role == MailboxRole::junk) learnAs = true;
  if (role == MailboxRole::inbox && co_await isInJunk(messageId)) learnAs = false;
  MoveInStore move = [role](const quenvale::AppDatabase& db, const std::vector<std::int64_t>& ids) {
    return db.move(ids, role);
  };
  co_return co_await moveOneMessage(messageId, std::move(move), PendingAction::move(role), learnAs);
}

asio::awaitable<bool> MessageOps::moveMessage(std::int64_t messageId, std::int64_t mailboxId) {
  auto self = shared_from_this();
  MoveInStore move = [mailboxId](const quenvale::AppDatabase& db, const std::vector<std::int64_t>& ids) {
    return db.move(ids, mailboxId);
  };
  co_return co_await moveOneMessage(messageId, std::move(move), PendingAction::moveToMailbox(mailboxId), std::nullopt);
}

// Both moveMessage overloads end here and differ only in the store call, the queued action and the
// learning. The result is true only when the store moved at least one location.
asio::awaitable<bool> MessageOps::moveOneMessage(std::int64_t messageId, MoveInStore moveInStore, PendingAction action,
                                                 std::optional<bool> learnAs) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  auto db = model->db();
  const bool screenshot = model->environment().screenshotMode;
  // The server change is queued by the same step as the store's write, away from the main
  // thread: a write to a large store can take longer than a frame.
  std::function<SingleMove()> write = [db, messageId, moveInStore, action, learnAs, screenshot] {
    SingleMove move;
    try {
      move.ids = db->movableLocationIds(messageId);
    } catch (const std::exception&) {
      return move;
    }
    if (move.ids.empty()) return move;
    // Must come before the move, which changes where the locations are. If the read fails the
    // places stay empty and the move goes on.
    try {
      move.places = db->serverLocations(move.ids);
    } catch (const std::exception&) {
    }
    try {
      move.moved = moveInStore(*db, move.ids);
    } catch (const std::exception& error) {
      // Returning here means that nothing is learned or queued after a failed local move.
      // storeRowsMove differs: it queues the server change even then.
      move.failure = std::string(error.what());
      return move;
    }
    if (move.moved > 0 && learnAs) move.learnFailure = learnSenders(*db, move.ids, *learnAs);
    if (move.moved > 0) move.queueFailure = storeServerChange(*db, action, move.places, screenshot);
    return move;
  };
  ++running_;
  auto move = co_await offMain(std::move(write));
  --running_;
  if (move.failure) model->errorMessage = *move.failure;
  if (move.failure || move.moved == 0) co_return false;
  if (learnAs) {
    if (move.learnFailure) model->errorMessage = *move.learnFailure;
    afterLearning();
  }
  // One message can have several locations, and each may be a row of its own, so all moved ids
  // leave the list.
  list_->remove(std::set<std::int64_t>(move.ids.begin(), move.ids.end()));
  list_->refreshCountsAndList();
  afterServerChange(move.places, move.queueFailure);
  co_return true;
}

// A selection with nothing in the Trash is moved as a whole. Otherwise its rows are split: those
// in the Trash are erased after a confirmation, and the others are moved only once that erase has
// succeeded.
asio::awaitable<void> MessageOps::deleteSelectedRows(std::optional<std::int64_t> clicked) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  // A click on a row outside the selection acts on that row alone, so the survey of the selection
  // is skipped.
  if (!clicked || model->selectedMessageIds.peek().contains(*clicked)) {
    auto survey = model->surveySelection();
    if (survey.empty()) co_return;
    // This refers into the survey, so the role check has to finish before the survey is moved
    // away. If one mailbox is the Trash, control goes on to the row by row path below.
    const auto& from = survey.mailboxIds;
    if (std::none_of(from.begin(), from.end(),
                     [&](std::int64_t id) { return roleOfMailbox(id) == MailboxRole::trash; })) {
      co_await moveSurveyedRows(std::move(survey), discardRole());
      co_return;
    }
  }
  auto rows = selectedKeys(clicked);
  if (rows.empty()) co_return;
  std::map<std::int64_t, bool> trashMailboxes;  // a large selection spans few mailboxes
  auto isInTrash = [&](const MessageSummary& row) {
    auto known = trashMailboxes.find(row.mailboxId);
    if (known == trashMailboxes.end())
      known = trashMailboxes.emplace(row.mailboxId, roleOfMailbox(row.mailboxId) == MailboxRole::trash).first;
    return known->second;
  };
  if (std::none_of(rows.begin(), rows.end(), isInTrash)) {
    co_await moveRows(std::move(rows), discardRole());
    co_return;
  }
  std::vector<MessageSummary> inTrash;
  std::vector<MessageSummary> others;
  for (auto& row : rows) (isInTrash(row) ? inTrash : others).push_back(std::move(row));
  auto ids = co_await locationIds(inTrash);
  if (!ids) co_return;
  auto db = model->db();
  // A conversation row can bring in locations from other mailboxes, so the ids are filtered again.
  // With 4, 5 and 6 read and 5 outside the Trash, only 4 and 6 are erased.
  std::function<std::vector<std::int64_t>()> keep = [db, ids = std::move(*ids)] {
    try {
      return db->locationIds(ids, MailboxRole::trash);
    } catch (const std::exception&) {
      return std::vector<std::int64_t>{};
    }
  };
  auto kept = co_await offMain(std::move(keep));
  // A failed read also ends here, and then the rows outside the Trash are not moved either.
  if (kept.empty()) co_return;

  EraseRequest request;
  request.id = quenvale::randomUUIDString();
  request.ids = std::move(kept);
  // The row ids are kept beside the location ids because the two sets can differ; commitErase
  // takes both out of the list.
  for (const auto& row : inTrash) request.shown.insert(row.id);
  request.others = std::move(others);
  if (model->selectionTouches(request.shown)) {
    const auto& listed = model->messages.peek();
    // Finds the first row that will leave. If rows 3 and 4 go, next is 3, and after the removal
    // that index holds what was row 5. Without a selected row among them next stays empty, and the
    // selection is left alone.
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (request.shown.contains(listed[i].id)) {
        request.next = i;
        break;
      }
    }
  }
  co_await startErase(std::move(request));
}

asio::awaitable<void> MessageOps::moveRows(std::vector<MessageSummary> rows, MailboxRole role) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || rows.empty()) co_return;
  std::vector<std::int64_t> rowIds;
  rowIds.reserve(rows.size());
  for (const auto& row : rows) rowIds.push_back(row.id);
  std::set<std::int64_t> ids = sortedIdSet(std::move(rowIds));
  const IdLookup moving(ids);
  std::optional<std::size_t> position;
  const auto& listed = model->messages.peek();
  // The position has to be found before the rows are removed; afterwards none of them would be
  // listed.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (moving.contains(listed[i].id)) {
      position = i;
      break;
    }
  }
  // Also asked before the removal, while the selection still holds the leaving rows. Moving rows
  // that are not selected must not make the selection jump.
  const bool disjoint = !model->selectionTouches(ids);
  std::optional<bool> learnAs;
  if (role == MailboxRole::junk) learnAs = true;
  if (role == MailboxRole::inbox) {
    std::set<std::int64_t> from;  // a large selection spans few mailboxes
    for (const auto& row : rows) from.insert(row.mailboxId);
    // One row from Junk is enough to pass false for the whole batch. The roles are looked up once
    // per mailbox and not once per row.
    if (std::any_of(from.begin(), from.end(), [&](std::int64_t id) { return roleOfMailbox(id) == MailboxRole::junk; }))
      learnAs = false;
  }

  ++running_;
  // The rows leave the list before any store access: a large selection must not wait for its
  // conversations to be read. A stale row reloads the list, which brings them back.
  list_->remove(ids);
  if (position && !disjoint) selectNext(*position);
  auto locations = co_await locationIds(std::move(rows));
  // Nothing has been stored or queued at this point. The counter must come down on this early exit
  // too, since it was raised before the rows left the list.
  if (!locations) {
    --running_;
    co_return;
  }
  auto db = model->db();
  const bool screenshot = model->environment().screenshotMode;
  // The queue write and the set of ids leaving the list are made here too: a large selection
  // never holds the main thread with them.
  std::function<RowsMove()> write = [db, locations = std::move(*locations), role, learnAs, screenshot,
                                     gone = std::move(ids)]() mutable {
    // The captured ids are moved out of the lambda, which is why it is mutable, and it can do its
    // work only once.
    return storeRowsMove(*db, std::move(locations), role, learnAs, screenshot, std::move(gone));
  };
  auto move = co_await offMain(std::move(write));
  co_await afterRowsMove(model, learnAs, std::move(move));
  --running_;
}

// Rows outside the selection go through moveRows with their keys, while the selection itself goes
// through the survey, which avoids copying a large selection.
asio::awaitable<void> MessageOps::moveSelectedRows(MailboxRole role, std::optional<std::int64_t> clicked) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  if (clicked && !model->selectedMessageIds.peek().contains(*clicked)) {
    co_await moveRows(selectedKeys(clicked), role);
    co_return;
  }
  auto survey = model->surveySelection();
  if (survey.empty()) co_return;
  co_await moveSurveyedRows(std::move(survey), role);
}

asio::awaitable<void> MessageOps::moveSurveyedRows(SelectionSurvey survey, MailboxRole role) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  std::optional<bool> learnAs;
  if (role == MailboxRole::junk) learnAs = true;
  if (role == MailboxRole::inbox) {
    const auto& from = survey.mailboxIds;
    if (std::any_of(from.begin(), from.end(), [&](std::int64_t id) { return roleOfMailbox(id) == MailboxRole::junk; }))
      learnAs = false;
  }

  ++running_;
  // The rows leave the list before any store access, taken out of it rather than copied: the
  // main thread does nothing else with them. A stale row reloads the list, which brings them back.
  // The row that will be shown where they were is selected first: what the user does while a
  // long list is still being taken in steps applies to it, not to the rows leaving.
  if (auto left = model->rowLeftAtPosition(survey)) selectNext(*left);
  auto taken = co_await model->takeSelectionInSteps(survey);
  const bool searching = !quenvale::unicode::trimmedWhiteSpace(model->searchText.peek()).empty();
  const auto selected = model->selectedScope.peek();
  const auto scope = searching || !selected ? quenvale::MailboxScope::everywhere() : *selected;
  const bool threaded = model->organizeByConversation.peek();
  const bool screenshot = model->environment().screenshotMode;
  auto db = model->db();
  std::function<RowsMove()> write = [db, taken = std::move(taken), survey = std::move(survey), threaded, scope,
                                     searching, role, learnAs, screenshot]() mutable {
    // The selected rows in list order, then the members; a listed row that leaves only for
    // sharing a selected member's id is that member's location, moved with it.
    std::vector<MessageSummary> rows;
    std::vector<std::int64_t> gone;
    {
      auto listed = std::move(taken.rows);  // freed here, with the rows that leave
      rows.reserve(listed.size() + survey.members.size());
      gone.reserve(listed.size() + survey.members.size());
      for (auto& row : listed) {
        // When the whole list was taken it also contains rows that stay, so each is checked
        // against the survey. Otherwise the taken rows are all leaving ones.
        if (taken.whole && !survey.leaves(row.id)) continue;
        gone.push_back(row.id);
        // If row 10 is selected and row 11 leaves only with a member, both enter gone but just 10
        // enters rows; the location of 11 is covered by the member added below.
        if (survey.selected->contains(row.id)) rows.push_back(std::move(row));
      }
    }
    for (auto& member : survey.members) {
      gone.push_back(member.id);
      rows.push_back(std::move(member));
    }
    auto locations = readLocationIds(*db, rows, threaded, scope, searching);
    // Without the ids the step ends before any store change. The stale mark tells the caller to
    // reload the list instead of finishing a move.
    if (!locations) {
      RowsMove stale;
      stale.stale = true;
      return stale;
    }
    return storeRowsMove(*db, std::move(*locations), role, learnAs, screenshot, sortedIdSet(std::move(gone)));
  };
  auto move = co_await offMain(std::move(write));
  if (move.stale)
    list_->reloadList(true);
  else
    co_await afterRowsMove(model, learnAs, std::move(move));
  --running_;
}

// Runs away from the main thread for both row paths and touches no member state. Each failure is
// kept in its own field and does not stop the steps after it, and the places are read first
// because the move changes them.
MessageOps::RowsMove MessageOps::storeRowsMove(const quenvale::AppDatabase& db, std::vector<std::int64_t> locations,
                                               MailboxRole role, std::optional<bool> learnAs, bool screenshotMode,
                                               std::set<std::int64_t> gone) {
  RowsMove move;
  move.ids = std::move(locations);
  try {
    move.places = db.serverLocations(move.ids);
  } catch (const std::exception&) {
  }
  // Learning comes before the move here, so it happens even when the move then fails.
  if (learnAs) move.learnFailure = learnSenders(db, move.ids, *learnAs);
  try {
    db.move(move.ids, role);
  } catch (const std::exception& error) {
    move.failure = std::string(error.what());
  }
  // Queued even when the local move failed: the server still moves them, and the next sync
  // shows the store what the server did.
  move.queueFailure = storeServerChange(db, PendingAction::move(role), move.places, screenshotMode);
  move.gone = std::move(gone);
  // The row ids and the location ids are joined: for row 7, whose conversation also holds 8 and 9,
  // the list has to drop all three.
  move.gone.insert(move.ids.begin(), move.ids.end());
  return move;
}

// The model is passed as an owning pointer, so it outlives the suspension below.
asio::awaitable<void> MessageOps::afterRowsMove(std::shared_ptr<AppModel> model, std::optional<bool> learnAs,
                                                RowsMove move) {
  auto self = shared_from_this();
  if (learnAs) {
    if (move.learnFailure) model->errorMessage = *move.learnFailure;
    afterLearning();
  }
  // Set after the learning error, so when both occur the failed move is the one left showing.
  if (move.failure) model->errorMessage = *move.failure;
  // The selected rows left earlier. This second removal also takes out rows for the other
  // locations found when the conversations were read.
  list_->remove(move.gone);
  // Freeing a large set takes time, so it is handed to the background. From here on move.gone must
  // not be read.
  releaseOffMain(model->environment().background, std::move(move.gone));
  // Gives the executor a turn, so work already waiting there can run between the removal and the
  // refresh.
  co_await asio::post(asio::any_io_executor(model->executor()), asio::use_awaitable);
  list_->refreshCountsAndList();
  afterServerChange(move.places, move.queueFailure);
  // Has to be last, because the places and the queue error are still needed by the call above.
  releaseOffMain(model->environment().background, std::move(move));
}

// Checks that the server can carry out the erase, asks the user, and only then commits. The result
// is false when the check fails, when the user declines and when nothing was erased.
asio::awaitable<bool> MessageOps::startErase(EraseRequest request) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  auto db = model->db();
  struct Check {
    std::vector<ServerLocation> places;
    // Stays empty when the count cannot be read, which makes the check below fail instead of
    // passing with a zero.
    std::optional<std::int64_t> bound;
  };
  std::function<Check()> read = [db, ids = request.ids] {
    Check check;
    try {
      check.places = db->serverLocations(ids);
    } catch (const std::exception&) {
    }
    try {
      check.bound = db->serverBoundCount(ids);
    } catch (const std::exception&) {
    }
    return check;
  };
  auto check = co_await offMain(std::move(read));
  request.server = std::move(check.places);
  // If 3 locations are bound to the server but only 2 places were read, the erase waits. With a
  // count of 0 and no places the check passes, and the messages are erased without a server place.
  const bool ready = check.bound && static_cast<std::int64_t>(request.server.size()) == *check.bound &&
                     std::all_of(request.server.begin(), request.server.end(),
                                 [](const ServerLocation& place) { return place.uidValidity.has_value(); });
  if (!ready) {
    // Moved into Trash a moment ago: the server has not carried the move out, so there is no
    // UID to erase yet.
    model->notice =
        Notice::make(Notice::Kind::info, "Still moving to the Trash", "Try again in a moment, once the server has it.");
    model->spawn([model]() -> asio::awaitable<void> { co_await model->replayQueuedChanges(); });
    model->syncNow();
    co_return false;
  }
  if (!prompts_) co_return false;
  // The number shown counts locations, so one conversation row can ask about several messages.
  const bool confirmed = co_await prompts_->confirmPermanentDelete(static_cast<std::int64_t>(request.ids.size()));
  if (!confirmed) co_return false;
  co_return co_await commitErase(std::move(request));
}

// Uses the ids and places read before the prompt. eraseLocations gets both and can report that it
// erased nothing, for which the user is told that the messages changed.
asio::awaitable<bool> MessageOps::commitErase(EraseRequest request) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  auto db = model->db();
  struct Erase {
    bool erased = false;
    std::optional<std::string> failure;
    std::optional<std::string> queueFailure;
  };
  const bool screenshot = model->environment().screenshotMode;
  std::function<Erase()> write = [db, ids = request.ids, server = request.server, screenshot] {
    Erase erase;
    try {
      erase.erased = db->eraseLocations(ids, server);
    } catch (const std::exception& error) {
      erase.failure = std::string(error.what());
    }
    // Queued only after the local erase has succeeded, so a refused erase does not reach the
    // server.
    if (erase.erased) erase.queueFailure = storeServerChange(*db, PendingAction::erase(), server, screenshot);
    return erase;
  };
  ++running_;
  auto erase = co_await offMain(std::move(write));
  --running_;
  if (!erase.erased) {
    if (erase.failure) model->errorMessage = *erase.failure;
    model->notice = Notice::make(Notice::Kind::info, "Nothing was deleted",
                                 "The messages changed while you were deciding. Check them and try again.");
    list_->reloadList(true);
    co_return false;
  }
  std::set<std::int64_t> gone = request.shown;
  gone.insert(request.ids.begin(), request.ids.end());
  list_->remove(gone);
  list_->refreshCountsAndList();
  afterServerChange(request.server, erase.queueFailure);
  // The index counts in the shortened list, so the rows must be removed first.
  if (request.next) selectNext(*request.next);
  // These rows had to wait for the confirmation. moveRows then handles their removal, selection
  // and queueing by itself.
  if (!request.others.empty()) co_await moveRows(std::move(request.others), discardRole());
  co_return true;
}

}  // namespace kestovar
