#pragma once
// Awaiting a future so that cancelling the awaiting coroutine runs a handler of the caller's
// (which fails the future's promise, so the wait ends with that error). Asio inside: .cpp only.
//
// A cancellation that reaches the coroutine while nothing waits (for example while the previous
// wait's result is on its way back, when that wait's handler can no longer act on it) is only
// recorded: callers check isCancelled() right before each wait and call their handler then.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <type_traits>

#include "mailproto/net/await.hpp"
#include "mailproto/net/future.hpp"

namespace tarnwick::detail {

template <class T>
asio::awaitable<T> awaitCancellable(const net::Future<T>& future, const std::function<void()>& onCancel) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, typename net::detail::AwaitSignature<T>::type>(
      [future, onCancel](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([onCancel](asio::cancellation_type) { onCancel(); });
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        future.whenComplete([handler = std::move(handler), work = std::move(work)](const net::Result<T>& r) mutable {
          auto executor = work.get_executor();
          asio::post(executor, [handler = std::move(handler), r, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<T>) {
              std::move(handler)(r.error());
            } else if (r.isSuccess()) {
              std::move(handler)(nullptr, r.value());
            } else {
              std::move(handler)(r.error(), T{});
            }
          });
        });
      },
      asio::use_awaitable);
}

/// True when the running coroutine has been cancelled.
inline asio::awaitable<bool> isCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace tarnwick::detail
