// The conversation the assistants work on, sending, saving drafts across a change of account,
// the drafts waiting to reopen and updates of the notice on screen.
#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

using quenvale::Message;

// Carries messages between the store, the mail server and the model's state. To read a
// conversation, the scope is taken from that state first and handed with the database to a step
// off the main thread, which needs nothing else of the model. Sends and draft saves hold access to
// the attached files while the server works, and refresh the model only after it succeeded. A
// change of account makes a draft save an upload followed by a deletion.
AppModel::ConversationScope AppModel::conversationScope() {
  ConversationScope scope;
  scope.byConversation = organizeByConversation.peek();
  if (scope.byConversation && !includeRelatedMessages()) {
    const auto selected = selectionSummaries();
    if (!selected.empty()) scope.onlyMailbox = selected.front().mailboxId;
  }
  return scope;
}

std::vector<Message> AppModel::contextMessages(const quenvale::AppDatabase& db, const Message& message,
                                               const ConversationScope& scope) {
  if (!scope.byConversation) return {message};
  // A message outside any thread is looked up under its own id; one with neither stands alone.
  const std::optional<std::int64_t> key = message.threadId ? message.threadId : message.id;
  if (!key) return {message};
  std::vector<Message> conversation;
  try {
    conversation = db.threadMessages(*key);
  } catch (const std::exception&) {
    return {message};
  }
  if (scope.onlyMailbox) {
    std::vector<std::int64_t> ids;
    for (const auto& m : conversation) {
      if (m.id) ids.push_back(*m.id);
    }
    try {
      const std::set<std::int64_t> kept = db.messageIds(*scope.onlyMailbox, ids);
      // If the thread holds 4, 7 and 9 and the mailbox only 4 and 9, then 7 goes. Messages without
      // an id go too, since they cannot be matched.
      std::erase_if(conversation, [&](const Message& m) { return !m.id || !kept.count(*m.id); });
    } catch (const std::exception&) {
      // The conversation stays whole.
    }
  }
  // With fewer than two left, the message passed in is returned instead, so the result is never
  // empty, even if the mailbox filter removed everything.
  if (conversation.size() >= 2) return conversation;
  return {message};
}

std::vector<Message> AppModel::contextMessages(const Message& message) {
  return contextMessages(*db_, message, conversationScope());
}

namespace {

struct ReadStoredMessage {
  std::shared_ptr<quenvale::AppDatabase> db;
  std::vector<std::int64_t> ids;
  AppModel::StoredParts parts;
  AppModel::ConversationScope scope;
  AppModel::StoredMessage operator()() const {
    AppModel::StoredMessage stored;
    // The ids are tried in order and the first message found wins. A read that throws counts as
    // not found, so the next id still gets its turn.
    for (std::int64_t id : ids) {
      try {
        stored.message = db->message(id);
      } catch (const std::exception&) {
        stored.message.reset();
      }
      if (stored.message) break;
    }
    if (!stored.message) return stored;
    if (parts.conversation) stored.conversation = AppModel::contextMessages(*db, *stored.message, scope);
    // Attachments that cannot be read leave their list empty; the message and its conversation are
    // still returned.
    if (parts.attachments && stored.message->id) {
      try {
        stored.attachments = db->attachments(*stored.message->id);
      } catch (const std::exception&) {
      }
    }
    return stored;
  }
};

}  // namespace

asio::awaitable<AppModel::StoredMessage> AppModel::readStoredMessage(std::vector<std::int64_t> ids, StoredParts parts) {
  auto self = shared_from_this();
  // Taken before the read leaves the main thread, because it depends on the selection and the
  // settings in the model.
  const ConversationScope scope = parts.conversation ? conversationScope() : ConversationScope{};
  std::function<StoredMessage()> read = ReadStoredMessage{db_, std::move(ids), parts, scope};  // named: see offMain
  co_return co_await offMain<StoredMessage>(std::move(read));
}

namespace {

// Access to the user's files for the length of one send or save, released on every way out.
struct FileAccess {
  std::function<void(const std::filesystem::path&)> stop;
  std::vector<std::filesystem::path> granted;
  FileAccess(const std::function<bool(const std::filesystem::path&)>& start,
             std::function<void(const std::filesystem::path&)> stopAccess,
             const std::vector<std::filesystem::path>& files)
      : stop(std::move(stopAccess)) {
    if (!start) return;
    for (const auto& file : files) {
      // Only files whose access was granted are remembered, so the destructor never stops access
      // that was not started.
      if (start(file)) granted.push_back(file);
    }
  }
  ~FileAccess() {
    if (!stop) return;
    for (const auto& file : granted) stop(file);
  }
  // A copy would stop access to the same files a second time.
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;
};

}  // namespace

