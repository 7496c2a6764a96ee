/*
 * Tests the pacing of the IDLE loop and the debouncing of its reports without waiting in real
 * time. Both take an `IdleClock`, and `ManualIdleClock` stands in for it in one of two ways: it
 * ends each wait at once and jumps ahead, or it parks the waiting coroutine until `advance` passes
 * its deadline. `advance` only marks and wakes; the woken coroutine runs at the next `io.poll()`,
 * so the two calls go in pairs.
 */
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <list>
#include <stdexcept>

#include "core/sync/engine_idle.hpp"

namespace quenvale {
namespace idle_loop_test {

using std::chrono::milliseconds;

/// Time that moves only when the test says so; every wait is recorded.
class ManualIdleClock final : public IdleClock {
 public:
  asio::awaitable<void> sleep(milliseconds duration) override {
    waits.push_back(duration);
    // The wait is recorded before this throw, so a limit of n leaves exactly n entries in `waits`.
    if (stopAfterWaits && waits.size() >= *stopAfterWaits) throw std::system_error(asio::error::operation_aborted);
    if (instant) {
      now += duration;
      co_return;
    }
    // A timer set to the end of time does not run out by itself; it ends only when `advance` or a
    // cancellation of the coroutine cancels it.
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto sleeper = std::make_shared<Sleeper>(Sleeper{now + duration, &timer});
    sleepers.push_back(sleeper);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // Must happen before the coroutine ends, because the list entry points at the timer in this
    // frame. Redirecting the error above makes sure this line is reached.
    sleepers.remove(sleeper);
    // Both endings cancel the timer, so its error code cannot tell them apart; only `advance` sets
    // `fired`.
    if (!sleeper->fired) throw std::system_error(asio::error::operation_aborted);
  }
  void advance(milliseconds by) {
    now += by;
    for (auto& sleeper : sleepers)
      if (!sleeper->fired && sleeper->deadline <= now) {
        sleeper->fired = true;
        sleeper->timer->cancel();
      }
  }

  milliseconds now{0};
  std::vector<milliseconds> waits;
  std::optional<std::size_t> stopAfterWaits;
  /// Every wait ends at once, time jumping ahead by its length.
  bool instant = false;

 private:
  struct Sleeper {
    milliseconds deadline;
    asio::steady_timer* timer;
    bool fired = false;
  };
  std::list<std::shared_ptr<Sleeper>> sleepers;
};

struct LoopRun {
  asio::io_context io;
  std::shared_ptr<ManualIdleClock> clock = std::make_shared<ManualIdleClock>();
  int rounds = 0;
  bool ended = false;

