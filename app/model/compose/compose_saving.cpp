// Draft saving: the rule that says whether a window has something to save, the close guard and
// the close dialog, the background save of a window that went away changed, and the window's
// share of the quit. A save that fails is reported and the text stays (in the window, or in its
// local copy when the window is gone); every wait has an end.
#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_session.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

constexpr auto savePoll = std::chrono::milliseconds(100);
constexpr auto closeDelay = std::chrono::milliseconds(300);

std::string failureText(const std::exception& error) { return error.what(); }

}  // namespace

// Decides until a first save sets lastSaved. Text and HTML count only if an opening value was
// recorded, but missing opening fields are themselves a difference, so a window without them errs
// towards being saved.
bool ComposeSession::differsFromOpening() const {
  if (openingText && editor.text != *openingText) return true;
  if (openingHTML && editor.html != *openingHTML) return true;
  if (!openingFields || *openingFields != std::vector<std::string>{draft.to, draft.cc, draft.bcc, draft.subject})
    return true;
  if (draft.accountId != openingAccount) return true;
  if (draft.attachments != openingAttachments) return true;
  return draft.startsUnsaved.value_or(false);
}

// keepsDraft has three states: unset means undecided, and only an explicit false makes the window
// clean. Once lastSaved exists it replaces the opening values as the yardstick, so going back to
// the opening text after a save counts as a change.
bool ComposeSession::contentIsDirty() const {
  if (sent || keepsDraft == false) return false;
  if (lastSaved) return snapshot() != *lastSaved;
  return differsFromOpening();
}

bool ComposeSession::isDirty() const { return editing || attaching > 0 || contentIsDirty(); }

// The order matters: running work refuses the close outright, a decision already made lets it
// through, and only undecided changes raise the question. The window stays open while that
// question stands.
bool ComposeSession::shouldClose() {
  if (isSending || attaching > 0) return false;
  if (sent || keepsDraft.has_value()) return true;
  if (!contentIsDirty()) return true;
  if (hooks.askToSave) hooks.askToSave();
  return false;
}

// isSending is set before the coroutine is spawned, so a second press returns at once. The task in
// activeSave lets saveNow and saveForQuit wait for this result instead of saving as well; it is
// finished with false if the session is gone by then.
void ComposeSession::pressSave() {
  auto model = model_.lock();
  if (isSending || !model) return;
  isSending = true;
  auto task = std::make_shared<MainTask<bool>>(*model->environment().main);
  activeSave = task;
  std::weak_ptr<ComposeSession> weak = weak_from_this();
  model->spawn([weak, task]() -> asio::awaitable<void> {
    bool saved = false;
    if (auto session = weak.lock()) saved = co_await session->saveAndClose();
    task->finish(saved);
  });
}

// One try plus the retries: 10 means up to 11 reads with a tenth of a second between them. A
// successful read is written to the editor fields, which the dirty check compares. The last
// reported content is the fallback; without it the caller gets nothing.
asio::awaitable<std::optional<ComposeSession::Content>> ComposeSession::readWithRetries(int retries) {
  auto self = shared_from_this();
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (attempt > 0) {
      auto model = self->model_.lock();
      if (!model) break;
      Clock* clock = &model->clock();
      model.reset();
      co_await clock->sleep(savePoll);
    }
    if (!self->editor.readContent) break;
    if (auto content = co_await self->boundedRead()) {
      self->editor.html = content->html;
      self->editor.text = content->text;
      self->editor.hasRead = true;
      co_return content;
    }
  }
  if (self->editor.lastReportedContent) co_return self->editor.lastReportedContent();
  co_return std::nullopt;
}

