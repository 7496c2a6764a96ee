/*
 * Passes each mailbox operation on to the sync engine and awaits its answer, so results and
 * exceptions reach the caller unchanged. The methods share one pattern: copy the engine pointer,
 * then await the call with the arguments moved in.
 */
#pragma once
// The mailbox operations' FolderService over the real sync engine. Its operations run on the
// engine's strand and complete on the caller's executor.
#include <memory>

#include "app/model/messages/mailbox_ops.hpp"
#include "core/sync/sync_engine.hpp"

namespace kestovar {

class EngineFolderService final : public FolderService {
 public:
  explicit EngineFolderService(std::shared_ptr<quenvale::SyncEngine> engine) : engine_(std::move(engine)) {}

  asio::awaitable<quenvale::Mailbox> createMailbox(std::string name, std::int64_t accountId,
                                                   std::optional<std::int64_t> parentId) override {
    // The local copy lives in the coroutine frame and keeps the engine alive until the call ends,
    // even if this service is destroyed meanwhile. An asio::awaitable starts suspended, so engine_
    // is read only once the caller awaits: the service must still exist at that moment.
    auto engine = engine_;
    co_return co_await engine->createMailbox(std::move(name), accountId, parentId);
  }
  asio::awaitable<void> renameMailbox(std::int64_t id, std::string to) override {
    auto engine = engine_;
    co_await engine->renameMailbox(id, std::move(to));
  }
  asio::awaitable<void> deleteMailbox(std::int64_t id) override {
    auto engine = engine_;
    co_await engine->deleteMailbox(id);
  }
  asio::awaitable<void> erase(quenvale::MailboxRole role, std::vector<std::int64_t> accountIds) override {
    auto engine = engine_;
    co_await engine->erase(role, std::move(accountIds));
  }
  asio::awaitable<void> exportMailbox(std::int64_t id, std::filesystem::path to,
                                      std::function<void(std::int64_t, std::int64_t)> progress) override {
    auto engine = engine_;
    co_await engine->exportMailbox(id, std::move(to), std::move(progress));
  }
  asio::awaitable<void> loadListHeaders(std::int64_t messageId) override {
    auto engine = engine_;
    co_await engine->loadListHeaders(messageId);
  }

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
};

}  // namespace kestovar
