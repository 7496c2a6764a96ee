// The sync engine behind the mail service.

#include "api/engine/sync_engine_mail.hpp"

#include <stdexcept>

#include "api/service/shielded.hpp"
#include "core/mailrules/server_actions.hpp"
#include "core/offline/mail_sender.hpp"
#include "core/sync/sync_engine.hpp"

namespace mailapi {

// Passes the mail service's requests on to the sync engine, the action queue and the mail sender,
// awaiting each through shielded before its own coroutine ends. The three shared pointers are set
// here and never replaced, so this object keeps its collaborators alive. The engine must not be
// null, since it is used without a check; the queue and the sender may be.
SyncEngineMail::SyncEngineMail(std::shared_ptr<quenvale::SyncEngine> engine,
                               std::shared_ptr<quenvale::ServerActionQueue> queue,
                               std::shared_ptr<quenvale::MailSender> sender)
    : engine_(std::move(engine)), queue_(std::move(queue)), sender_(std::move(sender)) {}

asio::awaitable<void> SyncEngineMail::loadBody(std::int64_t messageId) {
  co_await shielded(engine_->loadBody(messageId));
}

asio::awaitable<void> SyncEngineMail::drainQueue() {
  // With no queue the coroutine simply completes, so callers need not ask whether there is one.
  if (queue_) co_await shielded(queue_->drainQueue());
}

asio::awaitable<std::optional<std::int64_t>> SyncEngineMail::saveDraft(quenvale::OutgoingMessage message) {
  // Inside a coroutine, so the error reaches whoever awaits the result, not the plain call.
  if (!sender_) throw std::logic_error("No mail sender to keep drafts with.");
  co_return co_await shielded(sender_->saveDraft(std::move(message), std::nullopt));
}

asio::awaitable<void> SyncEngineMail::send(quenvale::OutgoingMessage message) {
  if (!sender_) throw std::logic_error("No mail sender to send with.");
  co_await shielded(sender_->send(std::move(message)));
}

asio::awaitable<void> SyncEngineMail::syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) {
  co_await shielded(engine_->syncMailboxNow(std::move(mailbox), std::move(account)));
}

asio::awaitable<void> SyncEngineMail::ensureAttachments(std::int64_t messageId) {
  co_await shielded(engine_->ensureAttachments(messageId));
}

asio::awaitable<std::filesystem::path> SyncEngineMail::downloadAttachment(std::int64_t attachmentId) {
  co_return co_await shielded(engine_->downloadAttachment(attachmentId, {}));
}

}  // namespace mailapi
