// Rows dragged from the message list onto a mailbox of the sidebar: the text the drag carries,
// whether the mailbox takes it, and the move.
#include "app/model/app_model.hpp"
#include "app/model/mailbox_ops.hpp"
#include "app/model/mailbox_ops_detail.hpp"
#include "app/model/message_ops.hpp"

namespace kestovar {

using quenvale::ServerLocation;

asio::awaitable<std::string> MailboxOps::dragPayload(std::int64_t clicked) {
  auto self = shared_from_this();
  auto messages = services_.messages;
  if (!messages) co_return AppModel::locationsText({});
  auto rows = messages->selectedSummaries(clicked);
  auto ids = co_await messages->locationIds(std::move(rows));
  co_return AppModel::locationsText(ids ? *ids : std::vector<std::int64_t>{});
}

namespace {

/// Whether every location already on a server lies in this account; locations the server does
/// not know yet (a move of theirs still queued) decide nothing. A failed read counts as none.
bool withinAccount(const quenvale::AppDatabase& db, const std::vector<std::int64_t>& ids, std::int64_t accountId) {
  std::vector<ServerLocation> places;
  try {
    places = db.serverLocations(ids);
  } catch (const std::exception&) {
  }
  return std::all_of(places.begin(), places.end(),
                     [&](const ServerLocation& place) { return place.accountId == accountId; });
}

}  // namespace

bool MailboxOps::canDrop(const std::string& payload, std::int64_t mailboxId) {
  auto model = model_.lock();
  if (!model) return false;
  const auto ids = AppModel::draggedLocationIds({payload});
  if (ids.empty()) return false;
  const auto target = model->mailbox(mailboxId);
  if (!target) return false;
  return withinAccount(*model->db(), ids, target->accountId);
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
  struct Outcome {
    bool allowed = true;
    std::vector<ServerLocation> places;
    std::int64_t moved = 0;
    std::optional<std::string> failure;
  };
  // Every payload is checked, and the store written, away from the main thread: a drag of a
  // large selection reads and moves many locations.
  std::function<Outcome()> work = [db = model->db(), payloads, ids, mailboxId, accountId = target->accountId] {
    Outcome outcome;
    for (const auto& payload : payloads) {
      const auto own = AppModel::draggedLocationIds({payload});
      if (own.empty() || !withinAccount(*db, own, accountId)) {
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
    }
    return outcome;
  };
  const Outcome outcome = co_await offMain(std::move(work));
  --running_;
  if (!outcome.allowed) co_return false;
  if (outcome.failure) {
    model->errorMessage = *outcome.failure;
    co_return false;
  }
  if (outcome.moved == 0) co_return false;
  model->refreshCountsAndList();
  if (services_.messages)
    services_.messages->queueServerChange(quenvale::PendingAction::moveToMailbox(mailboxId), outcome.places);
  co_return true;
}

}  // namespace kestovar
