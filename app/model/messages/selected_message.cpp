// What follows a loaded selection (the body, the attachment records, the read state), what
// follows every refresh (the shown conversation, the reminders whose message is gone).
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/off_main.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::MessageSummary;

// Gives callers one way to run a blocking read on the model's background executor. The body goes
// in by value and moves into the coroutine, so it must own all it captures, as the readers here do
// with `db` and an id.
template <class T>
asio::awaitable<T> MailActions::offMain(std::function<T()> body) {
  auto model = model_.lock();
  asio::any_io_executor background = model ? model->environment().background : asio::any_io_executor();
  co_return co_await runOffMain<T>(background, std::move(body));
}

// MARK: The loaded selection

void MailActions::selectionDidLoad(const MessageSummary& row) {
  // Starts up to three independent tasks for the row: body, attachment records, read mark. None
  // waits for another, so each checks for itself that its result still applies. A row already
  // seen, or a hidden preview pane, ends the work before the read mark but after the first two.
  auto model = model_.lock();
  if (!model) return;
  const auto& message = model->selectedMessage.peek();
  if (message && message->id && !message->isBodyLoaded) startDownload(*message->id, true);
  if (row.hasAttachments && message && message->id) {
    auto self = shared_from_this();
    const std::int64_t id = *message->id;
    spawn([self, id]() -> asio::awaitable<void> { co_await self->refreshSelectedAttachments(id); });
  }
  if (row.isSeen || !AppModel::showPreviewPane(model->settings())) return;
  auto self = shared_from_this();
  switch (AppModel::markReadMode(model->settings())) {
    case MarkReadMode::whenOpened:
      spawn([self, row]() -> asio::awaitable<void> {
        std::vector<MessageSummary> rows{row};
        co_await self->markRowsRead(std::move(rows));
      });
      break;
    case MarkReadMode::afterDelay: {
      // The selection is taken now, before the wait, so that markReadAfterDelay can compare it
      // with the one at the end.
      const auto selected = model->selectedMessageId.peek();
      spawn([self, row, selected]() -> asio::awaitable<void> { co_await self->markReadAfterDelay(row, selected); });
      break;
    }
    case MarkReadMode::manually:
      break;
  }
}

// `report` tells a download for the selection (true) from one for a message opened inside a
// conversation (false). With false, a failure stays silent and the list and counts are not read
// again.
void MailActions::startDownload(std::int64_t messageId, bool report) {
  if (loadingBodyId.peek() != messageId) loadingBodyId = messageId;
  auto self = shared_from_this();
  spawn([self, messageId, report]() -> asio::awaitable<void> { co_await self->downloadBody(messageId, report); });
}

void MailActions::showConversationMessage(const quenvale::Message& message) {
  auto model = model_.lock();
  if (!model || !message.id) return;
  // Showing the same message again would replace it and start another download and attachment
  // read.
  if (const auto& shown = model->selectedMessage.peek(); shown && shown->id == message.id) return;
  const std::int64_t id = *message.id;
  // Assigned before the tasks start: downloadBody takes its `before` copy from the shown message,
  // and both tasks drop their result when another message is shown.
  model->selectedMessage = message;
  // Another message's records never stand beside this one: none until its own are read.
  if (!model->selectedAttachments.peek().empty()) model->selectedAttachments = {};
  if (!message.isBodyLoaded) startDownload(id, false);
  auto self = shared_from_this();
  const bool ensure = message.hasAttachments;
  spawn([self, id, ensure]() -> asio::awaitable<void> { co_await self->refreshSelectedAttachments(id, ensure); });
}

