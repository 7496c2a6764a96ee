// Flags: one message directly, the list selection optimistically. The list shows a selection's
// new flag before any store access; the store writes and the queueing of the server change run
// one after another away from the main thread, and rows keep showing the pending colour until
// their own write has finished, also across list reloads.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/id_lookup.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/perf_log.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::FlagColor;
using quenvale::MessageSummary;
using quenvale::PendingAction;
using quenvale::ServerLocation;

// The loaded conversation members are patched before the list rows, because the flag a
// conversation row shows is worked out from its patched members. The result maps the id of a list
// row, not of a thread, to the colour its conversation now shows; applyFlagChange keeps these as
// pending conversation flags. It is empty when the model is gone.
std::map<std::int64_t, std::optional<FlagColor>> ModelListSink::showFlags(const std::set<std::int64_t>& ids,
                                                                          std::optional<FlagColor> color) {
  std::map<std::int64_t, std::optional<FlagColor>> conversations;
  auto model = model_.lock();
  if (!model) return conversations;
  auto apply = [&](MessageSummary& row) {
    if (!ids.contains(row.id)) return;
    // Clearing a flag only turns isFlagged off. The old colour number stays in flagColor and
    // counts for nothing until isFlagged is set again.
    row.isFlagged = color.has_value();
    if (color) row.flagColor = quenvale::rawValue(*color);
  };
  // The colour each conversation with a changed member now shows.
  std::map<std::int64_t, std::optional<FlagColor>> shownByThread;
  for (const auto& [thread, members] : model->threadRows.peek()) {
    auto patched = members;
    for (auto& member : patched) apply(member);
    // An unchanged conversation gets no entry in shownByThread, so a row standing for it can
    // change only through its own id below.
    if (patched == members) continue;
    // A conversation shows a flag when one member has one, in the highest colour of the order.
    std::optional<FlagColor> shown;
    // Members with the raw values 1, no flag and 3 give 3. When no member has a flag, shown stays
    // empty and the conversation shows none.
    for (const auto& member : patched)
      if (auto own = member.flag(); own && (!shown || quenvale::rawValue(*own) > quenvale::rawValue(*shown)))
        shown = own;
    const std::int64_t key = thread;
    model->threadRows.modify([&](auto& all) { all[key] = patched; });
    shownByThread[key] = shown;
  }
  // A row's flag after the change: its own when its id is named, then its conversation's.
  const IdLookup named(ids);
  // One function serves both the test and the write below, so the two cannot disagree. The
  // conversation's flag wins over the row's own: if the named row is cleared while another member
  // keeps a colour, the row still shows that colour. It also fills the returned map as it goes.
  auto flagOf = [&](const MessageSummary& row) {
    std::pair<bool, std::int64_t> flag{row.isFlagged, row.flagColor};
    if (named.contains(row.id)) {
      flag.first = color.has_value();
      if (color) flag.second = quenvale::rawValue(*color);
    }
    if (row.threadCount > 1) {
      if (auto conversation = shownByThread.find(row.threadId); conversation != shownByThread.end()) {
        conversations[row.id] = conversation->second;
        flag.first = conversation->second.has_value();
        if (conversation->second) flag.second = quenvale::rawValue(*conversation->second);
      }
    }
    return flag;
  };
  model->changeListRows(
      [&](const MessageSummary& row) {
        // Calling flagOf here records a conversation's colour even when the row already looks
        // right, so that row also gets a pending entry.
        return flagOf(row) != std::pair{row.isFlagged, row.flagColor};
      },
      [&](MessageSummary& row) { std::tie(row.isFlagged, row.flagColor) = flagOf(row); });
  return conversations;
}

// Red stands in both for a model that is gone and for a stored number that matches no colour, so
// callers need no empty case.
FlagColor MessageOps::lastFlagColor() const {
  auto model = model_.lock();
  if (!model) return FlagColor::red;
  return quenvale::flagColorFromRawValue(model->settings().integer("lastFlagColor")).value_or(FlagColor::red);
}

void MessageOps::rememberFlagColor(FlagColor color) {
  auto model = model_.lock();
  // Written only when it differs from the stored number (nothing stored reads as red, the first).
  if (model && model->settings().integer("lastFlagColor") != quenvale::rawValue(color))
    model->settings().set("lastFlagColor", quenvale::rawValue(color));
}

