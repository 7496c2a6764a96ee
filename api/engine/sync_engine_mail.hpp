#pragma once
// The mail service's view of the application's sync engine and its mail sender.

#include <memory>

#include "api/service/mail_engine.hpp"

namespace quenvale {
class SyncEngine;
class ServerActionQueue;
class MailSender;
}  // namespace quenvale

namespace mailapi {

class SyncEngineMail final : public MailEngine {
 public:
  /// `queue` is the queue of server actions the engine replays (may be null: nothing to replay);
  /// `sender` submits mail and keeps drafts on the server with the engine's sessions (null: an
  /// engine that only reads, whose saveDraft and send fail).
  SyncEngineMail(std::shared_ptr<quenvale::SyncEngine> engine, std::shared_ptr<quenvale::ServerActionQueue> queue,
                 std::shared_ptr<quenvale::MailSender> sender = nullptr);
  /// Runs on the engine's own strand, behind the engine's current work.
  asio::awaitable<void> loadBody(std::int64_t messageId) override;
  asio::awaitable<void> drainQueue() override;
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message) override;
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override;
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) override;
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override;
  asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t attachmentId) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
  std::shared_ptr<quenvale::ServerActionQueue> queue_;
  std::shared_ptr<quenvale::MailSender> sender_;
};

}  // namespace mailapi
