// A compose window's state: made with its draft, its snapshot of what decides a change, the
// content it opened with, and its local copy written soon after each change.
#include "app/model/compose/compose_session.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "mailproto/mime/message_id.hpp"

namespace kestovar {

namespace {

// Keeps what one compose window has written and decides when its local copy is written or removed.
// Reports of the page enter through pageReported: the first fixes the opening content, and a later
// change goes to contentChanged, which updates `editor` and restarts the timer. When the timer
// fires, writeLocalCopy hands over currentDraft, or removes the copy once the message is sent or
// given up. The model is held weakly, so whatever needs it locks it first and does without when it
// is gone.
std::string problemText(OutgoingProblem::Kind kind) {
  switch (kind) {
    case OutgoingProblem::Kind::noAccount:
      return quenvale::localized("Choose the account to save the draft in.");
    case OutgoingProblem::Kind::missingImages:
      return quenvale::localized(
          "Some images in this message couldn’t be loaded. Try again when you’re online, or remove them.");
    case OutgoingProblem::Kind::stillAttaching:
      return quenvale::localized("Attachments are still being added. Wait a moment, then try again.");
  }
  return {};
}

}  // namespace

OutgoingProblem::OutgoingProblem(Kind kind) : std::runtime_error(problemText(kind)), kind_(kind) {}

std::shared_ptr<ComposeSession> ComposeSession::make(std::shared_ptr<AppModel> model, std::shared_ptr<ComposeOps> ops,
                                                     ComposeDraft draft) {
  return std::shared_ptr<ComposeSession>(new ComposeSession(std::move(model), std::move(ops), std::move(draft)));
}

ComposeSession::ComposeSession(std::shared_ptr<AppModel> model, std::shared_ptr<ComposeOps> ops, ComposeDraft draft)
    : draft(std::move(draft)), quitToken(quenvale::randomUUIDString()), model_(model), ops_(std::move(ops)) {
  // The local copy is written and removed under this id, so it must be set before the first write.
  // A draft that brings an id keeps it and goes on with the same copy. The parameter of the same
  // name has been moved from by now, hence `this->`.
  if (this->draft.id.empty()) this->draft.id = quenvale::randomUUIDString();
  draftUID = this->draft.draftUID;
  draftAccountId = this->draft.draftAccountId ? this->draft.draftAccountId : this->draft.accountId;
}

ComposeSession::~ComposeSession() {
  // 0 means that no timer is set. A copy still waiting for its timer is dropped here, not written.
  if (localCopyTimer_) {
    if (auto model = model_.lock()) model->clock().cancel(localCopyTimer_);
  }
}

ComposeSession::Snapshot ComposeSession::snapshot() const {
  Snapshot s;
  s.html = editor.html;
  s.text = editor.text;
  // The order must match noteOpeningFields: vectors compare by position, so a swapped pair would
  // look like a change.
  s.fields = {draft.to, draft.cc, draft.bcc, draft.subject};
  s.attachments = draft.attachments;
  s.accountId = draft.accountId;
  if (auto model = model_.lock()) s.plainText = AppModel::composeFormatIsPlain(model->settings());
  return s;
}

void ComposeSession::appear() {
  if (!ops_) return;
  // Needs a shared_ptr that already owns the session, so this cannot move into the constructor;
  // `make` provides the owner.
  auto self = shared_from_this();
  ops_->openDrafts.registerWindow(self);
  ops_->openDrafts.noteDraftLocation(self);
  filesChanged();
}

std::vector<std::string> ComposeSession::fileURLs() const {
  std::vector<std::string> files = draft.attachments;
  for (const auto& file : draft.inlineFiles) files.push_back(file.path);
  return files;
}

void ComposeSession::filesChanged() {
  // A window that went away uses no files any more, even while its last save still fetches some.
  if (ops_ && !gone_) ops_->registerComposeAttachments(fileURLs(), quitToken);
  scheduleLocalCopy();
}

void ComposeSession::noteOpeningFields() {
  openingFields = std::vector<std::string>{draft.to, draft.cc, draft.bcc, draft.subject};
  openingAccount = draft.accountId;
}

void ComposeSession::noteOpening(const Content& first, bool withText) {
  // An empty openingText beside a set openingHTML marks an opening that still lacks its text,
  // which pageReported looks for.
  openingText = withText ? std::optional<std::string>(first.text) : std::nullopt;
  openingHTML = first.html;
  editor.html = first.html;
  editor.text = first.text;
  // A draft that was never stored (a kept copy reopened, say) is kept from the start.
  if (draft.startsUnsaved.value_or(false)) scheduleLocalCopy();
}

void ComposeSession::pageReported(const Content& content, bool withText) {
  if (!openingHTML) return noteOpening(content, withText);
  // If the page opens with "<p>Hi</p>" and no text, a second report of the same HTML with "Hi"
  // only fills in the text and starts no timer. Were it taken as a change, an untouched window
  // would schedule a copy.
  if (withText && !openingText && content.html == *openingHTML) {
    openingText = content.text;
    editor.text = content.text;
    return;
  }
  contentChanged(content);
}

void ComposeSession::contentChanged(const Content& content) {
  editor.html = content.html;
  editor.text = content.text;
  scheduleLocalCopy();
}

void ComposeSession::scheduleLocalCopy() {
  auto model = model_.lock();
  if (!model || !ops_) return;
  // Written once the typing pauses, and however steadily it goes on, soon after the first change
  // the copy lacks: a kill in the middle of a paragraph loses at most the last moment of it.
  Clock& clock = model->clock();
  const auto now = clock.monotonicNow();
  if (!localCopyPendingSince_) localCopyPendingSince_ = now;
  // The earlier limit wins. With a delay of 1 s and a longest wait of 5 s, say, a first change at
  // 0 s and another at 4.5 s give min(5.5, 5), so the copy is due at 5 s.
  const auto due = std::min(now + ComposeOps::localCopyDelay, *localCopyPendingSince_ + ComposeOps::localCopyMaxWait);
  if (localCopyTimer_) clock.cancel(localCopyTimer_);
  std::weak_ptr<ComposeSession> weak = weak_from_this();
  // The difference is negative when the longest wait has already run out, hence the floor of zero.
  // The callback clears the timer and the pending time before it writes, so that the next change
  // starts a fresh wait.
  localCopyTimer_ = clock.schedule(std::max(due - now, Clock::Duration::zero()), [weak] {
    if (auto session = weak.lock()) {
      session->localCopyTimer_ = 0;
      session->localCopyPendingSince_.reset();
      session->writeLocalCopy();
    }
  });
}

asio::awaitable<void> ComposeSession::sendOnOpen(std::function<bool()> loaded, std::function<void()> send) {
  if (!draft.sendsOnOpen.value_or(false)) co_return;
  // Cleared before the first wait, so a second call made meanwhile returns at once and cannot send
  // again.
  draft.sendsOnOpen.reset();
  std::weak_ptr<ComposeSession> weak = weak_from_this();
  for (int check = 0; check < sendOnOpenChecks && !(loaded && loaded()); ++check) {
    auto model = model_.lock();
    if (!model) co_return;
    Clock* clock = &model->clock();
    model.reset();
    co_await clock->sleep(std::chrono::milliseconds(100));
    // The session may be destroyed during the sleep. The weak pointer lives in the coroutine's own
    // frame, so it can be asked before any member is touched again.
    if (!weak.lock()) co_return;
  }
  // Loaded or not: the send reads the page with its own retries and says what stops it.
  if (send) send();
}

ComposeDraft ComposeSession::currentDraft() const {
  ComposeDraft kept = draft;
  // Before the page has reported or been read, `editor` holds empty strings, and copying them
  // would wipe the body the draft came with.
  if (bodyKnown()) {
    kept.body = editor.text;
    if (!editor.html.empty()) kept.restoredHTML = editor.html;
  }
  kept.draftUID = draftUID;
  // Without a stored draft the account is left out too, so a copy never names an account with no
  // draft in it.
  kept.draftAccountId = draftUID ? draftAccountId : std::nullopt;
  kept.sendsOnOpen.reset();
  kept.attachesOriginals.reset();
  return kept;
}

std::string newDraftMessageId(const AppModel& model, std::optional<std::int64_t> accountId) {
  std::string domain = "localhost";
  for (const auto& account : model.accounts.peek()) {
    // Without an account, or with one not in the list, the domain stays "localhost". So it does
    // for an address that ends in "@", where nothing follows to use as a domain.
    if (!accountId || account.id != *accountId) continue;
    if (const auto at = account.email.rfind('@'); at != std::string::npos && at + 1 < account.email.size())
      domain = account.email.substr(at + 1);
  }
  return tarnwick::MessageID::generate(domain).description();
}

std::string ComposeSession::draftMessageIdForSave() {
  // An id once made is kept for later saves, even if the draft's account changes in between.
  if (draft.draftMessageId) return *draft.draftMessageId;
  auto model = model_.lock();
  draft.draftMessageId =
      model ? newDraftMessageId(*model, draft.accountId) : tarnwick::MessageID::generate("localhost").description();
  writeLocalCopy();
  return *draft.draftMessageId;
}

void ComposeSession::writeLocalCopy() {
  // keepsDraft has three states: while it is unset the comparison with false fails, and an
  // undecided window goes on to be written. A window that is merely unchanged writes nothing and
  // leaves an earlier copy where it is.
  if (!ops_ || sent || keepsDraft == false || !contentIsDirty()) {
    if (ops_ && (sent || keepsDraft == false)) ops_->removeLocalCopy(draft.id);
    return;
  }
  ops_->writeLocalCopy(draft.id, currentDraft());
}

}  // namespace kestovar
