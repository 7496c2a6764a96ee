// The engine's on-demand fetches of one message, on the engine's strand.

#include "core/sync/engine_bodies.hpp"

#include "core/sync/sync_engine_host.hpp"

namespace quenvale {

// Each fetch runs a free function of the same name through a host built for that one call. The
// closure's self keeps the engine alive across suspensions, which the host depends on, as it holds
// only a reference. An awaitable starts nothing until it is awaited, so the engine must still
// exist, owned by a shared_ptr, at that moment.
asio::awaitable<void> SyncEngine::loadBody(std::int64_t messageId) {
  auto self = shared_from_this();
  auto body = [self, messageId]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    // The namespace qualifier is needed: inside a member function the plain name finds
    // SyncEngine::loadBody, which hides the free function.
    co_await quenvale::loadBody(host, messageId);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<std::optional<std::string>> SyncEngine::rawSource(std::int64_t messageId) {
  auto self = shared_from_this();
  auto body = [self, messageId]() -> asio::awaitable<std::optional<std::string>> {
    OperationsHost host{*self};
    co_return co_await quenvale::rawSource(host, messageId);
  };
  co_return co_await onEngine<std::optional<std::string>>(std::move(body));
}

asio::awaitable<void> SyncEngine::loadListHeaders(std::int64_t messageId) {
  auto self = shared_from_this();
  auto body = [self, messageId]() -> asio::awaitable<void> {
    OperationsHost host{*self};
    co_await quenvale::loadListHeaders(host, messageId);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<std::optional<InlinePart>> SyncEngine::inlinePart(std::int64_t messageId, std::string contentId) {
  auto self = shared_from_this();
  auto body = [self, messageId, contentId]() -> asio::awaitable<std::optional<InlinePart>> {
    OperationsHost host{*self};
    co_return co_await quenvale::inlinePart(host, messageId, contentId);
  };
  co_return co_await onEngine<std::optional<InlinePart>>(std::move(body));
}

asio::awaitable<std::map<std::string, InlinePart>> SyncEngine::inlineParts(
    std::int64_t messageId, std::function<bool(const std::string&, bool)> accept) {
  auto self = shared_from_this();
  auto body = [self, messageId, accept]() -> asio::awaitable<std::map<std::string, InlinePart>> {
    OperationsHost host{*self};
    // keep ignores its key and returns a copy of the part, which is why the result type given to
    // the template below is InlinePart itself.
    std::function<InlinePart(const std::string&, const InlinePart&)> keep = [](const std::string&,
                                                                               const InlinePart& part) { return part; };
    co_return co_await quenvale::inlineParts<OperationsHost, InlinePart>(host, messageId, accept, keep);
  };
  co_return co_await onEngine<std::map<std::string, InlinePart>>(std::move(body));
}

}  // namespace quenvale
