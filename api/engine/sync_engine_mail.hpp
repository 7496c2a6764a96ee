#pragma once
// The mail service's view of the application's sync engine.

#include <memory>

#include "api/service/mail_engine.hpp"

namespace quenvale {
class SyncEngine;
}

namespace mailapi {

class SyncEngineMail final : public MailEngine {
 public:
  explicit SyncEngineMail(std::shared_ptr<quenvale::SyncEngine> engine);
  /// Runs on the engine's own strand, behind the engine's current work.
  asio::awaitable<void> loadBody(std::int64_t messageId) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
};

}  // namespace mailapi
