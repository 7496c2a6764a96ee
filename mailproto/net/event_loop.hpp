#pragma once
// Event loops: one thread each, running queued tasks in order, timers and the I/O of the channels
// that belong to it.
//
// A connection's channel, its handlers, its write promises and its timers all live on one loop, so
// they need no locks among themselves. Other threads hand work to the loop with execute() or
// submit(); both always queue, never run inline, so a task queued from the loop's own thread runs
// after the current one, in FIFO order.

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "mailproto/net/clock.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/net/future.hpp"
#include "mailproto/net/time_amount.hpp"
#include "mailproto/net/unique_function.hpp"

namespace tarnwick::net {

namespace detail {
struct ScheduledTaskState;
struct EventLoopImpl;
}  // namespace detail

// A task scheduled on an event loop. cancel() before it has run guarantees that it never runs and
// fails futureResult() with EventLoopError::cancelled; cancelling later does nothing.
template <class T>
class Scheduled {
 public:
  Scheduled(std::shared_ptr<detail::ScheduledTaskState> state, Future<T> result)
      : state_(std::move(state)), result_(std::move(result)) {}
  void cancel() const;  // thread-safe
  const Future<T>& futureResult() const { return result_; }

 private:
  std::shared_ptr<detail::ScheduledTaskState> state_;
  Future<T> result_;
};

class EventLoop : public std::enable_shared_from_this<EventLoop> {
 public:
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop whose thread is calling, or null.
  static EventLoop* current() noexcept;
  bool inEventLoop() const noexcept { return current() == this; }

  // Queues the task; it runs on the loop's thread after everything queued before it. While the
  // loop shuts down it still runs there, in the loop's final drain; once the loop thread has run
  // its last task, the task runs at once on the calling thread, so that no completion is lost
  // (the loop's channels are closed by then) and nothing runs beside the loop's own work.
  void execute(UniqueFunction<void()> task);

  // Queues f and returns a future of its result (or of the exception it threw).
  template <class F>
  auto submit(F f) -> Future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    Promise<R> promise = makePromise<R>();
    execute([promise, f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise.succeed();
        } else {
          promise.succeed(f());
        }
      } catch (...) {
        promise.fail(std::current_exception());
      }
    });
    return promise.future();
  }

  // Runs f on the loop after `delay` (a negative delay counts as zero). The deadline is
  // now + delay, saturated, so TimeAmount::max never fires.
  template <class F>
  auto scheduleTask(TimeAmount delay, F f) -> Scheduled<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    Promise<R> promise = makePromise<R>();
    auto state = scheduleRaw(
        delay,
        [promise, f = std::move(f)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              promise.succeed();
            } else {
              promise.succeed(f());
            }
          } catch (...) {
            promise.fail(std::current_exception());
          }
        },
        [promise](std::exception_ptr why) { promise.fail(std::move(why)); });
    return Scheduled<R>(std::move(state), promise.future());
  }

  template <class T>
  Promise<T> makePromise() {
    return Promise<T>(weak_from_this());
  }

  Clock& clock() const noexcept;
  const std::string& name() const noexcept;

  // Internal: the implementation of channels and timers reaches the loop's I/O context here.
  detail::EventLoopImpl& impl() noexcept { return *impl_; }

 private:
  friend class EventLoopGroup;
  EventLoop(std::shared_ptr<Clock> clock, std::string name);

  // run on the loop when due; onCancel(reason) when cancelled or dropped at shutdown
  std::shared_ptr<detail::ScheduledTaskState> scheduleRaw(TimeAmount delay, UniqueFunction<void()> run,
                                                          UniqueFunction<void(std::exception_ptr)> onCancel);

  std::unique_ptr<detail::EventLoopImpl> impl_;
};

namespace detail {
void cancelScheduledTask(const std::shared_ptr<ScheduledTaskState>& state);
}

template <class T>
void Scheduled<T>::cancel() const {
  detail::cancelScheduledTask(state_);
}

// A fixed set of event loops, each on its own thread, handed out round-robin by next().
class EventLoopGroup {
 public:
  explicit EventLoopGroup(std::size_t threads = 1, std::shared_ptr<Clock> clock = systemClock());
  // Shuts down when that has not been done: synchronously, or in the background when called on
  // one of the group's own threads.
  ~EventLoopGroup();
  EventLoopGroup(const EventLoopGroup&) = delete;
  EventLoopGroup& operator=(const EventLoopGroup&) = delete;

  EventLoop& next();
  std::shared_ptr<EventLoop> nextShared();
  std::size_t size() const noexcept { return loops_.size(); }

  // Closes every channel of the group, fails pending scheduled tasks with
  // EventLoopError::shutdown, lets the loops finish what is queued and stops their threads.
  // The callback runs on a helper thread when all of it is done (null error: success).
  void shutdownGracefully(UniqueFunction<void(std::exception_ptr)> done);
  // The same, waiting for it; throws std::logic_error on one of the group's own threads.
  void syncShutdownGracefully();

 private:
  std::vector<std::shared_ptr<EventLoop>> loops_;
  std::size_t nextIndex_ = 0;
  std::mutex mutex_;
  bool shutDown_ = false;
};

}  // namespace tarnwick::net
