// The engine's folder operations and mbox export, on the engine's strand.

#include "core/sync/engine_folders.hpp"

#include "core/sync/sync_engine_host.hpp"

namespace quenvale {

// Folder changes and the export are handed to the engine as closures that own copies of their
// arguments. The method finishes only after onEngine has, and createMailbox alone brings a value
// back.
asio::awaitable<Mailbox> SyncEngine::createMailbox(std::string named, std::int64_t accountId,
                                                   std::optional<std::int64_t> parentId) {
  auto self = shared_from_this();
  // The lambda is not mutable, so its captures are const: the operation can read or copy the name
  // but not move it out of the closure.
  auto body = [self, named, accountId, parentId]() -> asio::awaitable<Mailbox> {
    OperationsHost host{*self};
    co_return co_await quenvale::createMailbox(host, named, accountId, parentId);
  };
  co_return co_await onEngine<Mailbox>(std::move(body));
}

asio::awaitable<void> SyncEngine::renameMailbox(std::int64_t id, std::string to) {
  auto self = shared_from_this();
  auto body = [self, id, to]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    co_await quenvale::renameMailbox(host, id, to);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::deleteMailbox(std::int64_t id) {
  auto self = shared_from_this();
  // Only the id is captured, so a Mailbox the caller read earlier plays no part in the deletion.
  auto body = [self, id]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    co_await quenvale::deleteMailbox(host, id);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::erase(MailboxRole role, std::vector<std::int64_t> accountIds) {
  auto self = shared_from_this();
  // The list of accounts is passed on as given, an empty one included; no meaning is attached to
  // it here.
  auto body = [self, role, accountIds]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    co_await quenvale::erase(host, role, accountIds);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::exportMailbox(std::int64_t id, std::filesystem::path to,
                                                std::function<void(std::int64_t, std::int64_t)> progress) {
  auto self = shared_from_this();
  auto body = [self, id, to, progress]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    co_await quenvale::exportMailbox(host, id, to, progress);
  };
  co_await onEngine<void>(std::move(body));
}

}  // namespace quenvale
