// The engine's attachment records and downloads, on the engine's strand.

#include "core/sync/engine_attachments.hpp"

#include "core/sync/sync_engine_host.hpp"

namespace quenvale {

// Each method packs its arguments and a shared_ptr to the engine into a coroutine lambda and gives
// it to onEngine; inside, an OperationsHost lets the free function of the same name work with the
// engine.
asio::awaitable<void> SyncEngine::ensureAttachments(std::int64_t messageId) {
  auto self = shared_from_this();
  auto body = [self, messageId]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    co_await quenvale::ensureAttachments(host, messageId);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<std::filesystem::path> SyncEngine::downloadAttachment(std::int64_t id,
                                                                      std::function<void(double)> progress) {
  auto self = shared_from_this();
  // The closure holds its own copy of progress, so the callback stays valid across the suspensions
  // of the download.
  auto body = [self, id, progress]() -> asio::awaitable<std::filesystem::path> {
    OperationsHost host{*self};
    co_return co_await quenvale::downloadAttachment(host, id, progress);
  };
  co_return co_await onEngine<std::filesystem::path>(std::move(body));
}

}  // namespace quenvale
