// "Mark All Messages as Read" on a mailbox row: every unread location of the scope, marked in one
// pass away from the main thread, then in the list shown and on the servers.
#include "app/model/app_model.hpp"
#include "app/model/mailbox_ops.hpp"
#include "app/model/mailbox_ops_detail.hpp"
#include "app/model/message_ops.hpp"
#include "core/offline/pending_action.hpp"

namespace kestovar {

asio::awaitable<bool> MailboxOps::markAllRead(quenvale::MailboxScope scope) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  struct Outcome {
    std::vector<std::int64_t> ids;
    std::vector<quenvale::ServerLocation> places;
    std::optional<std::string> failure;
  };
  std::function<Outcome()> write = [db = model->db(), scope] {
    Outcome outcome;
    try {
      outcome.ids = db->unreadLocationIds(scope);
    } catch (const std::exception&) {
      return outcome;  // nothing read, nothing to say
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
    return outcome;
  };
  ++running_;
  const Outcome outcome = co_await offMain(std::move(write));
  --running_;
  model = model_.lock();
  if (!model || outcome.ids.empty()) co_return false;
  // A failed local write still asks the server: the next sync brings the flags back.
  if (outcome.failure) model->errorMessage = *outcome.failure;
  auto list = model->listSink();
  list->markSeen(std::set<std::int64_t>(outcome.ids.begin(), outcome.ids.end()), true);
  list->refreshCountsAndList();
  if (services_.messages) services_.messages->queueServerChange(quenvale::PendingAction::seen(true), outcome.places);
  co_return true;
}

}  // namespace kestovar