// The page's read and a timer both finish one task, so a silent page costs the caller about
// pageWait and then yields nothing.
asio::awaitable<std::optional<ComposeSession::Content>> ComposeSession::boundedRead() {
  auto self = shared_from_this();
  auto model = self->model_.lock();
  if (!model) co_return std::nullopt;
  // A page that does not answer (its process hung) counts as unreadable.
  auto task = std::make_shared<MainTask<std::optional<Content>>>(*model->environment().main);
  std::weak_ptr<ComposeSession> weak = self;
  model->spawn([weak, task]() -> asio::awaitable<void> {
    std::optional<Content> content;
    if (auto held = weak.lock(); held && held->editor.readContent) content = co_await held->editor.readContent();
    task->finish(std::move(content));
  });
  const auto timer = model->clock().schedule(pageWait, [task] { task->finish(std::nullopt); });
  Clock* clock = &model->clock();
  std::weak_ptr<AppModel> weakModel = model;
  model.reset();
  auto content = co_await task->result();
  // The clock belongs to the model, so the bare pointer may be used only while the model can still
  // be locked.
  if (weakModel.lock()) clock->cancel(timer);
  co_return content;
}

// Expects pressSave to have set isSending and activeSave. An unreadable page, an OutgoingProblem
// or a failed store leaves the window open with saveError set.
asio::awaitable<bool> ComposeSession::saveAndClose() {
  auto self = shared_from_this();
  // The destructor clears both on every way out, exceptions included; isSending left set would
  // make shouldClose refuse for good. It is declared after self, so it runs while the session is
  // still held.
  struct Done {
    ComposeSession* s;
    ~Done() {
      s->isSending = false;
      s->activeSave.reset();
    }
  } done{self.get()};
  const auto content = co_await self->readWithRetries(10);
  if (!content) {
    self->saveError = quenvale::localized("This message couldn't be read. Wait a moment, then try again.");
    co_return false;
  }
  std::optional<quenvale::OutgoingMessage> message;
  try {
    message = co_await self->outgoingMessage(content->html, content->text, true, false);
  } catch (const OutgoingProblem& problem) {
    if (self->hooks.show) self->hooks.show();
    self->saveError = problem.what();
    co_return false;
  }
  if (self->hooks.hide) self->hooks.hide();
  if (!co_await self->storeDraft(std::move(*message))) {
    if (self->hooks.show) self->hooks.show();
    co_return false;
  }
  // False because the server now has the draft: contentIsDirty then answers no, and
  // handleDisappear does not save it again.
  self->closeWindow(false);
  co_return true;
}

