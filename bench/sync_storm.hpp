#pragma once
// A storm of sync changes for the benchmarks: the engine's change callback called `rate` times a
// second for `seconds` from a thread of its own, while the main loop answers them.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "bench/timed_loop.hpp"

namespace kestovar::bench {

/// Runs the storm and returns its wall time. `beforeChange(i)` runs on the engine's thread before
/// the i-th callback (a store write, say).
inline TimedLoop::Steady::duration runSyncStorm(TimedLoop& loop, std::function<asio::awaitable<void>()> onChange,
                                                int seconds, int rate, std::function<void(long)> beforeChange = {}) {
  using Steady = TimedLoop::Steady;
  asio::io_context engine;
  const long total = static_cast<long>(seconds) * rate;
  const auto start = Steady::now();
  asio::co_spawn(
      engine,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(engine);
        for (long i = 0; i < total; ++i) {
          if (beforeChange) beforeChange(i);
          asio::co_spawn(engine, onChange(), asio::detached);
          timer.expires_at(start + std::chrono::microseconds(i * 1'000'000 / rate));
          co_await timer.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  std::atomic<bool> over{false};
  std::thread engineThread([&] {
    engine.run();
    over = true;
  });
  // The engine's callbacks wait for the main thread: the loop runs until the last has been answered.
  loop.runUntil([&] { return over.load(); }, std::chrono::seconds(seconds + 60));
  const auto wall = Steady::now() - start;
  engineThread.join();
  return wall;
}

}  // namespace kestovar::bench
