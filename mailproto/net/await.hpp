#pragma once
// Awaiting futures and event streams from Asio coroutines. This header pulls in Asio: include it
// only in the .cpp files that run coroutines, never in a widely included header.
//
//   std::shared_ptr<Channel> channel = co_await awaitFuture(bootstrap.connect(host, port));
//
// The coroutine resumes on its own executor (its strand, say), never inline on the event loop
// that completed the future. A failed future rethrows its error at the co_await.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>

#include "mailproto/net/detail/event_loop_impl.hpp"
#include "mailproto/net/event_loop.hpp"
#include "mailproto/net/event_stream.hpp"
#include "mailproto/net/future.hpp"

namespace tarnwick::net {

namespace detail {

// Completion handlers of asio::use_awaitable throw a non-null exception_ptr at the co_await.
template <class T>
struct AwaitSignature {
  static_assert(std::is_default_constructible_v<T>, "awaitFuture needs a default-constructible T");
  using type = void(std::exception_ptr, T);
};
template <>
struct AwaitSignature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace detail

// Not a coroutine itself on purpose: GCC 12 destroys a temporary argument of a nested coroutine
// call inside a co_await expression twice, and `co_await awaitFuture(f())` is the natural way to
// write this.
template <class T>
asio::awaitable<T> awaitFuture(Future<T> future) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, typename detail::AwaitSignature<T>::type>(
      [future](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        future.whenComplete([handler = std::move(handler), work = std::move(work)](const Result<T>& r) mutable {
          auto executor = work.get_executor();
          // The callback's own copy of the result: its value moves on to the coroutine.
          asio::post(executor, [handler = std::move(handler), result = r, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<T>) {
              std::move(handler)(result.error());
            } else if (result.isSuccess()) {
              std::move(handler)(nullptr, std::move(result).get());
            } else {
              std::move(handler)(result.error(), T{});
            }
          });
        });
      },
      asio::use_awaitable);
}

// The next event of the stream, or an empty optional at its end.
template <class T>
asio::awaitable<std::optional<T>> nextEvent(EventStream<T>& stream) {
  return awaitFuture(stream.next());
}

// The loop's executor, to run coroutines on the loop itself (co_spawn(executorOf(loop), ...)).
inline asio::io_context::executor_type executorOf(EventLoop& loop) { return loop.impl().io.get_executor(); }

}  // namespace tarnwick::net
