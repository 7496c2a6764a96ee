// The connection thread's loop: it ends as io_context::run() does, runs what other threads hand
// it, and sleeps when there is nothing to do.

#include "api/http/polling_loop.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace mailapi::testing {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds threadCPUTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(PollingLoop, EndsAsRunDoesAndRunsEverythingHandedToItInOrder) {
  for (const auto pollTime : {0us, 75us, 5000us}) {
    SCOPED_TRACE(pollTime.count());
    // Out of work: a timer and the handlers it posts, then the loop returns by itself.
    {
      asio::io_context io(1);
      std::vector<int> order;
      asio::steady_timer timer(io, 5ms);
      timer.async_wait([&](std::error_code) {
        order.push_back(1);
        asio::post(io, [&] { order.push_back(2); });
      });
      asio::post(io, [&] { order.push_back(0); });
      runPolling(io, pollTime);
      EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
      EXPECT_TRUE(io.stopped());
    }
    // Held open by a work guard: handlers posted from another thread, one at a time with pauses
    // longer than the poll, all run; stop() from that thread ends the loop while it sleeps.
    {
      asio::io_context io(1);
      auto work = asio::make_work_guard(io);
      std::atomic<int> ran{0};
      std::thread loop([&] { runPolling(io, pollTime); });
      for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        asio::post(io, [&, i] {
          if (ran.load() == i) ++ran;
          done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready) << i;
        if (i % 5 == 0) std::this_thread::sleep_for(20ms);
      }
      EXPECT_EQ(ran.load(), 20);
      io.stop();
      loop.join();
    }
  }
}

TEST(PollingLoop, AnIdleLoopSleepsInsteadOfPolling) {
  asio::io_context io(1);
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { runPolling(io, 5000us); });
  auto cpuTimeOnLoop = [&] {
    std::promise<std::chrono::nanoseconds> time;
    asio::post(io, [&] { time.set_value(threadCPUTime()); });
    return time.get_future().get();
  };
  const auto before = cpuTimeOnLoop();
  // Wake-ups by a timer every 50 ms, as a connection's watchdog might: each is followed by one
  // bounded poll at most, then sleep.
  asio::steady_timer tick(io);
  std::function<void(std::error_code)> again = [&](std::error_code error) {
    if (error) return;
    tick.expires_after(50ms);
    tick.async_wait(again);
  };
  asio::post(io, [&] { again({}); });
  std::this_thread::sleep_for(500ms);
  const auto used = cpuTimeOnLoop() - before;
  asio::post(io, [&] { tick.cancel(); });
  io.stop();
  loop.join();
  // Polling throughout would take the whole 500 ms; about eleven polls of 5 ms take about 55.
  EXPECT_LT(used, 150ms) << std::chrono::duration<double, std::milli>(used).count() << " ms";
}

}  // namespace
}  // namespace mailapi::testing
