#pragma once
// Small waiting primitives for coroutines that share one thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <optional>

namespace kestovar::bridge {

// A value that arrives once and that any number of coroutines can wait for.
template <class T>
class Pending {
 public:
  explicit Pending(const asio::any_io_executor& executor) : timer_(executor, asio::steady_timer::time_point::max()) {}

  void set(T value) {
    value_ = std::move(value);
    timer_.cancel();
  }

  asio::awaitable<T> wait() {
    while (!value_) {
      asio::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return *value_;
  }

 private:
  asio::steady_timer timer_;
  std::optional<T> value_;
};

// Lets one coroutine at a time through, in the order they arrive.
class Turnstile {
 public:
  explicit Turnstile(const asio::any_io_executor& executor) : executor_(executor) {}

  asio::awaitable<void> enter() {
    if (busy_) {
      auto turn = std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
      waiting_.push_back(turn);
      asio::error_code ec;
      // Woken by leave(), which hands the turn over without clearing `busy_`.
      co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    busy_ = true;
  }

  void leave() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    waiting_.front()->cancel();
    waiting_.pop_front();
  }

 private:
  asio::any_io_executor executor_;
  bool busy_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiting_;
};

}  // namespace kestovar::bridge
