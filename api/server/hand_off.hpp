#pragma once
// Handing a request's work from a connection's thread to a strand of the server's pool. When the
// request's client leaves, the work is cancelled on that strand (Asio's cancellation slots are
// not safe to use across threads, so the connection's own cancellation is not passed through);
// work that has not begun by then never begins.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <memory>
#include <system_error>

#include "api/http/client_presence.hpp"

namespace mailapi {

/// The pool with a strand for each client: a client's work (tool calls, /v1 reads, the parse of
/// a large body) runs one piece at a time, so that however many connections it sends it on, it
/// holds at most one of the pool's threads and the others stay free for other clients (and for
/// the application). Work of no client (the unauthenticated peers) shares one strand too.
/// Thread-safe.
class ClientStrands {
 public:
  explicit ClientStrands(asio::any_io_executor pool) : pool_(pool), nobody_(asio::make_strand(pool)) {}
  asio::any_io_executor of(std::optional<std::int64_t> client) {
    if (!client) return nobody_;
    std::lock_guard lock(mutex_);
    auto it = strands_.find(*client);
    if (it == strands_.end()) it = strands_.emplace(*client, asio::make_strand(pool_)).first;
    return it->second;
  }

 private:
  asio::any_io_executor pool_;
  asio::strand<asio::any_io_executor> nobody_;
  std::mutex mutex_;
  /// By the ids of authenticated clients only: as many as the user paired.
  std::map<std::int64_t, asio::strand<asio::any_io_executor>> strands_;
};

template <class T>
asio::awaitable<T> handOff(asio::any_io_executor strand, std::shared_ptr<ClientPresence> presence,
                           asio::awaitable<T> work) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  if (presence && !presence->whenLeft([strand, signal] {
        asio::post(strand, [signal] { signal->emit(asio::cancellation_type::all); });
      }))
    throw std::system_error(asio::error::operation_aborted);
  co_return co_await asio::co_spawn(strand, std::move(work),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

}  // namespace mailapi
