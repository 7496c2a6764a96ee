#pragma once
// The time source of event loops: when scheduled tasks and connect time-outs fire.
//
// The system clock drives real timers. ManualClock lets a test move time forward by hand, so a
// time-out of ten seconds fires at once and deterministically, without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mailproto/net/unique_function.hpp"

namespace tarnwick::net {

class EventLoop;

class Clock {
 public:
  class Timer {
   public:
    virtual ~Timer() = default;
    // Thread-safe and idempotent. A firing that was already queued may still run, so callers
    // keep their own "cancelled" state as well (scheduled tasks do).
    virtual void cancel() = 0;
  };

  virtual ~Clock() = default;

  // Nanoseconds since this clock's epoch; monotonic.
  virtual std::int64_t now() const = 0;

  // Queues `fire` on `loop` once now() has reached `deadline` (already past: as soon as possible).
  virtual std::unique_ptr<Timer> startTimer(EventLoop& loop, std::int64_t deadline, UniqueFunction<void()> fire) = 0;
};

// The monotonic system clock with real timers on the loop. Shared by every loop that gets no other.
std::shared_ptr<Clock> systemClock();

// Time that moves only when the test says so.
class ManualClock final : public Clock {
 public:
  std::int64_t now() const override;
  std::unique_ptr<Timer> startTimer(EventLoop& loop, std::int64_t deadline, UniqueFunction<void()> fire) override;

  // Moves time forward; every timer now due is queued on its loop, earliest deadline first.
  void advance(std::chrono::nanoseconds by);

  std::size_t pendingTimerCount() const;
  // Blocks until at least `count` timers are pending, i.e. until the code under test has armed
  // them; this is how a test knows it may advance the clock.
  void waitForPendingTimers(std::size_t count) const;

 private:
  struct Entry;
  class Handle;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::int64_t now_ = 0;
  std::uint64_t nextId_ = 0;
  std::vector<std::shared_ptr<Entry>> timers_;
};

}  // namespace tarnwick::net
