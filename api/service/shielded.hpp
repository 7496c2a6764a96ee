#pragma once
// Awaiting an operation that runs on other threads (the sync engine's, the application's) out of
// reach of the caller's cancellation. Asio's cancellation slots are not safe to use across
// threads, and a cancellation told from the caller's thread would be handed on into that work
// while it runs elsewhere; shielded, the operation runs to its end and a cancelled caller stops
// at its next step after it.

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace mailapi {

template <class T>
asio::awaitable<T> shielded(asio::awaitable<T> operation) {
  co_return co_await asio::co_spawn(co_await asio::this_coro::executor, std::move(operation),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace mailapi
