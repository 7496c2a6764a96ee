#pragma once
// Pieces of the IDLE tests: a manual clock that records every wait the code under test arms (so a
// test reads each checkpoint and backoff delay exactly and moves time past it), and a reader of
// an event stream with a guard against hangs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mailproto/net/clock.hpp"
#include "mailproto/net/event_stream.hpp"

namespace tarnwick::testing {

class RecordingClock final : public net::Clock {
 public:
  std::int64_t now() const override { return inner_.now(); }
  std::unique_ptr<Timer> startTimer(net::EventLoop& loop, std::int64_t deadline,
                                    net::UniqueFunction<void()> fire) override {
    const std::int64_t delay = deadline - inner_.now();
    // Armed before it is announced: a test that moves time on seeing it must find it pending.
    auto timer = inner_.startTimer(loop, deadline, std::move(fire));
    {
      std::lock_guard guard(mutex_);
      delays_.push_back(delay);
    }
    changed_.notify_all();
    return timer;
  }

  /// Waits until the code under test has armed `count` waits in all and returns the delay of the
  /// last of them in seconds. Throws when that does not happen (a hang guard, not a measurement).
  double waitForTimer(std::size_t count, std::chrono::seconds hangLimit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, hangLimit, [&] { return delays_.size() >= count; }))
      throw std::runtime_error("no wait was armed");
    return static_cast<double>(delays_[count - 1]) / 1e9;
  }
  std::size_t timerCount() const {
    std::lock_guard guard(mutex_);
    return delays_.size();
  }
  void advance(double seconds) {
    inner_.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9 + 0.5)));
  }
  std::size_t pendingTimerCount() const { return inner_.pendingTimerCount(); }

 private:
  net::ManualClock inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> delays_;
};

/// The next event, or nothing at the stream's end; throws when neither comes in time.
template <class T>
std::optional<T> nextWithin(net::EventStream<T>& stream, std::chrono::seconds hangLimit = std::chrono::seconds(60)) {
  auto future = stream.next();
  const auto limit = std::chrono::steady_clock::now() + hangLimit;
  while (!future.isDone()) {
    if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("no event came");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return future.poll()->value();
}

/// Polls until the condition holds; throws when it does not in time (a hang guard).
template <class F>
void waitUntil(F condition, std::chrono::seconds hangLimit = std::chrono::seconds(60)) {
  const auto limit = std::chrono::steady_clock::now() + hangLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("condition never held");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tarnwick::testing
