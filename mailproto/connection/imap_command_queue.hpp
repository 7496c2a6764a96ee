#pragma once
// The command queue of one IMAP connection: it lets one task at a time use the connection, is
// re-entrant for the task that holds it, and serves waiting tasks strictly in arrival order.
//
// A task is one Asio coroutine thread (everything co_awaited inside one co_spawn). Its identity
// is the cancellation slot that spawnTask() binds to it; a coroutine spawned without a slot has
// no identity of its own, so each of its calls counts as a new task and cannot re-enter.
//
// A waiting task whose coroutine is cancelled (its cancellation slot emits) leaves the queue at
// once and gets the cancellation error; the others keep their order. Cancellation is signalled on
// the executor that runs the waiting coroutine. failWaiters() ends every wait at once with one
// error (the connection was closed while they waited).

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "mailproto/net/future.hpp"

namespace tarnwick {

/// Opaque identity of a running task; equal only to the identity of the same task.
class TaskIdentity {
 public:
  static TaskIdentity ofSlot(asio::cancellation_slot slot) { return TaskIdentity(slot, 0); }
  static TaskIdentity anonymous();
  friend bool operator==(const TaskIdentity& a, const TaskIdentity& b) {
    if (a.anonymous_ != 0 || b.anonymous_ != 0) return a.anonymous_ == b.anonymous_;
    return a.slot_ == b.slot_;
  }

 private:
  TaskIdentity(asio::cancellation_slot slot, std::uint64_t anonymous) : slot_(slot), anonymous_(anonymous) {}
  asio::cancellation_slot slot_;
  std::uint64_t anonymous_;
};

/// The error of a task cancelled while it waited (std::system_error with operation_canceled).
std::exception_ptr taskCancellationError();
bool isTaskCancellation(const std::exception_ptr& error);

/// The identity of the calling coroutine's task.
asio::awaitable<TaskIdentity> currentTaskIdentity();

/// Starts `work` as a task of its own (with an identity, see the file comment) on `executor`;
/// `done` gets the outcome as co_spawn gives it.
template <class Executor, class T, class Done>
void spawnTask(Executor executor, asio::awaitable<T> work, Done done) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto slot = signal->slot();
  asio::co_spawn(executor, std::move(work),
                 asio::bind_cancellation_slot(slot, [signal, done = std::move(done)](auto&&... outcome) mutable {
                   done(std::forward<decltype(outcome)>(outcome)...);
                 }));
}

/// The same, with the outcome as a std::future (for threads that are no event loop).
template <class Executor, class T>
std::future<T> spawnTaskFuture(Executor executor, asio::awaitable<T> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if constexpr (std::is_void_v<T>) {
    spawnTask(executor, std::move(work), [promise](std::exception_ptr error) {
      if (error)
        promise->set_exception(error);
      else
        promise->set_value();
    });
  } else {
    spawnTask(executor, std::move(work), [promise](std::exception_ptr error, T value) {
      if (error)
        promise->set_exception(error);
      else
        promise->set_value(std::move(value));
    });
  }
  return future;
}

class IMAPCommandQueue {
 public:
  struct Waiter {
    TaskIdentity ownerTask;
    net::Promise<void> continuation;
    std::uint64_t ticket = 0;  ///< tells waiters of one task apart when one of them leaves
  };

  /// Takes the queue at once when it is free or held by `owner` (one more nesting level).
  bool tryAcquire(const TaskIdentity& owner);
  /// Waits in arrival order until the queue is handed to `owner`. Throws the cancellation error
  /// when the calling coroutine is cancelled before or while it waits (having left the queue), and
  /// the error of failWaiters() when that ends the wait.
  asio::awaitable<void> acquire(const TaskIdentity& owner);
  /// Gives one nesting level back; the last one hands the queue to the first waiter or frees it.
  /// Ignored when `owner` does not hold the queue.
  void release(const TaskIdentity& owner);

  /// Runs `operation` while the calling task holds the queue; the queue is given back before the
  /// operation's result or error reaches the caller.
  template <class T>
  asio::awaitable<T> run(std::function<asio::awaitable<T>()> operation) {
    const TaskIdentity owner = co_await currentTaskIdentity();
    if (!tryAcquire(owner)) co_await acquire(owner);
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await operation();
      } catch (...) {
        error = std::current_exception();
      }
      release(owner);
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<T> result;
      try {
        result.emplace(co_await operation());
      } catch (...) {
        error = std::current_exception();
      }
      release(owner);
      if (error) std::rethrow_exception(error);
      co_return std::move(*result);
    }
  }

  /// Ends every wait at once with `error`, in arrival order; the owner keeps the queue.
  void failWaiters(std::exception_ptr error);

  // For tests and diagnostics.
  bool isOwned() const;
  std::int64_t depth() const;
  std::size_t waiterCount() const;

 private:
  void enqueueWaiter(net::Promise<void> continuation, const TaskIdentity& owner, std::uint64_t ticket);
  void cancelWaiter(std::uint64_t ticket);

  mutable std::mutex lock_;
  bool isOwned_ = false;
  std::optional<TaskIdentity> ownerTask_;
  std::int64_t depth_ = 0;
  std::deque<Waiter> waiters_;
  std::uint64_t nextTicket_ = 0;
};

}  // namespace tarnwick
