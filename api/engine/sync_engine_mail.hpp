#pragma once
// The mail service's view of the application's sync engine.

#include <memory>

#include "api/service/mail_engine.hpp"

namespace quenvale {
class SyncEngine;
class ServerActionQueue;
}  // namespace quenvale

namespace mailapi {

class SyncEngineMail final : public MailEngine {
 public:
  /// `queue` is the queue of server actions the engine replays (may be null: nothing to replay).
  SyncEngineMail(std::shared_ptr<quenvale::SyncEngine> engine, std::shared_ptr<quenvale::ServerActionQueue> queue);
  /// Runs on the engine's own strand, behind the engine's current work.
  asio::awaitable<void> loadBody(std::int64_t messageId) override;
  asio::awaitable<void> drainQueue() override;
  asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t attachmentId) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
  std::shared_ptr<quenvale::ServerActionQueue> queue_;
};

}  // namespace mailapi