asio::awaitable<bool> ComposeSession::storeDraft(quenvale::OutgoingMessage message) {
  auto self = shared_from_this();
  if (self->model_.expired() || !self->ops_) {
    self->saveError = quenvale::localized("The application is closing.");
    co_return false;
  }
  message.messageId = self->draftMessageIdForSave();
  try {
    const auto saved =
        co_await self->ops_->saveDraftWithin(std::move(message), {self->draftUID, self->draftAccountId}, serverWait);
    // The new place is recorded so that the next save names this copy as the previous one; a
    // failed save leaves the earlier place as it was.
    self->draftUID = saved.uid;
    self->draftAccountId = saved.accountId;
  } catch (const std::exception& error) {
    self->saveError = failureText(error);
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> ComposeSession::saveNow() {
  auto self = shared_from_this();
  // A save under way is joined, not doubled, and its result is this call's too. No suspension lies
  // between this check and the setting of activeSave below, so two calls on the main executor
  // cannot both get past it.
  if (auto running = self->activeSave) co_return co_await running->result();
  auto model = self->model_.lock();
  if (!model) co_return false;
  if (self->isSending || self->frozen) {
    self->saveError = quenvale::localized("This message is being sent.");
    co_return false;
  }
  if (self->editing) {
    self->saveError = quenvale::localized("Finish editing the image, then save again.");
    co_return false;
  }
  if (self->attaching > 0) {
    self->saveError = quenvale::localized("Attachments are still being added. Save again in a moment.");
    co_return false;
  }
  auto task = std::make_shared<MainTask<bool>>(*model->environment().main);
  self->activeSave = task;
  model.reset();
  struct Done {
    ComposeSession* s;
    std::shared_ptr<MainTask<bool>> task;
    bool saved = false;
    ~Done() {
      // Cleared before the task is finished, so a waiter that wakes does not find this save still
      // listed. The comparison spares a newer task.
      if (s->activeSave == task) s->activeSave.reset();
      task->finish(saved);
    }
  } done{self.get(), task};
  const auto content = co_await self->readWithRetries(10);
  if (!content) {
    self->saveError = quenvale::localized("This message couldn't be read. Wait a moment, then try again.");
    co_return false;
  }
  // Stored as it stood when read: typing that goes on meanwhile still counts as unsaved.
  const Snapshot s = self->snapshot();
  std::optional<quenvale::OutgoingMessage> message;
  try {
    message = co_await self->outgoingMessage(content->html, content->text, true, false);
  } catch (const OutgoingProblem& problem) {
    self->saveError = problem.what();
    co_return false;
  }
  if (!co_await self->storeDraft(std::move(*message))) co_return false;
  self->lastSaved = s;
  self->ops_->openDrafts.noteDraftLocation(self);
  // If "Hi" was stored while the user went on to "Hi there", the snapshots differ: lastSaved holds
  // "Hi", the window stays dirty, and the local copy remains.
  if (self->snapshot() == s) self->ops_->removeLocalCopy(self->draft.id);
  done.saved = true;
  co_return true;
}

// False marks the content as settled; true leaves handleDisappear to save what has changed. The
// hook runs after closeDelay through a weak pointer, so a session gone by then is skipped.
void ComposeSession::closeWindow(bool keepingDraft) {
  keepsDraft = keepingDraft;
  if (ops_) ops_->removeLocalCopy(draft.id);
  auto model = model_.lock();
  if (!model || !hooks.close) return;
  std::weak_ptr<ComposeSession> weak = weak_from_this();
  model->clock().schedule(closeDelay, [weak] {
    if (auto session = weak.lock(); session && session->hooks.close) session->hooks.close();
  });
}

void ComposeSession::handleDisappear() {
  gone_ = true;
  if (ops_) {
    ops_->openDrafts.remove(quitToken);
    ops_->releaseComposeAttachments(quitToken);
  }
  if (sent || keepsDraft == false || !contentIsDirty()) {
    if (ops_) ops_->removeLocalCopy(draft.id);
    return;
  }
  // The page may be gone: the content as last read or reported is what is saved, and the local
  // copy holds it until the save is done. A page that never gave its body (one that could not be
  // shown) leaves the draft's own body in place, never an empty one.
  writeLocalCopy();
  auto model = model_.lock();
  if (!model) return;
  auto self = shared_from_this();
  const Content content =
      bodyKnown() ? Content{editor.html, editor.text} : Content{draft.restoredHTML.value_or(""), draft.body};
  const bool read = editor.hasRead;
  // The strong pointer keeps the session alive until the save is over, as its window may no longer
  // do so.
  model->spawn([self, content, read]() -> asio::awaitable<void> { co_await self->saveAfterClose(content, read); });
}

// Tries first for a complete message that replaces the earlier copy, then for one with gaps saved
// beside it. The early returns leave the local copy in place; it is removed only after the server
// save. When read is false, the draft's own body serves as the plain text.
asio::awaitable<void> ComposeSession::saveAfterClose(Content content, bool read) {
  auto self = shared_from_this();
  auto report = [self](const std::string& why) {
    if (auto model = self->model_.lock()) {
      model->errorMessage = quenvale::localized("The draft could not be saved: ") + why + " " +
                            quenvale::localized("Its text is kept, and Pelwyn offers it again when it next starts.");
    }
  };
  std::optional<quenvale::OutgoingMessage> message;
  bool replaces = true;
  try {
    message = co_await self->outgoingMessage(content.html, content.text, read, false);
  } catch (const OutgoingProblem& problem) {
    if (problem.kind() != OutgoingProblem::Kind::missingImages) {
      // Without an account (or with attachments never finished) the draft stays on this
      // computer: its local copy is kept and offered at the next start.
      report(problem.what());
      co_return;
    }
  }
  if (!message) {
    // Images that could not be loaded now: saved without them beside the earlier copy, which
    // still holds them (replacing it would lose them for good).
    replaces = false;
    try {
      message = co_await self->outgoingMessage(content.html, content.text, read, true);
    } catch (const OutgoingProblem& problem) {
      report(problem.what());
      co_return;
    }
  }
  if (!self->ops_) co_return;
  // A copy saved beside the earlier one takes a Message-ID of its own: under the window's, it
  // would replace that copy.
  if (replaces) message->messageId = self->draftMessageIdForSave();
  try {
    // An empty location names no earlier copy, so the one that still has the images is not
    // replaced.
    const ComposeOps::DraftLocation previous =
        replaces ? ComposeOps::DraftLocation{self->draftUID, self->draftAccountId} : ComposeOps::DraftLocation{};
    co_await self->ops_->saveDraftWithin(std::move(*message), previous, serverWait);
  } catch (const std::exception& error) {
    report(failureText(error));
    co_return;
  }
  self->ops_->removeLocalCopy(self->draft.id);
}

asio::awaitable<DraftSaveResult> ComposeSession::saveForQuit(int attempt) {
  auto self = shared_from_this();
  if (auto running = self->activeSave)
    co_return (co_await running->result()) ? DraftSaveResult::saved : DraftSaveResult::failed;
  {
    auto model = self->model_.lock();
    if (!model) co_return DraftSaveResult::failed;
    Clock* clock = &model->clock();
    const auto until = clock->monotonicNow() + busyWait;
    model.reset();
    while (self->isSending || self->attaching > 0) {
      if (clock->monotonicNow() >= until) {
        self->saveError =
            quenvale::localized("This message is still being sent or given attachments. Quit again in a moment.");
        co_return DraftSaveResult::failed;
      }
      co_await clock->sleep(savePoll);
      if (!self->model_.lock()) co_return DraftSaveResult::failed;
    }
  }
  if (self->editing) {
    self->saveError = quenvale::localized("Finish editing the image, then quit again.");
    co_return DraftSaveResult::failed;
  }
  // Read before the dirty check, because the read refreshes the fields that check compares. A
  // clean window is let go even if its page gave nothing; an unreadable page is a failure only
  // when there are changes to lose.
  const auto content = co_await self->readWithRetries(20);
  if (!self->contentIsDirty()) co_return DraftSaveResult::clean;
  if (!content) {
    self->saveError = quenvale::localized("This message couldn't be read to save it. Wait a moment, then quit again.");
    co_return DraftSaveResult::failed;
  }
  const Snapshot s = self->snapshot();
  std::optional<quenvale::OutgoingMessage> message;
  try {
    message = co_await self->outgoingMessage(content->html, content->text, true, false);
  } catch (const OutgoingProblem& problem) {
    self->saveError = problem.what();
    co_return DraftSaveResult::failed;
  }
  if (!self->ops_) co_return DraftSaveResult::failed;
  message->messageId = self->draftMessageIdForSave();
  try {
    const auto saved =
        co_await self->ops_->saveDraftWithin(std::move(*message), {self->draftUID, self->draftAccountId}, serverWait);
    self->draftUID = saved.uid;
    self->draftAccountId = saved.accountId;
  } catch (const std::exception& error) {
    self->saveError = failureText(error);
    co_return DraftSaveResult::failed;
  }
  self->lastSaved = s;
  self->ops_->openDrafts.noteDraftLocation(self);
  if (self->snapshot() == s) {
    self->ops_->removeLocalCopy(self->draft.id);
    co_return DraftSaveResult::saved;
  }
  // The content changed during the save, so it is saved again. Begun with attempt 1, this gives
  // runs 1, 2 and 3; if the third is overtaken too, the quit is told it failed. The place recorded
  // above lets each run replace the copy before it.
  if (attempt <= 2) co_return co_await self->saveForQuit(attempt + 1);
  co_return DraftSaveResult::failed;
}

asio::awaitable<void> ComposeSession::freeze(bool f) {
  auto self = shared_from_this();
  // Set before the wait, so saveNow refuses from this moment and not only once the page has
  // answered.
  self->frozen = f;
  if (self->editor.setEditable) co_await self->editor.setEditable(!f);
}

}  // namespace kestovar
