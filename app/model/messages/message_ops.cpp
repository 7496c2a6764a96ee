// The steps every message operation shares (rows, locations, the list change, the server queue),
// junk and not junk, and read state.
#include "app/model/messages/message_ops.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <string_view>

#include "app/model/app_model.hpp"
#include "app/model/id_lookup.hpp"
#include "app/model/off_main.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MessageSummary;
using quenvale::PendingAction;
using quenvale::ServerLocation;

// MARK: The list sink over the state object's fields

void ModelListSink::markSeen(const std::set<std::int64_t>& ids, bool seen) {
  auto model = model_.lock();
  if (!model || ids.empty()) return;
  // A collapsed conversation keeps the state its query gave: one read member does not make the
  // whole conversation read.
  const IdLookup named(ids);
  model->changeListRows(
      [&](const MessageSummary& row) {
        return row.isSeen != seen && !(seen && row.threadCount > 1) && named.contains(row.id);
      },
      [&](MessageSummary& row) { row.isSeen = seen; });
  for (const auto& [thread, members] : model->threadRows.peek()) {
    const bool memberChanges = std::any_of(members.begin(), members.end(), [&](const MessageSummary& member) {
      return ids.contains(member.id) && member.isSeen != seen;
    });
    if (!memberChanges) continue;
    auto patched = members;
    for (auto& member : patched)
      if (ids.contains(member.id)) member.isSeen = seen;
    const std::int64_t key = thread;
    model->threadRows.modify([&](auto& all) { all[key] = std::move(patched); });
  }
}

void ModelListSink::remove(const std::set<std::int64_t>& ids) {
  auto model = model_.lock();
  if (!model || ids.empty()) return;
  model->removeListRows(ids);
}

void ModelListSink::refreshCountsAndList() {
  if (auto model = model_.lock()) model->refreshCountsAndList();
}

void ModelListSink::reloadList(bool keepOrder) {
  // Rows an operation took away optimistically come back with the page read again.
  if (auto model = model_.lock()) model->reloadList(keepOrder);
}

void ModelListSink::selectRowAt(std::size_t position) {
  auto model = model_.lock();
  if (!model) return;
  const auto& rows = model->messages.peek();
  if (rows.empty()) return;
  model->selectedMessageId = rows[std::min(rows.size() - 1, position)].id;
}

// MARK: The operations object

std::shared_ptr<MessageOps> MessageOps::make(std::shared_ptr<AppModel> model, std::shared_ptr<ListChangeSink> list,
                                             std::shared_ptr<MessagePrompts> prompts) {
  return std::shared_ptr<MessageOps>(new MessageOps(std::move(model), std::move(list), std::move(prompts)));
}

MessageOps::MessageOps(std::shared_ptr<AppModel> model, std::shared_ptr<ListChangeSink> list,
                       std::shared_ptr<MessagePrompts> prompts)
    : model_(model), list_(std::move(list)), prompts_(std::move(prompts)) {
  if (!list_) list_ = std::make_shared<ModelListSink>(model);
}

template <class T>
asio::awaitable<T> MessageOps::offMain(std::function<T()> body) {
  auto model = model_.lock();
  asio::any_io_executor background = model ? model->environment().background : asio::any_io_executor();
  co_return co_await runOffMain<T>(background, std::move(body));
}

namespace {

/// A clicked row outside the selection alone; otherwise the whole selection, with or without the
/// rows' texts.
std::vector<MessageSummary> selectionRows(const std::shared_ptr<AppModel>& model, std::optional<std::int64_t> clicked,
                                          bool texts) {
  if (!model) return {};
  model->requireMainThread("selectedSummaries");
  if (clicked && !model->selectedMessageIds.peek().contains(*clicked)) {
    if (auto row = model->summary(*clicked)) return {*row};
    return {};
  }
  return texts ? model->selectionSummaries() : model->selectionKeys();
}

}  // namespace

std::vector<MessageSummary> MessageOps::selectedSummaries(std::optional<std::int64_t> clicked) {
  return selectionRows(model_.lock(), clicked, true);
}