asio::awaitable<void> AppModel::performSend(quenvale::OutgoingMessage message,
                                            MailServerService::SendProgress progress) {
  auto self = shared_from_this();
  // Must come before the message is moved into the send, while its attachments can still be
  // listed. It lives in the coroutine's frame, so access lasts across the wait and ends also when
  // the send throws.
  FileAccess access(startFileAccess, stopFileAccess, message.attachments);
  auto server = mailServer;
  if (!server) throw std::runtime_error("The sync engine is not running.");
  co_await server->sendReporting(std::move(message), std::move(progress));
  self->accountRefresh();
}

asio::awaitable<std::optional<std::int64_t>> AppModel::uploadDraft(quenvale::OutgoingMessage message,
                                                                   std::optional<std::int64_t> replacing) {
  auto self = shared_from_this();
  FileAccess access(startFileAccess, stopFileAccess, message.attachments);
  auto server = mailServer;
  if (!server) throw std::runtime_error("The sync engine is not running.");
  const std::int64_t accountId = message.accountId;
  auto uid = co_await server->saveDraft(std::move(message), replacing);
  // Reached only when the upload succeeded; a failure goes to the caller without a refresh.
  self->refreshDrafts(accountId);
  co_return uid;
}

void AppModel::refreshDrafts(std::int64_t accountId) {
  std::optional<quenvale::Account> account;
  for (const auto& a : accounts.peek()) {
    if (a.id == accountId) account = a;
  }
  std::optional<quenvale::Mailbox> drafts;
  for (const auto& m : mailboxes.peek()) {
    if (m.accountId == accountId && m.role == quenvale::MailboxRole::drafts) drafts = m;
  }
  if (!account || !drafts) return;
  auto self = shared_from_this();
  // The task outlives this call, so it takes copies of the account and mailbox, not references
  // into lists that may change. The store is reloaded even if there is no server or the sync
  // fails.
  spawn([self, account = *account, drafts = *drafts]() -> asio::awaitable<void> {
    if (auto server = self->mailServer) {
      try {
        co_await server->syncMailboxNow(drafts, account);
      } catch (const std::exception&) {
      }
    }
    co_await self->reloadStore();
  });
}

asio::awaitable<AppModel::DraftLocation> AppModel::saveDraft(quenvale::OutgoingMessage message,
                                                             DraftLocation previous) {
  auto self = shared_from_this();
  const std::int64_t accountId = message.accountId;
  std::optional<std::int64_t> replacing;
  // A uid is passed on only within its own account. With a draft at uid 12 in account 1 and a
  // message for account 2, nothing is replaced: the new draft is uploaded to 2 first, then 12 is
  // deleted from 1. If the upload throws, the old draft is still there.
  if (previous.accountId == accountId) replacing = previous.uid;
  auto uid = co_await uploadDraft(std::move(message), replacing);
  if (previous.accountId && previous.uid && *previous.accountId != accountId) {
    if (auto server = self->mailServer) {
      try {
        co_await server->deleteDraft(*previous.uid, *previous.accountId);
      } catch (const std::exception&) {
        // The old draft stays in the other account; the new one is saved.
      }
    }
    self->refreshDrafts(*previous.accountId);
  }
  co_return DraftLocation{uid, accountId};
}

void AppModel::reopenDraft(ComposeDraft draft) {
  // One draft is offered at a time; further ones queue behind it in the order they came.
  if (!draftToReopen.peek()) {
    draftToReopen = std::move(draft);
  } else {
    draftsToReopen.push_back(std::move(draft));
  }
}

void AppModel::updateNotice(Notice update) {
  const auto& shown = notice.peek();
  // An update whose notice is no longer on screen is shown as a new one, in place of whatever is
  // there.
  if (!shown || shown->id != update.id) {
    notice = std::move(update);
    return;
  }
  reshowingNotice = true;
  if (waitingNotices.empty()) {
    // Same id: the field compares equal and announces nothing, so the in-place change does.
    notice.modify([&](Opt<Notice>& current) { current = std::move(update); });
  } else {
    // The update goes to the back and the longest waiting notice is shown. With A on screen and B
    // and C waiting, an update of A shows B and leaves C, then A, in the queue.
    waitingNotices.push_back(std::move(update));
    Notice next = std::move(waitingNotices.front());
    waitingNotices.erase(waitingNotices.begin());
    notice = std::move(next);
  }
  reshowingNotice = false;
}

}  // namespace kestovar
