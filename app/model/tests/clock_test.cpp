/*
 * Checks the fake clock, which moves only through advance(), and the real one, whose timers fire
 * from the main loop. Coroutines spawned on the main executor sleep on a clock and then append
 * their tag to a shared vector, so its contents show who woke and in what order. Nothing is
 * resumed until the loop runs, hence a runUntilIdle() or runUntil() before results are checked.
 */
#include <glib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <vector>

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;
using ClockTest = MainLoopTest;

// The frame keeps references to the clock and the vector, so both must outlive a detached sleep.
asio::awaitable<void> sleepThenNote(Clock& clock, Clock::Duration delay, std::vector<int>& woke, int tag) {
  co_await clock.sleep(delay);
  woke.push_back(tag);
}

TEST_F(ClockTest, FakeSleepsWakeOnlyWhenAdvancedPastThemInDueOrder) {
  FakeClock clock(*main_, std::chrono::system_clock::time_point{});
  std::vector<int> woke;
  asio::any_io_executor main = main_->executor();
  asio::co_spawn(main, sleepThenNote(clock, 2s, woke, 2), asio::detached);
  asio::co_spawn(main, sleepThenNote(clock, 1s, woke, 1), asio::detached);
  // Due at the same moment as tag 1 but spawned later: equal deadlines must wake in spawn order.
  asio::co_spawn(main, sleepThenNote(clock, 1s, woke, 11), asio::detached);
  runUntilIdle();
  EXPECT_EQ(clock.waitingCount(), 3u);

  clock.advance(999ms);
  runUntilIdle();
  EXPECT_TRUE(woke.empty());

  // One step from 999ms to 5999ms crosses both deadlines.
  clock.advance(5s);
  runUntilIdle();
  EXPECT_EQ(woke, (std::vector<int>{1, 11, 2}));
  EXPECT_EQ(clock.now(), std::chrono::system_clock::time_point{} + 5999ms);
}

TEST_F(ClockTest, AFakeSleepThatIsDueAlreadyCompletesWithoutAnAdvance) {
  FakeClock clock(*main_, std::chrono::system_clock::now());
  std::vector<int> woke;
  asio::co_spawn(asio::any_io_executor(main_->executor()), sleepThenNote(clock, -5ms, woke, 1), asio::detached);
  asio::co_spawn(asio::any_io_executor(main_->executor()), sleepThenNote(clock, 0ms, woke, 2), asio::detached);
  runUntilIdle();
  EXPECT_EQ(woke, (std::vector<int>{1, 2}));
}

TEST_F(ClockTest, CancelledFakeCallNeverRuns) {
  FakeClock clock(*main_, std::chrono::system_clock::now());
  int ran = 0;
  const auto id = clock.schedule(1s, [&] { ++ran; });
  clock.cancel(id);
  // Goes past the 1s deadline, so only the cancellation can keep the count at zero.
  clock.advance(2s);
  runUntilIdle();
  EXPECT_EQ(ran, 0);
}

TEST_F(ClockTest, SystemClockSleepCompletesFromTheMainLoop) {
  SystemClock clock(*main_);
  std::vector<int> woke;
  asio::co_spawn(asio::any_io_executor(main_->executor()), sleepThenNote(clock, 0ms, woke, 7), asio::detached);
  EXPECT_TRUE(woke.empty());
  runUntil([&] { return !woke.empty(); });
  EXPECT_EQ(woke, std::vector<int>{7});
}

// Counts ended coroutine frames, whether they finished or were destroyed while suspended; an empty
// `woke` tells the second case.
struct Gone {
  int& count;
  ~Gone() { ++count; }
};

asio::awaitable<void> sleepHolding(Clock& clock, Clock::Duration delay, std::vector<int>& woke, int& gone, int tag) {
  Gone guard{gone};
  co_await clock.sleep(delay);
  woke.push_back(tag);
}

// At the application's end the main context goes while tasks may still wait on the clock, and the
// address-book teardown runs the main loop once more: a stopped clock fires nothing, and what its
// timers would have resumed is destroyed.
TEST_F(ClockTest, AStoppedSystemClockFiresNothingAndDropsWhatWaited) {
  SystemClock clock(*main_);
  std::vector<int> woke;
  int gone = 0;
  asio::co_spawn(asio::any_io_executor(main_->executor()), sleepHolding(clock, 5ms, woke, gone, 1), asio::detached);
  runUntilIdle();
  clock.stop();
  runUntilIdle();  // the frames of a dropped wait go through the main executor
  EXPECT_EQ(gone, 1);
  asio::co_spawn(asio::any_io_executor(main_->executor()), sleepHolding(clock, 0ms, woke, gone, 2), asio::detached);
  // Real time, well beyond the 5ms sleep, for a surviving timer to show itself; FALSE keeps an
  // idle iteration from blocking past the end.
  const auto end = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(main_->glibContext(), FALSE);
  EXPECT_TRUE(woke.empty());
  EXPECT_EQ(gone, 2);
  clock.cancel(1);
}

}  // namespace
}  // namespace kestovar::testing
