#pragma once
// The IDLE task of an account: one IDLE session after another on the account's inbox, for as
// long as the task is not cancelled and the engine exists. A server report of a change in the
// inbox schedules a pull one second later (each new report moves it), and a failed session is
// started again after a pause that grows from 5 to 300 seconds.
//
// No round follows another at once: after a session that ended normally the next one starts only
// after the debounce (1 second), so a server that ends IDLE as soon as it begins costs one round
// a second, not a busy loop; when there is nothing to watch (no inbox) the loop waits as after a
// failure. All waits go through an injected clock.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>

#include "core/accounts/open_once_gate.hpp"

namespace quenvale {

/// The waits of the IDLE task. `sleep` ends early with a std::system_error (operation_aborted)
/// when the waiting coroutine is cancelled.
class IdleClock {
 public:
  virtual ~IdleClock() = default;
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

/// Real waits on an Asio timer of the calling coroutine's executor (monotonic clock).
class SteadyIdleClock final : public IdleClock {
 public:
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

struct IdlePacing {
  static constexpr std::chrono::milliseconds debounce{1000};
  static constexpr std::chrono::milliseconds firstRetry{5000};
  static constexpr std::chrono::milliseconds longestRetry{300000};

  /// The retry delay after `delay`: doubled, at most the longest.
  static std::chrono::milliseconds nextRetry(std::chrono::milliseconds delay) {
    return std::min(delay * 2, longestRetry);
  }
};

/// What one round of the IDLE task found.
enum class IdleRound {
  /// A session ran and its event stream ended.
  ended,
  /// Nothing to watch (no account id, no inbox): wait as after a failure.
  nothingToWatch,
};

/// The IDLE task's loop. `round` runs one IDLE session (may throw); `alive` tells whether the
/// engine still exists. Ends when a wait is cancelled or the engine is gone; never throws.
inline asio::awaitable<void> runIdleLoop(std::function<asio::awaitable<IdleRound>()> round, std::function<bool()> alive,
                                         std::shared_ptr<IdleClock> clock) {
  std::chrono::milliseconds retry = IdlePacing::firstRetry;
  for (;;) {
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none || !alive()) co_return;
    std::chrono::milliseconds wait{0};
    bool failed = false;
    try {
      const IdleRound outcome = co_await round();
      if (outcome == IdleRound::ended) {
        retry = IdlePacing::firstRetry;
        wait = IdlePacing::debounce;
      } else {
        failed = true;
      }
    } catch (...) {
      failed = true;
    }
    if (failed) wait = retry;
    try {
      co_await clock->sleep(wait);
    } catch (...) {
      co_return;  // the task was cancelled during its pause
    }
    if (failed) retry = IdlePacing::nextRetry(retry);
  }
}

/// What stops an IDLE task from outside: a flag, and the end of the session it is watching.
struct IdleStop {
  bool stopped = false;
  /// Ends the running session's event stream; empty while no session runs.
  std::function<void()> endSession;

  void stop() {
    stopped = true;
    if (endSession) endSession();
  }
};

/// Opens once, when an IDLE task has ended; waiters before or after that go on.
using IdleEnd = OpenOnceGate;

/// A running IDLE task as the engine keeps it.
struct IdleTask {
  std::shared_ptr<IdleStop> stop;
  std::shared_ptr<asio::cancellation_signal> signal;
  std::shared_ptr<IdleEnd> ended;

  /// Ends the task: its pause, or its session's events, end at once. A session still being
  /// started ends as soon as it has started (see ended).
  void cancel() const {
    stop->stop();
    signal->emit(asio::cancellation_type::all);
  }
};

/// The pending inbox pull of one IDLE session: each schedule() cancels the previous pull (also
/// one already running, at its next wait) and starts a new one after the debounce. A pull's
/// failure is dropped.
class IdleDebounce {
 public:
  IdleDebounce(asio::any_io_executor executor, std::shared_ptr<IdleClock> clock,
               std::function<asio::awaitable<void>()> pull)
      : executor_(std::move(executor)), clock_(std::move(clock)), pull_(std::move(pull)) {}

  void schedule() {
    if (pending_) pending_->emit(asio::cancellation_type::all);
    pending_ = std::make_shared<asio::cancellation_signal>();
    auto clock = clock_;
    auto pull = pull_;
    // The task keeps its signal alive: the signal must outlive the slot the task is bound to.
    auto signal = pending_;
    auto task = [clock, pull, signal]() -> asio::awaitable<void> {
      try {
        co_await clock->sleep(IdlePacing::debounce);
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        co_await pull();
      } catch (...) {
      }
    };
    asio::co_spawn(executor_, std::move(task), asio::bind_cancellation_slot(pending_->slot(), asio::detached));
  }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<IdleClock> clock_;
  std::function<asio::awaitable<void>()> pull_;
  std::shared_ptr<asio::cancellation_signal> pending_;
};

}  // namespace quenvale
