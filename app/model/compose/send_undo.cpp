// Undo send: a sent message waits out its delay behind a countdown banner, then goes to the
// server; its outcome takes the banner's place. Several sends may wait at once; at quit every
// waiting send goes out before the application ends.
#include <chrono>
#include <exception>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "core/offline/send_error.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

/// The send task looks at its entry this often: Undo and Send take effect within it.
constexpr auto pollInterval = std::chrono::milliseconds(100);

Notice sendingNotice(std::optional<std::string> message, quenvale::Date since) {
  Notice notice = Notice::make(Notice::Kind::info, "Sending…", std::move(message), true);
  notice.countdown = Notice::Countdown{since, [](std::int64_t) { return std::string("Sending…"); }};
  return notice;
}

}  // namespace

std::shared_ptr<ComposeOps> ComposeOps::make(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> messages,
                                             std::shared_ptr<AttachmentOps> attachments,
                                             std::shared_ptr<DraftParts> parts) {
  std::shared_ptr<ComposeOps> ops(
      new ComposeOps(std::move(model), std::move(messages), std::move(attachments), std::move(parts)));
  // The registry's late freezes run only while the operations object does.
  std::weak_ptr<ComposeOps> weak = ops;
  ops->openDrafts.spawn = [weak](std::function<asio::awaitable<void>()> body) {
    auto held = weak.lock();
    auto model = held ? held->model_.lock() : nullptr;
    if (!model) return;
    model->spawn([weak, body]() -> asio::awaitable<void> {
      if (auto alive = weak.lock()) co_await body();
    });
  };
  return ops;
}

ComposeOps::ComposeOps(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> messages,
                       std::shared_ptr<AttachmentOps> attachments, std::shared_ptr<DraftParts> parts)
    : model_(model), messages_(std::move(messages)), attachments_(std::move(attachments)), parts_(std::move(parts)) {
  std::weak_ptr<AppModel> weak = model;
  deliver = [weak](quenvale::OutgoingMessage message,
                   MailServerService::SendProgress progress) -> asio::awaitable<void> {
    auto held = weak.lock();
    if (!held) throw std::runtime_error("The application is closing.");
    co_await held->performSend(std::move(message), std::move(progress));
  };
}

std::string ComposeOps::sendCountdownTitle(std::int64_t seconds) {
  if (seconds == 0) return quenvale::localized("Sending…");
  return quenvale::localizedCount("Sending in %lld second…", "Sending in %lld seconds…", seconds);
}

std::string ComposeOps::send(quenvale::OutgoingMessage message, std::int64_t delay, ComposeDraft draft) {
  auto model = model_.lock();
  if (!model) return {};
  const std::string key = quenvale::randomUUIDString();
  const quenvale::Date now = model->clock().now();
  const quenvale::Date due = now + std::chrono::seconds(delay);
  auto task = std::make_shared<MainTask<SendOutcome>>(*model->environment().main);
  std::optional<std::string> subject = message.subject;
  if (delay < 1) {
    Notice banner = sendingNotice(subject, now);
    pendingSends.emplace(key, PendingSend{task, std::move(message), std::move(draft), due, true, false, banner});
    model->notice = std::move(banner);
  } else {
    Notice banner = Notice::make(Notice::Kind::info, sendCountdownTitle(delay), subject, true);
    banner.countdown = Notice::Countdown{due, [](std::int64_t left) { return sendCountdownTitle(left); }};
    std::weak_ptr<ComposeOps> weak = weak_from_this();
    banner.actionTitle = "Undo";
    banner.action = [weak, key, draft] {
      if (auto ops = weak.lock()) ops->undoSend(key, draft);
    };
    banner.secondaryTitle = "Send";
    banner.secondaryAction = [weak, key] {
      if (auto ops = weak.lock()) ops->sendNow(key);
    };
    pendingSends.emplace(key, PendingSend{task, std::move(message), std::move(draft), due, false, false, banner});
    refreshSendNotice(std::nullopt);
  }
  // On disk until it is sent or undone: a crash or a kill in the delay loses nothing.
  keepSend(key, pendingSends.at(key), "waiting");
  // The task starts on a later turn of the main loop, after this call has returned.
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  std::function<asio::awaitable<void>()> body = [weak, key, task]() -> asio::awaitable<void> {
    const SendOutcome outcome = co_await runPendingSend(weak, key);
    task->finish(outcome);
  };
  model->spawn(std::move(body));
  return key;
}