  /// Runs the loop with rounds that answer `script(roundNumber)` at once, until the clock has
  /// been asked for `waits` waits (the last one ends the loop as a cancelled wait would).
  void run(std::function<IdleRound(int)> script, std::size_t waits) {
    clock->stopAfterWaits = waits;
    clock->instant = true;
    // Rounds are numbered from 1, since the counter is raised before the script sees it.
    auto round = [this, script]() -> asio::awaitable<IdleRound> { co_return script(++rounds); };
    asio::co_spawn(
        io,
        [this, round]() -> asio::awaitable<void> {
          // Named arguments: GCC 12 destroys temporaries of a call inside co_await twice.
          std::function<asio::awaitable<IdleRound>()> rounds = round;
          std::function<bool()> alive = [] { return true; };
          co_await runIdleLoop(rounds, alive, clock);
          // Reached only if the loop returns normally when its wait is aborted; an exception
          // leaving it would keep `ended` false.
          ended = true;
        },
        asio::detached);
    io.run();
  }
};

// Never returns a value, but the declared type lets it serve as a script and as one branch of a
// conditional expression.
IdleRound failing(int) { throw std::runtime_error("IDLE refused"); }

TEST(SyncIdleTest, SessionsThatEndAtOnceNeverSpin) {
  LoopRun run;
  run.run([](int) { return IdleRound::ended; }, 200);
  EXPECT_TRUE(run.ended);
  // Every round is followed by a wait of at least the debounce before the next one.
  EXPECT_EQ(run.rounds, 200);
  EXPECT_EQ(run.clock->waits, std::vector<milliseconds>(200, IdlePacing::debounce));
}

TEST(SyncIdleTest, FailuresBackOffAndANormalEndResetsTheDelay) {
  struct Case {
    std::function<IdleRound(int)> script;
    std::vector<milliseconds> waits;
  };
  // The delay doubles from 5 s, and 160 s doubled would be 320 s, so it is held at 300 s. In the
  // second case round 4 ends normally: the loop waits 1 s, and the next failure starts again at 5
  // s. Having nothing to watch backs off like a failure.
  const std::vector<Case> cases{
      {failing,
       {milliseconds(5000), milliseconds(10000), milliseconds(20000), milliseconds(40000), milliseconds(80000),
        milliseconds(160000), milliseconds(300000), milliseconds(300000)}},
      {[](int n) { return n == 4 ? IdleRound::ended : failing(n); },
       {milliseconds(5000), milliseconds(10000), milliseconds(20000), milliseconds(1000), milliseconds(5000),
        milliseconds(10000)}},
      {[](int) { return IdleRound::nothingToWatch; },
       {milliseconds(5000), milliseconds(10000), milliseconds(20000), milliseconds(40000)}},
  };
  for (const auto& c : cases) {
    LoopRun run;
    run.run(c.script, c.waits.size());
    EXPECT_EQ(run.clock->waits, c.waits);
    EXPECT_EQ(run.rounds, static_cast<int>(c.waits.size()));
  }
}

TEST(SyncIdleTest, CancelledTaskEndsDuringItsPause) {
  asio::io_context io;
  auto clock = std::make_shared<ManualIdleClock>();
  int rounds = 0;
  bool ended = false;
  asio::cancellation_signal stop;
  auto round = [&]() -> asio::awaitable<IdleRound> {
    ++rounds;
    throw std::runtime_error("refused");
    // Never reached, but a `co_return` makes the lambda a coroutine; without it the exception
    // would be thrown by the call itself, not by the awaited round.
    co_return IdleRound::ended;
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::function<asio::awaitable<IdleRound>()> rounds = round;
        std::function<bool()> alive = [] { return true; };
        co_await runIdleLoop(rounds, alive, clock);
        ended = true;
      },
      asio::bind_cancellation_slot(stop.slot(), asio::detached));
  io.poll();
  EXPECT_EQ(rounds, 1);
  stop.emit(asio::cancellation_type::all);
  io.poll();
  // Longer than the longest back-off of 300 s, so a loop that was still sleeping would start a
  // second round here.
  clock->advance(milliseconds(600000));
  io.poll();
  EXPECT_EQ(rounds, 1);
  EXPECT_TRUE(ended);
}

TEST(SyncIdleTest, ABurstOfReportsGivesOnePullAfterTheLast) {
  asio::io_context io;
  auto clock = std::make_shared<ManualIdleClock>();
  std::vector<milliseconds> pulls;
  IdleDebounce debounce(io.get_executor(), clock, [&]() -> asio::awaitable<void> {
    pulls.push_back(clock->now);
    co_return;
  });
  for (int i = 0; i < 5; ++i) {
    // The poll that follows lets the new wait begin before time moves, since its deadline is
    // worked out from `now` at that moment.
    debounce.schedule();
    io.poll();
    clock->advance(milliseconds(100));
    io.poll();
  }
  clock->advance(milliseconds(800));  // 1.3 s: 0.9 s after the fifth report
  io.poll();
  EXPECT_TRUE(pulls.empty());
  clock->advance(milliseconds(100));
  io.poll();
  // The reports came at 0, 100, 200, 300 and 400 ms; the last one plus the debounce of 1000 ms
  // gives 1400.
  EXPECT_EQ(pulls, std::vector<milliseconds>{milliseconds(1400)});
  clock->advance(milliseconds(5000));
  io.poll();
  EXPECT_EQ(pulls.size(), 1u);
}

}  // namespace idle_loop_test
}  // namespace quenvale