std::vector<MessageSummary> MessageOps::selectedKeys(std::optional<std::int64_t> clicked) {
  return selectionRows(model_.lock(), clicked, false);
}

std::optional<std::vector<std::int64_t>> MessageOps::readLocationIds(const quenvale::AppDatabase& db,
                                                                     const std::vector<MessageSummary>& rows,
                                                                     bool threaded, const quenvale::MailboxScope& scope,
                                                                     bool searching) {
  auto isConversation = [&](const MessageSummary& row) { return threaded && row.threadCount > 1; };
  std::set<std::int64_t> threads;
  for (const auto& row : rows)
    if (isConversation(row)) threads.insert(row.threadId);

  // Every conversation of the selection in one statement: Select All on a large list costs one
  // read, not one per row.
  std::map<std::int64_t, std::vector<std::int64_t>> members;
  if (!threads.empty()) {
    std::string list = "[";
    for (std::int64_t id : threads) {
      if (list.size() > 1) list += ',';
      list += std::to_string(id);
    }
    list += ']';
    try {
      db.dbWriter().read([&](quenvale::Database& d) {
        auto where = quenvale::AppDatabase::scopeClause(d, scope);
        std::string sql =
            "SELECT COALESCE(m.threadId, m.id), l.id FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
            "WHERE (m.threadId IN (SELECT value FROM json_each(?))"
            " OR (m.threadId IS NULL AND m.id IN (SELECT value FROM json_each(?))))";
        quenvale::Arguments arguments{list, list};
        for (const auto& condition : where.conditions) sql += " AND (" + condition + ")";
        for (const auto& value : where.arguments.values()) arguments.appendValue(value);
        sql += " ORDER BY l.id";
        d.forEach(sql, arguments, [&](const quenvale::Row& row) { members[row.int64(0)].push_back(row.int64(1)); });
      });
    } catch (const std::exception&) {
      members.clear();  // a failed read counts as empty conversations: the rows decide below
    }
  }

  std::vector<std::int64_t> result;
  for (const auto& row : rows) {
    if (!isConversation(row)) {
      result.push_back(row.id);
      continue;
    }
    const auto found = members.find(row.threadId);
    const bool holdsRow =
        found != members.end() && std::find(found->second.begin(), found->second.end(), row.id) != found->second.end();
    if (holdsRow) {
      result.insert(result.end(), found->second.begin(), found->second.end());
    } else if (searching) {
      result.push_back(row.id);
    } else {
      return std::nullopt;  // the row left its conversation as listed: act on no guess
    }
  }
  return result;
}

asio::awaitable<std::optional<std::vector<std::int64_t>>> MessageOps::locationIds(std::vector<MessageSummary> rows) {
  auto model = model_.lock();
  if (!model) co_return std::nullopt;
  if (rows.empty()) co_return std::vector<std::int64_t>{};
  const bool searching = !quenvale::unicode::trimmedWhiteSpace(model->searchText.peek()).empty();
  const auto selected = model->selectedScope.peek();
  const auto scope = searching || !selected ? quenvale::MailboxScope::everywhere() : *selected;
  const bool threaded = model->organizeByConversation.peek();
  auto db = model->db();
  std::function<std::optional<std::vector<std::int64_t>>()> read = [db, rows = std::move(rows), threaded, scope,
                                                                    searching] {
    return readLocationIds(*db, rows, threaded, scope, searching);
  };
  auto ids = co_await offMain(std::move(read));
  if (!ids) list_->reloadList(true);
  co_return ids;
}

void MessageOps::queueServerChange(const PendingAction& action, const std::vector<ServerLocation>& places) {
  auto model = model_.lock();
  if (!model) return;
  afterServerChange(places, storeServerChange(*model->db(), action, places, model->environment().screenshotMode));
}

