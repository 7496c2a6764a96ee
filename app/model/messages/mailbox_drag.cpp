// Rows dragged from the message list onto a mailbox of the sidebar: the text the drag carries,
// whether the mailbox takes it, and the move.
#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/mailbox_ops_detail.hpp"
#include "app/model/messages/message_ops.hpp"
#include "core/offline/pending_action.hpp"

namespace kestovar {

using quenvale::ServerLocation;

namespace {

/// The accounts of the locations already on a server; locations the server does not know yet (a
/// move of theirs still queued) have none. A failed read counts as none.
std::set<std::int64_t> serverAccounts(const quenvale::AppDatabase& db, const std::vector<std::int64_t>& ids) {
  std::set<std::int64_t> accounts;
  try {
    for (const auto& place : db.serverLocations(ids)) accounts.insert(place.accountId);
  } catch (const std::exception&) {
  }
  return accounts;
}

bool onlyAccount(const std::set<std::int64_t>& accounts, std::int64_t accountId) {
  return accounts.empty() || (accounts.size() == 1 && *accounts.begin() == accountId);
}

}  // namespace

asio::awaitable<std::string> MailboxOps::dragPayload(std::int64_t clicked) {
  auto messages = services_.messages;
  if (!messages) co_return AppModel::locationsText({});
  co_return co_await dragPayload(messages->selectedKeys(clicked));
}

asio::awaitable<std::string> MailboxOps::dragPayload(std::vector<quenvale::MessageSummary> rows) {
  auto self = shared_from_this();
  auto messages = services_.messages;
  auto model = model_.lock();
  if (!messages || !model) co_return AppModel::locationsText({});
  auto ids = co_await messages->locationIds(std::move(rows));
  std::string payload = AppModel::locationsText(ids ? *ids : std::vector<std::int64_t>{});
  // The accounts are read now, away from the main thread, so that the sidebar's checks while the
  // drag hovers over its mailboxes cost a look-up each.
  std::function<std::set<std::int64_t>()> read = [db = model->db(), ids = ids.value_or(std::vector<std::int64_t>{})] {
    return serverAccounts(*db, ids);
  };
  auto accounts = co_await offMain(std::move(read));
  draggedAccounts_ = {payload, std::move(accounts)};
  co_return payload;
}

// Named at namespace level: the type lives in the frame of a coroutine defined in a header.
struct DropOutcome {
  bool allowed = true;
  std::vector<ServerLocation> places;
  std::int64_t moved = 0;
  std::optional<std::string> failure;
  std::optional<std::string> enqueueFailure;
};

bool MailboxOps::canDrop(const std::string& payload, std::int64_t mailboxId) {
  auto model = model_.lock();
  if (!model) return false;
  const auto ids = AppModel::draggedLocationIds({payload});
  if (ids.empty()) return false;
  const auto target = model->mailbox(mailboxId);
  if (!target) return false;
  if (draggedAccounts_ && draggedAccounts_->first == payload)
    return onlyAccount(draggedAccounts_->second, target->accountId);
  if (foreignAccounts_ && foreignAccounts_->first == payload)
    return onlyAccount(foreignAccounts_->second, target->accountId);
  // A drag this object did not make (another window's or program's): its accounts are read off
  // the main thread, once. Until they are known the mailbox takes it; the drop checks again.
  if (readingForeign_ != payload) {
    readingForeign_ = payload;
    std::function<std::set<std::int64_t>()> read = [db = model->db(), ids] { return serverAccounts(*db, ids); };
    std::weak_ptr<MailboxOps> weak = shared_from_this();
    spawn([weak, payload, read = std::move(read)]() mutable -> asio::awaitable<void> {
      auto self = weak.lock();
      if (!self) co_return;
      auto accounts = co_await self->offMain(std::move(read));
      if (self->readingForeign_ == payload) self->foreignAccounts_ = {payload, std::move(accounts)};
    });
  }
  return true;
}

asio::awaitable<bool> MailboxOps::dropLocations(std::vector<std::string> payloads, std::int64_t mailboxId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  const auto ids = AppModel::draggedLocationIds(payloads);
  if (ids.empty()) co_return false;
  const auto target = model->mailbox(mailboxId);
  if (!target) co_return false;
  // Texts without the prefix are not ours and take no part; every one of ours must be allowed.
  std::erase_if(payloads, [](const std::string& text) { return !text.starts_with(AppModel::locationsPrefix); });
  ++running_;
  // Every payload is checked, and the store written, away from the main thread: a drag of a
  // large selection reads and moves many locations.
  const bool queue = !model->environment().screenshotMode;
  std::function<DropOutcome()> work = [db = model->db(), payloads, ids, mailboxId, accountId = target->accountId,
                                       queue] {
    DropOutcome outcome;
    for (const auto& payload : payloads) {
      const auto own = AppModel::draggedLocationIds({payload});
      if (own.empty() || !onlyAccount(serverAccounts(*db, own), accountId)) {
        outcome.allowed = false;
        return outcome;
      }
    }
    try {
      outcome.places = db->serverLocations(ids);
    } catch (const std::exception&) {
    }
    try {
      outcome.moved = db->move(ids, mailboxId);
    } catch (const std::exception& error) {
      outcome.failure = std::string(error.what());
      return outcome;
    }
    // The server move is queued here too: its payload names every location, too much to encode
    // and store on the main thread for a large drag.
    if (outcome.moved > 0 && queue && !outcome.places.empty()) {
      try {
        db->enqueue(quenvale::PendingAction::moveToMailbox(mailboxId), outcome.places);
      } catch (const std::exception& error) {
        outcome.enqueueFailure = std::string(error.what());
      }
    }
    return outcome;
  };
  const DropOutcome outcome = co_await offMain(std::move(work));
  --running_;
  if (!outcome.allowed) co_return false;
  if (outcome.failure) {
    model->errorMessage = *outcome.failure;
    co_return false;
  }
  if (outcome.moved == 0) co_return false;
  model->refreshCountsAndList();
  if (outcome.enqueueFailure) model->errorMessage = *outcome.enqueueFailure;
  // Replayed in either case: changes queued earlier still go out.
  if (queue) model->spawn([model]() -> asio::awaitable<void> { co_await model->replayQueuedChanges(); });
  co_return true;
}

}  // namespace kestovar
