#pragma once
// Promises and futures that complete once.
//
// A Promise<T> is the writing end, a Future<T> the reading end of one shared result. The first
// completion wins (succeed, fail or tryComplete; later ones are ignored and report false), from any
// thread. Callbacks registered on the future run on the promise's event loop: inline when the
// completion (or the registration of an already completed future) happens on that loop's thread,
// otherwise queued to it. A promise made without a loop runs its callbacks on the completing thread.
//
// Coroutines await a future with awaitFuture() (mailproto/net/await.hpp); test code may block on
// one with blockingWait(), which refuses to run on the promise's own loop.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "mailproto/net/unique_function.hpp"

namespace tarnwick::net {

class EventLoop;

// A value or an error.
template <class T>
class Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(std::exception_ptr error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool isSuccess() const noexcept { return storage_.index() == 0; }
  // The error, or null on success.
  std::exception_ptr error() const noexcept { return isSuccess() ? nullptr : std::get<1>(storage_); }
  // The value; rethrows the error on failure.
  const T& value() const& {
    if (!isSuccess()) std::rethrow_exception(std::get<1>(storage_));
    return std::get<0>(storage_);
  }
  T get() && {
    if (!isSuccess()) std::rethrow_exception(std::get<1>(storage_));
    return std::move(std::get<0>(storage_));
  }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> tag, V&& v) : storage_(tag, std::forward<V>(v)) {}
  std::variant<T, std::exception_ptr> storage_;
};

template <>
class Result<void> {
 public:
  static Result success() { return Result(nullptr); }
  static Result failure(std::exception_ptr error) { return Result(std::move(error)); }
  bool isSuccess() const noexcept { return error_ == nullptr; }
  std::exception_ptr error() const noexcept { return error_; }
  void value() const {
    if (error_) std::rethrow_exception(error_);
  }
  void get() && { value(); }

 private:
  explicit Result(std::exception_ptr e) : error_(std::move(e)) {}
  std::exception_ptr error_;
};

namespace detail {

// Runs fn on the loop: inline when the calling thread is that loop's thread or when there is no
// loop (or it has shut down), queued otherwise. Defined in event_loop.cpp.
void runOnLoop(const std::weak_ptr<EventLoop>& loop, UniqueFunction<void()> fn);
bool isOnLoop(const std::weak_ptr<EventLoop>& loop);

template <class T>
struct FutureState {
  explicit FutureState(std::weak_ptr<EventLoop> l) : loop(std::move(l)) {}

  std::weak_ptr<EventLoop> loop;
  std::mutex mutex;
  std::condition_variable completed;
  std::optional<Result<T>> result;  // written once, under mutex; immutable afterwards
  std::vector<UniqueFunction<void(const Result<T>&)>> callbacks;

  bool complete(Result<T> r, const std::shared_ptr<FutureState>& self) {
    std::vector<UniqueFunction<void(const Result<T>&)>> toRun;
    {
      std::lock_guard lock(mutex);
      if (result) return false;
      result.emplace(std::move(r));
      toRun.swap(callbacks);
    }
    completed.notify_all();
    if (!toRun.empty()) {
      runOnLoop(loop, [self, cbs = std::move(toRun)]() mutable {
        for (auto& cb : cbs) cb(*self->result);
      });
    }
    return true;
  }

  void addCallback(UniqueFunction<void(const Result<T>&)> cb, const std::shared_ptr<FutureState>& self) {
    {
      std::lock_guard lock(mutex);
      if (!result) {
        callbacks.push_back(std::move(cb));
        return;
      }
    }
    runOnLoop(loop, [self, cb = std::move(cb)]() mutable { cb(*self->result); });
  }
};

}  // namespace detail

template <class T>
class Promise;

template <class T>
class Future {
 public:
  // Called once with the outcome. See the file comment for the thread it runs on.
  void whenComplete(UniqueFunction<void(const Result<T>&)> callback) const {
    state_->addCallback(std::move(callback), state_);
  }

  template <class F>
  void whenSuccess(F callback) const {
    whenComplete([cb = std::move(callback)](const Result<T>& r) mutable {
      if (r.isSuccess()) {
        if constexpr (std::is_void_v<T>) {
          cb();
        } else {
          cb(r.value());
        }
      }
    });
  }

  void whenFailure(UniqueFunction<void(std::exception_ptr)> callback) const {
    whenComplete([cb = std::move(callback)](const Result<T>& r) mutable {
      if (!r.isSuccess()) cb(r.error());
    });
  }

  bool isDone() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // The outcome if already complete.
  std::optional<Result<T>> poll() const {
    std::lock_guard lock(state_->mutex);
    return state_->result;
  }

  // Blocks the calling thread until complete. For tests and for threads that are no event loop;
  // throws std::logic_error when called on the promise's own loop, which would deadlock.
  Result<T> blockingWait() const {
    if (detail::isOnLoop(state_->loop)) {
      throw std::logic_error("blockingWait() on the future's own event loop would deadlock");
    }
    std::unique_lock lock(state_->mutex);
    state_->completed.wait(lock, [&] { return state_->result.has_value(); });
    return *state_->result;
  }

  std::shared_ptr<EventLoop> eventLoop() const { return state_->loop.lock(); }

 private:
  friend class Promise<T>;
  explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
class Promise {
 public:
  // A promise whose callbacks run on `loop`, or on the completing thread when loop is empty.
  explicit Promise(std::weak_ptr<EventLoop> loop = {})
      : state_(std::make_shared<detail::FutureState<T>>(std::move(loop))) {}

  Future<T> future() const { return Future<T>(state_); }

  // Each returns true when this call completed the promise, false when it was complete already.
  template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
  bool succeed(U value) const {
    return state_->complete(Result<T>::success(std::move(value)), state_);
  }
  template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
  bool succeed() const {
    return state_->complete(Result<void>::success(), state_);
  }
  bool fail(std::exception_ptr error) const { return state_->complete(Result<T>::failure(std::move(error)), state_); }
  template <class E, class = std::enable_if_t<std::is_base_of_v<std::exception, E>>>
  bool fail(E error) const {
    return fail(std::make_exception_ptr(std::move(error)));
  }
  bool tryComplete(Result<T> result) const { return state_->complete(std::move(result), state_); }

  // Completes this promise with the outcome of `other` once that is known.
  void completeWith(const Future<T>& other) const {
    other.whenComplete([s = state_](const Result<T>& r) { s->complete(r, s); });
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
Future<T> makeSucceededFuture(T value) {
  Promise<T> p;
  p.succeed(std::move(value));
  return p.future();
}
inline Future<void> makeSucceededFuture() {
  Promise<void> p;
  p.succeed();
  return p.future();
}
template <class T>
Future<T> makeFailedFuture(std::exception_ptr error) {
  Promise<T> p;
  p.fail(std::move(error));
  return p.future();
}

}  // namespace tarnwick::net
