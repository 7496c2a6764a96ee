// Where a pass hands an account to its IDLE task and forget() takes it away again. The IDLE
// tasks themselves are not part of the engine yet: until they are, there is nothing to start or
// stop.

#include "core/sync/sync_engine.hpp"

namespace quenvale {

asio::awaitable<void> SyncEngine::startIdle(Account) { co_return; }

asio::awaitable<void> SyncEngine::stopIdle(std::int64_t) { co_return; }

}  // namespace quenvale
