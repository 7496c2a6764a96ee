#pragma once
// Time as the application model sees it: the wall clock (instants stored and shown), the
// monotonic clock (delays, coalescing, time-outs) and sleeps that resume on the main context.
//
// The model never sleeps a thread: a sleep is an awaitable that completes from the main loop.
// SystemClock uses GLib timeout sources; FakeClock moves only when a test advances it, so the
// model's delays (the one-second reload coalescing, time-outs, backoffs) run in tests with a
// real main loop and no waiting.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/model/main_context.hpp"
#include "core/model/date.hpp"

namespace kestovar {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  /// The wall-clock instant.
  virtual quenvale::Date now() const = 0;
  /// The monotonic instant (never goes back; unaffected by wall-clock changes).
  virtual Monotonic monotonicNow() const = 0;
  /// Runs `done` on the main context once `delay` has passed on the monotonic clock. Returns an
  /// id for cancel().
  virtual std::uint64_t schedule(Duration delay, std::function<void()> done) = 0;
  /// Drops a scheduled call that has not run; unknown ids are ignored.
  virtual void cancel(std::uint64_t id) = 0;

  /// Completes on the main context after `delay`. The clock must exist when the sleep starts; a
  /// sleep still waiting when the clock goes is dropped with the coroutine that waits. A
  /// coroutine holding nothing but weak references checks them after the sleep.
  asio::awaitable<void> sleep(Duration delay);
};

/// The real clocks; sleeps are GLib timeout sources of the main context.
class SystemClock final : public Clock {
 public:
  explicit SystemClock(MainContext& main) : main_(main) {}
  ~SystemClock() override;
  quenvale::Date now() const override { return std::chrono::system_clock::now(); }
  Monotonic monotonicNow() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t schedule(Duration delay, std::function<void()> done) override;
  void cancel(std::uint64_t id) override;
  /// Drops every waiting timer (what it would have resumed is destroyed, not run) and every later
  /// one; the main context is not used again. Called before the main context goes.
  void stop();

 private:
  struct Pending;
  static int fire(void* pending);
  MainContext& main_;
  bool stopped_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, unsigned> sources_;
};

/// A clock that moves only when told to. Due calls are handed to the main context in the order
/// of their due time (then of scheduling); run the main loop afterwards to let them happen.
class FakeClock final : public Clock {
 public:
  FakeClock(MainContext& main, quenvale::Date start);
  quenvale::Date now() const override { return wall_; }
  Monotonic monotonicNow() const override { return mono_; }
  std::uint64_t schedule(Duration delay, std::function<void()> done) override;
  void cancel(std::uint64_t id) override;

  /// Moves both clocks forward; calls that fall due are posted to the main context.
  void advance(Duration by);
  /// Sets the wall clock alone (the monotonic clock does not follow).
  void setWall(quenvale::Date wall) { wall_ = wall; }
  /// Scheduled calls not yet due.
  std::size_t waitingCount() const { return waiting_.size(); }

 private:
  MainContext& main_;
  quenvale::Date wall_;
  Monotonic mono_;
  std::uint64_t next_ = 1;
  struct Waiting {
    Monotonic due;
    std::function<void()> done;
  };
  std::map<std::uint64_t, Waiting> waiting_;
};

}  // namespace kestovar