std::optional<std::string> MessageOps::storeServerChange(const quenvale::AppDatabase& db, const PendingAction& action,
                                                         const std::vector<ServerLocation>& places,
                                                         bool screenshotMode) {
  if (places.empty() || screenshotMode) return std::nullopt;
  try {
    db.enqueue(action, places);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

void MessageOps::afterServerChange(const std::vector<ServerLocation>& places,
                                   const std::optional<std::string>& failure) {
  auto model = model_.lock();
  if (!model || places.empty() || model->environment().screenshotMode) return;
  if (failure) model->errorMessage = *failure;
  // Replayed in either case: changes queued earlier still go out.
  model->spawn([model]() -> asio::awaitable<void> { co_await model->replayQueuedChanges(); });
}

std::optional<MailboxRole> MessageOps::roleOfMailbox(std::int64_t mailboxId) const {
  auto model = model_.lock();
  if (!model) return std::nullopt;
  for (const auto& mailbox : model->mailboxes.peek())
    if (mailbox.id == mailboxId) return mailbox.role;
  return std::nullopt;
}

MailboxRole MessageOps::discardRole() const {
  auto model = model_.lock();
  return model && AppModel::discardTo(model->settings()) ? MailboxRole::archive : MailboxRole::trash;
}

void MessageOps::selectNext(std::size_t position) {
  auto model = model_.lock();
  if (!model || model->messages.peek().empty() || !AppModel::selectNextAfterDiscard(model->settings())) return;
  list_->selectRowAt(position);
}

// MARK: Junk and not junk

asio::awaitable<bool> MessageOps::isInJunk(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model) co_return false;
  auto db = model->db();
  std::function<std::vector<quenvale::MessageLocation>()> read = [db, messageId] {
    try {
      return db->locations(messageId);
    } catch (const std::exception&) {
      return std::vector<quenvale::MessageLocation>{};
    }
  };
  const auto locations = co_await offMain(std::move(read));
  bool any = false;
  for (const auto& location : locations) {
    const auto role = roleOfMailbox(location.mailboxId);
    if (role == MailboxRole::all) continue;
    if (role != MailboxRole::junk) co_return false;
    any = true;
  }
  co_return any;
}

bool MessageOps::selectionIsInJunk(std::optional<std::int64_t> clicked) {
  const auto rows = selectedKeys(clicked);
  return !rows.empty() && roleOfMailbox(rows.front().mailboxId) == MailboxRole::junk;
}

std::optional<std::string> MessageOps::learnSenders(const quenvale::AppDatabase& db,
                                                    const std::vector<std::int64_t>& locationIds, bool isJunk) {
  try {
    const auto senders = db.senderAddressesForLocationIds(locationIds);
    db.learnSenders(senders, isJunk);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

void MessageOps::afterLearning() {
  auto model = model_.lock();
  if (!model) return;
  auto saved = filtersSaved;
  model->spawn([saved]() -> asio::awaitable<void> {
    if (saved) saved("learned");
    co_return;
  });
}

// MARK: Read state

bool MessageOps::selectionHasUnread(std::optional<std::int64_t> clicked) {
  const auto rows = selectedKeys(clicked);
  return std::any_of(rows.begin(), rows.end(), [](const MessageSummary& row) { return !row.isSeen; });
}

asio::awaitable<void> MessageOps::markMessageRead(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model || AppModel::markReadMode(model->settings()) == MarkReadMode::manually) co_return;
  co_await markReadById(messageId);
}

asio::awaitable<void> MessageOps::markReadById(std::int64_t messageId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  auto db = model->db();
  struct Outcome {
    std::vector<std::int64_t> ids;
    std::vector<ServerLocation> places;
    std::optional<std::string> failure;
    std::optional<std::string> queueFailure;
  };
  const bool screenshot = model->environment().screenshotMode;
  // The server change is queued by the store's step, away from the main thread.
  std::function<Outcome()> write = [db, messageId, screenshot] {
    Outcome outcome;
    try {
      outcome.ids = db->locationIds(messageId);
    } catch (const std::exception&) {
      return outcome;
    }
    if (outcome.ids.empty()) return outcome;
    try {
      outcome.places = db->serverLocations(outcome.ids);
    } catch (const std::exception&) {
    }
    try {
      db->setSeen(true, outcome.ids);
    } catch (const std::exception& error) {
      outcome.failure = std::string(error.what());
    }
    outcome.queueFailure = storeServerChange(*db, PendingAction::seen(true), outcome.places, screenshot);
    return outcome;
  };
  auto outcome = co_await offMain(std::move(write));
  if (outcome.ids.empty()) co_return;
  // A failed local write still asks the server: the next sync brings the flag back.
  if (outcome.failure) model->errorMessage = *outcome.failure;
  list_->markSeen(std::set<std::int64_t>(outcome.ids.begin(), outcome.ids.end()), true);
  list_->refreshCountsAndList();
  afterServerChange(outcome.places, outcome.queueFailure);
}

asio::awaitable<bool> MessageOps::isMessageRead(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model) co_return true;
  auto db = model->db();
  std::function<bool()> read = [db, messageId] {
    try {
      const auto locations = db->locations(messageId);
      return std::all_of(locations.begin(), locations.end(),
                         [](const quenvale::MessageLocation& location) { return location.isSeen; });
    } catch (const std::exception&) {
      return true;
    }
  };
  co_return co_await offMain(std::move(read));
}

asio::awaitable<bool> MessageOps::isImportant(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model) co_return false;
  std::function<bool()> read = [db = model->db(), messageId] {
    try {
      const auto classification = db->classification(messageId);
      return classification && classification->priority == quenvale::MailPriority::important;
    } catch (const std::exception&) {
      return false;
    }
  };
  co_return co_await offMain(std::move(read));
}