asio::awaitable<ComposeOps::SendOutcome> ComposeOps::runPendingSend(std::weak_ptr<ComposeOps> weak, std::string key) {
  // 1. Wait, holding nothing between checks.
  std::shared_ptr<ComposeOps> self;
  for (;;) {
    self = weak.lock();
    auto model = self ? self->model_.lock() : nullptr;
    if (!model) co_return SendOutcome::undone;
    auto entry = self->pendingSends.find(key);
    if (entry == self->pendingSends.end()) co_return SendOutcome::undone;
    if (entry->second.hurry || model->clock().now() >= entry->second.due) break;
    // The clock that holds this task's wake-up must not be kept alive by it.
    Clock* clock = &model->clock();
    model.reset();
    self.reset();
    co_await clock->sleep(pollInterval);
  }
  // 2. Submit. The send is not left half-done once it began: the operations object stays for its
  // outcome, the state object only while it exists.
  auto& entry = self->pendingSends.at(key);
  entry.sending = true;
  // Connecting: until the content goes out the server cannot have it, and after a crash it is
  // sent again; from then on it is shown again, never sent again, said not delivered until its
  // end goes and possibly delivered after; once the server took it, its Sent copy is filed.
  self->keepSend(key, entry, "connecting");
  const quenvale::OutgoingMessage outgoing = entry.outgoing;
  const ComposeDraft draft = entry.draft;
  self->refreshSendNotice(key);
  MailServerService::SendProgress progress = self->recordProgress(key, entry);
  std::optional<std::string> failure;
  // The server may hold it without having said so: never said not to have been sent.
  bool mayHaveGone = false;
  try {
    co_await self->deliver(outgoing, std::move(progress));
  } catch (const quenvale::SendError& error) {
    failure = error.what();
    mayHaveGone = error.kind() == quenvale::SendError::Kind::deliveryUncertain;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  auto model = self->model_.lock();
  if (!failure) {
    self->pendingSends.erase(key);
    self->forgetSend(key);
    // The stored draft goes, and with it any copy a save whose answer was lost stored under the
    // draft's own Message-ID.
    const std::optional<std::int64_t> storedIn =
        draft.draftUID ? draft.draftAccountId : draft.accountId.value_or(outgoing.accountId);
    if (model && storedIn && (draft.draftUID || draft.draftMessageId)) {
      if (auto server = model->mailServer) {
        try {
          co_await server->deleteSentDraft(draft.draftUID, *storedIn, draft.draftMessageId);
        } catch (const std::exception&) {
          // The old copy stays in Drafts; the message went out.
        }
      }
      model->refreshDrafts(*storedIn);
    }
    self->showSendOutcome(Notice::make(Notice::Kind::success, "Message sent"));
    co_return SendOutcome::sent;
  }
  // Kept in Drafts under the draft's own Message-ID, so that the next save or send of it replaces
  // this copy even when the answer telling its UID is lost.
  ComposeDraft kept = draft;
  if (model && !kept.draftMessageId) kept.draftMessageId = newDraftMessageId(*model, outgoing.accountId);
  std::optional<AppModel::DraftLocation> saved;
  if (model) {
    quenvale::OutgoingMessage copy = outgoing;
    copy.messageId = kept.draftMessageId;
    try {
      saved = co_await model->saveDraft(std::move(copy), AppModel::DraftLocation{draft.draftUID, draft.draftAccountId});
    } catch (const std::exception&) {
      // Reported below with the submission's own failure.
    }
  }
  self->pendingSends.erase(key);
  self->forgetSend(key);
  model = self->model_.lock();
  if (saved) {
    kept.draftUID = saved->uid;
    kept.draftAccountId = saved->accountId;
    Notice banner = Notice::make(Notice::Kind::failure,
                                 mayHaveGone ? "The message may have been sent. It's in Drafts."
                                             : "The message could not be sent. It's in Drafts.",
                                 *failure, false);
    std::weak_ptr<AppModel> weakModel = self->model_;
    banner.actionTitle = "Open Message";
    banner.action = [weakModel, kept] {
      if (auto held = weakModel.lock()) held->reopenDraft(kept);
    };
    self->showSendOutcome(std::move(banner));
    co_return mayHaveGone ? SendOutcome::unconfirmedInDrafts : SendOutcome::savedToDrafts;
  }
  if (model) model->reopenDraft(draft);
  self->showSendOutcome(Notice::make(Notice::Kind::failure,
                                     mayHaveGone ? "The message may have been sent, and it could not be saved"
                                                 : "The message could not be sent or saved",
                                     *failure + "\nIt's open again, so you can try later or copy it."));
  co_return SendOutcome::notSaved;
}

void ComposeOps::undoSend(const std::string& key, const ComposeDraft& draft) {
  auto model = model_.lock();
  if (!model) return;
  auto entry = pendingSends.find(key);
  if (entry == pendingSends.end() || entry->second.sending) return;
  auto task = entry->second.task;
  // The key may be the entry's own: forget it before the entry goes.
  forgetSend(key);
  pendingSends.erase(entry);
  if (task) task->cancel();
  // Taken back to be changed: its window asks before it closes, and keeps a local copy, until it
  // is saved or sent (its text is nowhere else).
  ComposeDraft reopened = draft;
  reopened.startsUnsaved = true;
  model->reopenDraft(std::move(reopened));
  refreshSendNotice(std::nullopt);
}

void ComposeOps::sendNow(const std::string& key) {
  auto model = model_.lock();
  if (!model) return;
  auto entry = pendingSends.find(key);
  if (entry == pendingSends.end() || entry->second.sending) return;
  const Notice old = entry->second.notice;
  const quenvale::Date now = model->clock().now();
  entry->second.hurry = true;
  entry->second.due = now;
  entry->second.notice = sendingNotice(old.message, now);
  if (model->notice.peek() && model->notice.peek()->id == old.id) model->notice = entry->second.notice;
}

void ComposeOps::refreshSendNotice(const std::optional<std::string>& keeping) {
  auto model = model_.lock();
  if (!model) return;
  const PendingSend* first = nullptr;
  for (const auto& [key, entry] : pendingSends) {
    if (entry.sending) continue;
    if (!first || entry.due < first->due) first = &entry;
  }
  const auto& shown = model->notice.peek();
  if (first) {
    if (!shown || shown->id != first->notice.id) model->notice = first->notice;
    return;
  }
  if (!shown || !shown->countdown) return;
  if (keeping) {
    auto kept = pendingSends.find(*keeping);
    if (kept != pendingSends.end() && kept->second.notice.id == shown->id) return;
  }
  model->notice = std::nullopt;
}

void ComposeOps::replaceNotice(const Notice& shown, Notice with) {
  auto model = model_.lock();
  if (!model) return;
  // The stale banner is dropped, not queued: the first banner waiting is shown, and the new one
  // joins the end of the line.
  model->reshowingNotice = true;
  if (model->waitingNotices.empty()) {
    model->notice = std::move(with);
  } else {
    model->waitingNotices.push_back(std::move(with));
    Notice next = std::move(model->waitingNotices.front());
    model->waitingNotices.erase(model->waitingNotices.begin());
    model->notice = std::move(next);
  }
  model->reshowingNotice = false;
  (void)shown;
}

void ComposeOps::showSendOutcome(Notice outcome) {
  auto model = model_.lock();
  if (!model) return;
  const auto shown = model->notice.peek();
  if (shown && shown->countdown) {
    bool ownedByWaiting = false;
    for (const auto& [key, entry] : pendingSends) {
      if (!entry.sending && entry.notice.id == shown->id) ownedByWaiting = true;
    }
    if (ownedByWaiting) {
      // The notice queue keeps the running countdown and lines the outcome up behind it.
      model->notice = std::move(outcome);
    } else {
      replaceNotice(*shown, std::move(outcome));
    }
  } else {
    model->notice = std::move(outcome);
  }
  refreshSendNotice(std::nullopt);
}

asio::awaitable<bool> ComposeOps::flushPendingSends() {
  auto self = shared_from_this();
  for (auto& [key, entry] : pendingSends) entry.hurry = true;
  std::vector<std::pair<std::string, std::shared_ptr<MainTask<SendOutcome>>>> tasks;
  for (const auto& [key, entry] : pendingSends) tasks.emplace_back(key, entry.task);
  bool allGone = true;
  for (auto& [key, task] : tasks) {
    const SendOutcome outcome = co_await task->result();
    if (outcome != SendOutcome::notSaved) continue;
    allGone = false;
    auto left = self->pendingSends.find(key);
    if (left != self->pendingSends.end()) {
      ComposeDraft draft = left->second.draft;
      self->pendingSends.erase(left);
      if (auto model = self->model_.lock()) model->reopenDraft(std::move(draft));
    }
  }
  co_return allGone;
}

}  // namespace kestovar
