#pragma once
// A piece of main-thread work whose outcome other main-thread coroutines can await: the handle
// of a pairing question, of an account's retry, of a classification pass. Waiting suspends the
// waiter (nothing spins); finishing resumes every waiter from the main loop, in the order they
// began to wait. All of it is used on the main thread only.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/model/main_context.hpp"

namespace kestovar {

template <class T>
class MainTask {
 public:
  explicit MainTask(MainContext& main) : main_(&main) {}

  bool isFinished() const { return result_.has_value(); }
  /// Asked to stop: the work looks at this at its next check.
  bool isCancelled() const { return cancelled_; }
  void cancel() { cancelled_ = true; }

  /// Records the outcome and resumes the waiters. Later calls change nothing.
  void finish(T value) {
    if (result_) return;
    result_ = std::move(value);
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& resume : waiters) main_->post(std::move(resume));
  }

  /// The outcome, once there is one.
  asio::awaitable<T> result() {
    if (!result_) {
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(Initiation{this}, asio::use_awaitable);
    }
    co_return *result_;
  }

 private:
  struct Initiation {
    MainTask* task;
    template <class Handler>
    void operator()(Handler handler) const {
      auto shared = std::make_shared<Handler>(std::move(handler));
      task->waiters_.push_back([shared] { std::move (*shared)(); });
    }
  };

  MainContext* main_;
  std::optional<T> result_;
  bool cancelled_ = false;
  std::vector<std::function<void()>> waiters_;
};

/// A task without a result.
struct Done {
  bool operator==(const Done&) const = default;
};
using MainWork = MainTask<Done>;

}  // namespace kestovar