asio::awaitable<void> MessageOps::toggleSeenOfSelection(std::optional<std::int64_t> clicked) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  auto rows = selectedKeys(clicked);
  if (rows.empty()) co_return;
  ++running_;
  const bool seen = std::any_of(rows.begin(), rows.end(), [](const MessageSummary& row) { return !row.isSeen; });
  // The rows show the change before any store access; the conversations they cover follow.
  std::vector<std::int64_t> rowIds;
  rowIds.reserve(rows.size());
  for (const auto& row : rows) rowIds.push_back(row.id);
  auto shown = sortedIdSet(std::move(rowIds));
  list_->markSeen(shown, seen);
  releaseOffMain(model->environment().background, std::move(shown));
  auto ids = co_await locationIds(std::move(rows));
  if (ids) co_await setSeen(std::move(*ids), seen);
  --running_;
}

asio::awaitable<void> MessageOps::setSeen(std::vector<std::int64_t> ids, bool seen) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || ids.empty()) co_return;
  auto db = model->db();
  struct Outcome {
    std::vector<ServerLocation> places;
    std::optional<std::string> failure;
    std::optional<std::string> queueFailure;
    std::set<std::int64_t> shown;
  };
  const bool screenshot = model->environment().screenshotMode;
  // The server action is queued here too: a large selection's queue write never holds the main
  // thread, and the ids the list shows as changed are gathered here as well.
  std::function<Outcome()> write = [db, ids = std::move(ids), seen, screenshot] {
    Outcome outcome;
    try {
      outcome.places = db->serverLocations(ids);
    } catch (const std::exception&) {
      // Changed here only.
    }
    try {
      db->setSeen(seen, ids);
    } catch (const std::exception& error) {
      outcome.failure = std::string(error.what());
    }
    // A failed local write still asks the server: the next sync brings the state back.
    outcome.queueFailure = storeServerChange(*db, PendingAction::seen(seen), outcome.places, screenshot);
    outcome.shown = sortedIdSet(ids);
    return outcome;
  };
  auto outcome = co_await offMain(std::move(write));
  if (outcome.failure) model->errorMessage = *outcome.failure;
  list_->markSeen(outcome.shown, seen);
  list_->refreshCountsAndList();
  afterServerChange(outcome.places, outcome.queueFailure);
  releaseOffMain(model->environment().background, std::move(outcome));
}

}  // namespace kestovar
