#pragma once
// Store reads of the state object run on the background executor and resume on the main
// thread; without a background executor (some tests) they run in place.

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>

#include "app/model/app_model.hpp"

namespace kestovar {

namespace detail {

template <class R>
struct OffMainRead {
  std::function<R()> read;
  asio::awaitable<R> operator()() const { co_return read(); }
};

}  // namespace detail

/// Runs `read` on `background` and resumes on the caller's executor; in place without one.
template <class R>
asio::awaitable<R> runOffMain(asio::any_io_executor background, std::function<R()> read) {
  if (!background) co_return read();
  // Named arguments: GCC 12 destroys temporaries of a call inside co_await twice, so callers
  // pass a named std::function too.
  detail::OffMainRead<R> task{std::move(read)};
  co_return co_await asio::co_spawn(background, std::move(task), asio::use_awaitable);
}

/// Frees `value` on `background` (in place without one): the rows and holders a large list change
/// lets go of cost the main thread nothing to free.
template <class T>
void releaseOffMain(const asio::any_io_executor& background, T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "hand the value over");
  if (!background) return;
  auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
  asio::post(background, [held = std::move(held)]() mutable { held.reset(); });
}

template <class R>
asio::awaitable<R> AppModel::offMain(std::function<R()> read) {
  co_return co_await runOffMain<R>(env_.background, std::move(read));
}

}  // namespace kestovar
