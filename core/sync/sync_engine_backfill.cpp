// The engine's history backfill, on the engine's strand.

#include "core/sync/engine_backfill.hpp"

#include "core/sync/sync_engine_host.hpp"

namespace quenvale {

asio::awaitable<bool> SyncEngine::backfill(Account account, std::int64_t batch) {
  auto self = shared_from_this();
  auto body = [self, account, batch]() -> asio::awaitable<bool> {
    OperationsHost host{*self};
    co_return co_await quenvale::backfill(host, account, batch);
  };
  co_return co_await onEngine<bool>(std::move(body));
}

}  // namespace quenvale
