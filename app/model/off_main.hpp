#pragma once
// Store reads of the state object run on the background executor and resume on the main
// thread; without a background executor (some tests) they run in place.

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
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

template <class R>
asio::awaitable<R> AppModel::storeWritten(std::function<R()> write) {
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr failure;
  };
  auto done = std::make_shared<MainTask<std::shared_ptr<Outcome>>>(*env_.main);
  writeStore([write = std::move(write), done](const quenvale::AppDatabase&) -> std::function<void(AppModel&)> {
    auto outcome = std::make_shared<Outcome>();
    try {
      outcome->value.emplace(write());
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    return [done, outcome](AppModel&) { done->finish(outcome); };
  });
  auto outcome = co_await done->result();
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  co_return std::move(*outcome->value);
}

}  // namespace kestovar