// Works in three stages: fetch the body into the store, read the message back from the store, then
// publish it. The model is locked anew after each wait, since it may be gone by then, and the
// shown message is compared by id each time because the user can move on meanwhile.
asio::awaitable<void> MailActions::downloadBody(std::int64_t messageId, bool report) {
  auto self = shared_from_this();
  // The stored message as shown before the download: the list and counts are read again only
  // when the download changed it.
  std::optional<quenvale::Message> before;
  if (auto model = model_.lock())
    if (const auto& shown = model->selectedMessage.peek(); shown && shown->id == messageId) before = shown;
  std::optional<std::string> failure;
  if (content_) {
    try {
      co_await content_->loadBody(messageId);
    } catch (const std::exception& error) {
      failure = std::string(error.what());
    }
  } else {
    failure = quenvale::localized("Pelwyn is still starting.");
  }
  auto model = model_.lock();
  if (!model) co_return;
  if (failure && report) model->errorMessage = quenvale::localized("The message could not be loaded: ") + *failure;
  // A newer download of another message keeps its marker.
  if (loadingBodyId.peek() == messageId) loadingBodyId = std::nullopt;
  const auto& shown = model->selectedMessage.peek();
  const bool isShown = shown && shown->id == messageId;
  // Nobody is looking at the message and no list refresh was asked for, so the read would serve
  // nothing. With `report` set the work goes on, because the list row may still need the new
  // snippet.
  if (!isShown && !report) co_return;
  // The stored message with its body, read away from the main thread.
  auto db = model->db();
  model.reset();
  std::function<std::optional<quenvale::Message>()> read = [db, messageId]() -> std::optional<quenvale::Message> {
    try {
      return db->message(messageId);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto fresh = co_await offMain(std::move(read));
  model = model_.lock();
  if (!model) co_return;
  // Unknown (no message shown before, none read now) or changed: the body, the snippet and the
  // attachment mark the row shows.
  const bool changed = !before || !fresh || *before != *fresh;
  // Shown only if the user is still on it (and was when the download ended).
  if (const auto& still = model->selectedMessage.peek(); isShown && still && still->id == messageId)
    model->selectedMessage = std::move(fresh);
  if (report && changed) model->refreshCountsAndList();
}

// With `ensure`, the content service is first asked to provide the records, then the stored ones
// are read. A failed read gives no value and leaves the shown records alone, whereas a successful
// read of an empty list replaces them.
asio::awaitable<void> MailActions::refreshSelectedAttachments(std::int64_t messageId, bool ensure) {
  auto self = shared_from_this();
  if (ensure && content_) {
    try {
      co_await content_->ensureAttachments(messageId);
    } catch (const std::exception&) {
      // The stored records are shown.
    }
  }
  auto model = model_.lock();
  if (!model) co_return;
  auto db = model->db();
  model.reset();
  std::function<std::optional<std::vector<quenvale::Attachment>>()> read =
      [db, messageId]() -> std::optional<std::vector<quenvale::Attachment>> {
    try {
      return db->attachments(messageId);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto attachments = co_await offMain(std::move(read));
  model = model_.lock();
  if (!model || !attachments) co_return;
  const auto& shown = model->selectedMessage.peek();
  if (!shown || shown->id != messageId) co_return;
  // Assigned only on a difference, so an unchanged list does not set the model's value again.
  if (*attachments != model->selectedAttachments.peek()) model->selectedAttachments = std::move(*attachments);
}

// Takes the row and the selection by value, as both must outlive the wait. Only the clock is held
// during the three seconds; the model is locked again afterwards. If A is selected and the user is
// on B when the time is up, A stays unread.
asio::awaitable<void> MailActions::markReadAfterDelay(MessageSummary row, std::optional<std::int64_t> selectedId) {
  auto self = shared_from_this();
  std::shared_ptr<Clock> clock;
  if (auto model = model_.lock()) clock = model->environment().clock;
  if (!clock) co_return;
  co_await clock->sleep(std::chrono::seconds(3));
  auto model = model_.lock();
  // Only the selection at the start and at the end count: away and back within the delay marks.
  if (!model || model->selectedMessageId.peek() != selectedId) co_return;
  std::vector<MessageSummary> rows{row};
  co_await markRowsRead(std::move(rows));
}

// Resolves the rows to location ids first, because the seen flag is set on locations, not on list
// rows. Without ids nothing is written.
asio::awaitable<void> MailActions::markRowsRead(std::vector<MessageSummary> rows) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || !ops_) co_return;
  auto ids = co_await ops_->locationIds(rows);
  if (ids) co_await ops_->setSeen(std::move(*ids), true);
}

// MARK: After a refresh

void MailActions::afterRefresh() {
  refreshSelectedConversation();
  if (!reminders_) return;
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> { co_await self->cleanReminders(); });
}

// Rereads a conversation already on display; with no conversation shown it does nothing. The
// values it needs are copied before the spawn, so the background read touches only the database
// handle and those copies.
void MailActions::refreshSelectedConversation() {
  auto model = model_.lock();
  if (!model) return;
  const auto selected = model->selectedMessageId.peek();
  if (!selected || model->threadMessages.peek().empty()) return;
  const auto row = model->summary(*selected);
  if (!row) return;
  // Remembered to recognise a selection loaded again during the read, even when it is the same
  // message id.
  const std::int64_t generation = model->selectionLoad;
  const bool restrict = !model->includeRelatedMessages();
  auto db = model->db();
  auto self = shared_from_this();
  spawn([self, db, row = *row, generation, selected, restrict]() -> asio::awaitable<void> {
    std::function<std::optional<std::vector<quenvale::Message>>()> read =
        [db, row, restrict]() -> std::optional<std::vector<quenvale::Message>> {
      std::vector<quenvale::Message> conversation;
      try {
        conversation = db->threadMessages(row.threadId);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      // Without related messages, only those present in the row's mailbox stay. Of messages 1, 2
      // and 3 with 2 filed elsewhere, 1 and 3 remain; a message without an id is dropped, as its
      // place cannot be checked.
      if (!restrict) return conversation;
      std::vector<std::int64_t> ids;
      for (const auto& message : conversation)
        if (message.id) ids.push_back(*message.id);
      try {
        const auto there = db->messageIds(row.mailboxId, ids);
        std::erase_if(conversation, [&](const quenvale::Message& m) { return !m.id || !there.contains(*m.id); });
      } catch (const std::exception&) {
        // The whole conversation is shown.
      }
      return conversation;
    };
    auto loaded = co_await self->offMain(std::move(read));
    auto model = self->model_.lock();
    if (!loaded || !model) co_return;
    if (model->selectionLoad != generation || model->selectedMessageId.peek() != selected) co_return;
    // A single message is no conversation: if only message 3 is left, the list becomes empty.
    if (loaded->size() < 2) loaded->clear();
    const auto& current = model->threadMessages.peek();
    // Compares ids in order, and the four-iterator form also compares lengths. A refresh that
    // changed only other fields of the messages therefore leaves the shown list as it is.
    const bool same = std::equal(loaded->begin(), loaded->end(), current.begin(), current.end(),
                                 [](const quenvale::Message& a, const quenvale::Message& b) { return a.id == b.id; });
    if (!same) model->threadMessages = std::move(*loaded);
  });
}

// Removes reminders whose message the store no longer has. The reminders are copied first, read in
// the background and removed back here, with `present[i]` answering for `reminders[i]`; each pass
// must therefore add exactly one answer, also on failure.
asio::awaitable<void> MailActions::cleanReminders() {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || !reminders_) co_return;
  const auto reminders = reminders_->reminders();
  if (reminders.empty()) co_return;
  auto db = model->db();
  model.reset();
  // One answer per reminder: gone (false), there (true), or unknown (no answer).
  std::function<std::vector<std::optional<bool>>()> read = [db, reminders] {
    std::vector<std::optional<bool>> present;
    present.reserve(reminders.size());
    for (const auto& reminder : reminders) {
      try {
        present.emplace_back(db->message(reminder.messageId).has_value());
      } catch (const std::exception&) {
        present.emplace_back(std::nullopt);
      }
    }
    return present;
  };
  const auto present = co_await offMain(std::move(read));
  if (model_.expired()) co_return;
  for (std::size_t i = 0; i < reminders.size(); ++i)
    if (present[i] == false) reminders_->remove(reminders[i]);
}

}  // namespace kestovar
