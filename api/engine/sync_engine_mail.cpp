// The sync engine behind the mail service.

#include "api/engine/sync_engine_mail.hpp"

#include "core/sync/sync_engine.hpp"

namespace mailapi {

SyncEngineMail::SyncEngineMail(std::shared_ptr<quenvale::SyncEngine> engine) : engine_(std::move(engine)) {}

asio::awaitable<void> SyncEngineMail::loadBody(std::int64_t messageId) { co_await engine_->loadBody(messageId); }

}  // namespace mailapi
