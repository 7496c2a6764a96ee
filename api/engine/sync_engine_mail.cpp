// The sync engine behind the mail service.

#include "api/engine/sync_engine_mail.hpp"

#include "core/mailrules/server_actions.hpp"
#include "core/sync/sync_engine.hpp"

namespace mailapi {

SyncEngineMail::SyncEngineMail(std::shared_ptr<quenvale::SyncEngine> engine,
                               std::shared_ptr<quenvale::ServerActionQueue> queue)
    : engine_(std::move(engine)), queue_(std::move(queue)) {}

asio::awaitable<void> SyncEngineMail::loadBody(std::int64_t messageId) { co_await engine_->loadBody(messageId); }

asio::awaitable<void> SyncEngineMail::drainQueue() {
  if (queue_) co_await queue_->drainQueue();
}

asio::awaitable<std::filesystem::path> SyncEngineMail::downloadAttachment(std::int64_t attachmentId) {
  co_return co_await engine_->downloadAttachment(attachmentId, nullptr);
}

}  // namespace mailapi