// Works on every location of one message, and an empty color clears the flag. Unlike the
// selection's path it writes the store first and makes no pending entry; the list follows through
// the refresh after the write.
asio::awaitable<void> MessageOps::setFlagColor(std::optional<FlagColor> color, std::int64_t messageId) {
  // Keeps this object alive while the coroutine is suspended in offMain, since list_ and other
  // members are used afterwards.
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  auto db = model->db();
  struct Outcome {
    bool found = false;
    std::vector<ServerLocation> places;
    std::optional<std::string> failure;
    std::optional<std::string> queueFailure;
  };
  const bool screenshot = model->environment().screenshotMode;
  // The server change is queued by the store's step, away from the main thread.
  std::function<Outcome()> write = [db, messageId, color, screenshot] {
    Outcome outcome;
    std::vector<std::int64_t> ids;
    try {
      ids = db->locationIds(messageId);
    } catch (const std::exception&) {
      // A failed lookup ends like a message without locations: found stays false, and the caller
      // returns without showing an error or remembering the colour.
      return outcome;
    }
    if (ids.empty()) return outcome;
    outcome.found = true;
    // If the places cannot be read, the list stays empty and the local flag is still written.
    try {
      outcome.places = db->serverLocations(ids);
    } catch (const std::exception&) {
    }
    try {
      if (color)
        db->setFlagColor(*color, ids);
      else
        db->setFlagged(false, ids);
    } catch (const std::exception& error) {
      outcome.failure = std::string(error.what());
    }
    // This also runs after a failed local write. The two errors are kept apart, so one does not
    // hide the other.
    outcome.queueFailure = storeServerChange(
        *db, color ? PendingAction::flagColor(*color) : PendingAction::flagged(false), outcome.places, screenshot);
    return outcome;
  };
  auto outcome = co_await offMain(std::move(write));
  // A message that is no longer anywhere chooses no colour.
  if (!outcome.found) co_return;
  if (color) rememberFlagColor(*color);
  if (outcome.failure) model->errorMessage = *outcome.failure;
  list_->refreshCountsAndList();
  afterServerChange(outcome.places, outcome.queueFailure);
}

// Takes the first flagged location of the message. A colour number that matches no colour reads as
// red, so a flagged message is not reported as unflagged; a failed read counts as no flag.
asio::awaitable<std::optional<FlagColor>> MessageOps::flagColor(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model) co_return std::nullopt;
  auto db = model->db();
  std::function<std::optional<FlagColor>()> read = [db, messageId]() -> std::optional<FlagColor> {
    try {
      for (const auto& location : db->locations(messageId))
        if (location.isFlagged) return quenvale::flagColorFromRawValue(location.flagColor).value_or(FlagColor::red);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  co_return co_await offMain(std::move(read));
}

// A mixed selection is flagged, not cleared: with two of three rows flagged, the first call gives
// all three the last colour, and a call after that clears them. The empty case returns early
// because all_of is true for an empty range.
void MessageOps::toggleFlagOfSelection(std::optional<std::int64_t> clicked) {
  const auto rows = selectedSummaries(clicked);
  if (rows.empty()) return;
  if (std::all_of(rows.begin(), rows.end(), [](const MessageSummary& row) { return row.isFlagged; }))
    unflagSelection(clicked);
  else
    flagSelection(lastFlagColor(), clicked);
}

void MessageOps::flagSelection(FlagColor color, std::optional<std::int64_t> clicked) {
  const auto rows = selectedSummaries(clicked);
  if (rows.empty()) return;
  rememberFlagColor(color);
  FlagWrite write;
  write.color = color;
  // A conversation row flags the message it stands for, not the whole conversation.
  for (const auto& row : rows) write.ids.push_back(row.id);
  write.action = PendingAction::flagColor(color);
  applyFlagChange(std::move(write));
}

void MessageOps::unflagSelection(std::optional<std::int64_t> clicked) {
  auto model = model_.lock();
  if (!model) return;
  auto rows = selectedSummaries(clicked);
  // For a conversation row isFlagged can come from another member, so the row stays here even if
  // its own message has no flag.
  std::erase_if(rows, [](const MessageSummary& row) { return !row.isFlagged; });
  if (rows.empty()) return;
  const bool threaded = model->organizeByConversation.peek();
  FlagWrite write;
  // These ids are cleared on screen at once: the rows and, for conversations, the members already
  // loaded. Row 7 with loaded members 7, 8 and 9 gives 7, 8 and 9, the set dropping the second 7.
  // The store step finds its own, possibly wider, set.
  std::set<std::int64_t> shown;
  for (const auto& row : rows) {
    shown.insert(row.id);
    if (!threaded || row.threadCount <= 1) continue;
    const auto& threads = model->threadRows.peek();
    if (auto members = threads.find(row.threadId); members != threads.end())
      for (const auto& member : members->second) shown.insert(member.id);
  }
  write.ids.assign(shown.begin(), shown.end());
  write.action = PendingAction::flagged(false);
  // Clearing a conversation's flag clears every message of it in the listed scope.
  const bool searching = !quenvale::unicode::trimmedWhiteSpace(model->searchText.peek()).empty();
  // The scope is fixed now and captured by value, so choosing another mailbox while the write
  // waits in the queue does not change which messages are cleared.
  const auto selected = model->selectedScope.peek();
  const auto scope = searching || !selected ? quenvale::MailboxScope::everywhere() : *selected;
  auto db = model->db();
  // The ids passed in are ignored; the captured rows decide. Their own ids go in first, so they
  // are cleared even when the conversations cannot be read.
  write.expansion = [db, rows, threaded, scope](const std::vector<std::int64_t>&) {
    std::set<std::int64_t> targets;
    for (const auto& row : rows) targets.insert(row.id);
    if (auto conversations = readLocationIds(*db, rows, threaded, scope, true))
      targets.insert(conversations->begin(), conversations->end());
    return std::vector<std::int64_t>(targets.begin(), targets.end());
  };
  applyFlagChange(std::move(write));
}

void MessageOps::applyFlagChange(FlagWrite write) {
  auto model = model_.lock();
  if (!model) return;
  // The token tells writes to the same row apart. If write 4 colours row 7 and write 5 clears it
  // before 4 is stored, the entry for 7 carries token 5, and the end of write 4 leaves it alone.
  write.token = ++lastToken_;
  auto& pendingFlags = model->pendingFlags;
  auto& pendingConversationFlags = model->pendingConversationFlags;
  // An empty colour is stored as an entry too: it means that a clearing is pending, which differs
  // from having no entry.
  for (std::int64_t id : write.ids) pendingFlags[id] = {write.color, write.token};
  const auto started = std::chrono::steady_clock::now();
  const auto conversations = list_->showFlags(std::set<std::int64_t>(write.ids.begin(), write.ids.end()), write.color);
  for (const auto& [row, color] : conversations) {
    pendingConversationFlags[row] = {color, write.token};
    write.conversationRows.insert(row);
  }
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  PerfLog::shared().log("flag model updated: " + std::to_string(write.ids.size()) + " rows in " +
                        std::to_string(spent.count() / 1000) + " ms");
  flagWrites_.push_back(std::move(write));
  // A running loop takes the new write from the queue itself. A second loop would let two writes
  // overlap, and an earlier choice could reach the store last.
  if (flagWriting_) return;
  flagWriting_ = true;
  auto self = shared_from_this();
  model->spawn([self]() -> asio::awaitable<void> { co_await self->runFlagWrites(); });
}

// Takes the writes in the order they were made. The model is locked anew for each one, and if it
// is gone the loop stops and leaves the rest unwritten.
asio::awaitable<void> MessageOps::runFlagWrites() {
  auto self = shared_from_this();
  while (!flagWrites_.empty()) {
    auto model = model_.lock();
    if (!model) break;
    FlagWrite write = std::move(flagWrites_.front());
    flagWrites_.pop_front();
    struct Outcome {
      bool queued = false;
      std::optional<std::string> failure;
    };
    auto db = model->db();
    const bool screenshot = model->environment().screenshotMode;
    // The write is captured as a copy because its ids, colour and token are needed again after the
    // store step.
    std::function<Outcome()> store = [db, write, screenshot] {
      Outcome outcome;
      try {
        // The expansion may read the store, so it runs here and not when the user acts. If it
        // throws, nothing is written and the error is reported like that of a failed write.
        const auto targets = write.expansion ? write.expansion(write.ids) : write.ids;
        const auto places = db->serverLocations(targets);
        if (write.color)
          db->setFlagColor(*write.color, targets);
        else
          db->setFlagged(false, targets);
        // A throw from the local write skips this, so a flag that was not stored is not queued for
        // the server either. Without server places there is nothing to queue.
        if (!screenshot && !places.empty()) {
          db->enqueue(write.action, places);
          outcome.queued = true;
        }
      } catch (const std::exception& error) {
        outcome.failure = std::string(error.what());
      }
      return outcome;
    };
    auto outcome = co_await offMain(std::move(store));
    auto& pendingFlags = model->pendingFlags;
    auto& pendingConversationFlags = model->pendingConversationFlags;
    auto& ownFlagsCache = model->ownFlagsCache;
    if (outcome.failure) {
      model->errorMessage = *outcome.failure;
    } else {
      // heldFlagColor falls back to this cache once the pending entry is gone, so a cached colour
      // must be brought up to date before that entry is erased. Ids that are not cached are not
      // added.
      for (std::int64_t id : write.ids)
        if (auto cached = ownFlagsCache.find(id); cached != ownFlagsCache.end()) cached->second = write.color;
    }
    // Only this write's own entries go: a later write's choice stays shown.
    for (std::int64_t id : write.ids)
      if (auto entry = pendingFlags.find(id); entry != pendingFlags.end() && entry->second.write == write.token)
        pendingFlags.erase(entry);
    for (std::int64_t row : write.conversationRows)
      if (auto entry = pendingConversationFlags.find(row);
          entry != pendingConversationFlags.end() && entry->second.write == write.token)
        pendingConversationFlags.erase(entry);
    // The replay is spawned, not awaited, so the next flag write does not wait for the server.
    if (outcome.queued) model->spawn([model]() -> asio::awaitable<void> { co_await model->replayQueuedChanges(); });
    list_->refreshCountsAndList();
  }
  // Nothing suspends between the last check of the queue and this line, so no write can be added
  // in between and be left without a loop.
  flagWriting_ = false;
}

namespace {

// The flag a row's own location has in the store.
std::optional<FlagColor> storedFlagColor(const quenvale::AppDatabase& db, const MessageSummary& row) {
  // The message can have several locations with different flags, so the match is by the row's id.
  // A location that is not found and a failed read both give no flag.
  try {
    for (const auto& location : db.locations(row.messageId))
      if (location.id == row.id)
        return location.isFlagged ? quenvale::flagColorFromRawValue(location.flagColor).value_or(FlagColor::red)
                                  : std::optional<FlagColor>{};
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

// The outer optional says whether the colour is known without the store, the inner one whether
// there is a flag. A pending choice comes first. A conversation row's flag may belong to another
// member, so its own is looked up among the loaded members and then in the cache.
std::optional<std::optional<FlagColor>> MessageOps::heldFlagColor(const MessageSummary& row) {
  auto model = model_.lock();
  if (!model) return row.flag();
  if (auto pending = model->pendingFlags.find(row.id); pending != model->pendingFlags.end())
    return pending->second.color;
  if (row.threadCount < 2) return row.flag();
  const auto& ownFlagsCache = model->ownFlagsCache;
  const auto& threads = model->threadRows.peek();
  if (auto members = threads.find(row.threadId); members != threads.end())
    for (const auto& member : members->second)
      if (member.id == row.id) return member.flag();
  if (auto cached = ownFlagsCache.find(row.id); cached != ownFlagsCache.end()) return cached->second;
  return std::nullopt;
}

// Reads the store on the calling thread when nothing is held; readSelectionFlagColor does that
// part off the main thread.
std::optional<FlagColor> MessageOps::shownFlagColor(const MessageSummary& row) {
  if (auto held = heldFlagColor(row)) return *held;
  auto model = model_.lock();
  return model ? storedFlagColor(*model->db(), row) : std::nullopt;
}

// Gives a colour only when all rows agree: red and red give red, while red and no flag make two
// entries and give nothing. An empty selection and one without flags give nothing too.
std::optional<FlagColor> MessageOps::selectionFlagColor(std::optional<std::int64_t> clicked) {
  std::set<std::optional<FlagColor>> shown;
  for (const auto& row : selectedSummaries(clicked)) shown.insert(shownFlagColor(row));
  return shown.size() == 1 ? *shown.begin() : std::nullopt;
}

asio::awaitable<std::optional<FlagColor>> MessageOps::readSelectionFlagColor(std::optional<std::int64_t> clicked) {
  auto self = shared_from_this();
  std::set<std::optional<FlagColor>> shown;
  std::vector<MessageSummary> unheld;
  for (const auto& row : selectedSummaries(clicked)) {
    if (auto held = heldFlagColor(row))
      shown.insert(*held);
    else
      unheld.push_back(row);
  }
  if (auto model = model_.lock(); model && !unheld.empty()) {
    std::function<std::vector<std::optional<FlagColor>>()> read = [db = model->db(), unheld] {
      std::vector<std::optional<FlagColor>> colors;
      for (const auto& row : unheld) colors.push_back(storedFlagColor(*db, row));
      return colors;
    };
    // The read holds the database itself, so the model need not be kept alive by this coroutine
    // while it is suspended.
    model.reset();
    const auto colors = co_await offMain(std::move(read));
    shown.insert(colors.begin(), colors.end());
  }
  co_return shown.size() == 1 ? *shown.begin() : std::nullopt;
}

// With the model gone the rows stay as they are. The second argument is true for list rows and
// false for conversation members.
void MessageOps::overlayPendingFlags(std::vector<MessageSummary>& rows, bool members) const {
  if (auto model = model_.lock()) rows = model->applyPendingFlags(std::move(rows), !members);
}

}  // namespace kestovar
