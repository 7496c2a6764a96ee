/*
 * Checks the event loop's queue order, result passing, timers, cancellation and shutdown, and the
 * saturating arithmetic behind its deadlines. The tests act from the gtest thread, which belongs
 * to no loop and may therefore block on futures; that wait is also what makes a task's effects
 * visible before they are asserted. Where timing matters, a ManualClock replaces the system clock,
 * so deadlines pass when the test advances it. State shared with the loop is either touched on the
 * loop alone, guarded by a mutex, atomic, or read after the loop has stopped.
 */
#include "mailproto/net/event_loop.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::net {
namespace {

// Blocks until the future completes, then lets value() rethrow the stored error to read its kind.
// An exception of another type escapes to the calling test; a success is recorded as a failure,
// and the kind returned then is a mere filler. Call it off the future's own loop, where
// blockingWait() throws.
EventLoopError::Kind errorKind(const Future<void>& future) {
  try {
    future.blockingWait().value();
  } catch (const EventLoopError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no EventLoopError";
  return EventLoopError::Kind::shutdown;
}

TEST(EventLoop, TasksRunInQueueOrderAndNeverInline) {
  EventLoopGroup group(1);
  EventLoop& loop = group.next();
  std::vector<std::string> order;  // touched only on the loop
  // The loop waits until every task below is queued, so that the task queued from the loop
  // comes after all of them whatever the threads' timing.
  std::promise<void> queued;
  loop.execute([ready = queued.get_future().share()] { ready.wait(); });
  for (int i = 0; i < 100; ++i) loop.execute([&, i] { order.push_back(std::to_string(i)); });
  loop.execute([&] {
    order.push_back("outer-begin");
    loop.execute([&] { order.push_back("queued-from-loop"); });
    order.push_back("outer-end");
  });
  loop.execute([&] { order.push_back("after-outer"); });
  // Copies the vector on the loop, so the test thread compares its own snapshot without a lock.
  // The snapshot is queued before the outer task runs, hence ahead of queued-from-loop: 100
  // numbers plus outer-begin, outer-end and after-outer make 103 entries.
  auto done = loop.submit([&] { return order; });
  queued.set_value();
  auto seen = done.blockingWait().value();
  // The task queued from the loop itself runs after what was queued before it, not inside the
  // task that queued it.
  ASSERT_EQ(seen.size(), 103u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  EXPECT_EQ(seen[100], "outer-begin");
  EXPECT_EQ(seen[101], "outer-end");
  EXPECT_EQ(seen[102], "after-outer");
  // The nested task was queued before the first snapshot was taken, so a second submit is bound to
  // run behind it.
  EXPECT_EQ(loop.submit([&] { return order.back(); }).blockingWait().value(), "queued-from-loop");
}

TEST(EventLoop, SubmitCarriesResultsAndExceptions) {
  EventLoopGroup group(2);
  EXPECT_EQ(group.next().submit([] { return 42; }).blockingWait().value(), 42);
  // submit() catches the exception on the loop and stores it in the promise; it reappears on the
  // test thread when value() is called.
  auto failed = group.next().submit([]() -> int { throw std::runtime_error("in task"); });
  EXPECT_THROW(failed.blockingWait().value(), std::runtime_error);
  EXPECT_TRUE(group.next().submit([&] { return EventLoop::current() != nullptr; }).blockingWait().value());
  EXPECT_EQ(EventLoop::current(), nullptr);
}

TEST(EventLoop, ScheduledTasksFireInDeadlineOrderWhenTheClockAdvances) {
  auto clock = std::make_shared<ManualClock>();
  EventLoopGroup group(1, clock);
  EventLoop& loop = group.next();
  std::mutex mutex;
  std::vector<int> fired;
  auto record = [&](int n) {
    // n is copied because the parameter is gone once record returns; mutex and fired stay
    // references to the test's locals.
    return [&, n] {
      std::lock_guard lock(mutex);
      fired.push_back(n);
    };
  };
  // Scheduled out of deadline order (30, 5, 10, 7), so firing in order of creation would be
  // noticed.
  auto late = loop.scheduleTask(TimeAmount::seconds(30), record(30));
  auto early = loop.scheduleTask(TimeAmount::seconds(5), record(5));
  auto middle = loop.scheduleTask(TimeAmount::seconds(10), record(10));
  auto cancelled = loop.scheduleTask(TimeAmount::seconds(7), record(7));
  auto never = loop.scheduleTask(TimeAmount::seconds(TimeAmount::max), record(-1));

  cancelled.cancel();
  EXPECT_EQ(errorKind(cancelled.futureResult()), EventLoopError::Kind::cancelled);

  // At 9 s the 5 s task is due, the 7 s one is cancelled and the 10 s one is still ahead.
  clock->advance(std::chrono::seconds(9));
  early.futureResult().blockingWait().value();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, std::vector<int>{5});
  }
  // The clock jumps to 69 s, making the 10 s and 30 s tasks due in one step; they must still run
  // by deadline, although the 30 s one was scheduled first.
  clock->advance(std::chrono::seconds(60));
  late.futureResult().blockingWait().value();
  middle.futureResult().blockingWait().value();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int>{5, 10, 30}));
  }
  // Cancelling after it ran changes nothing.
  early.cancel();
  EXPECT_TRUE(early.futureResult().blockingWait().isSuccess());

  // INT64_MAX seconds saturates to the largest deadline instead of wrapping into the past.
  clock->advance(std::chrono::hours(24 * 365 * 100));
  // The century just added is about 3.15e18 ns, still below the int64 limit of about 9.22e18, so a
  // saturated deadline lies ahead while a wrapped one would have fired.
  EXPECT_FALSE(never.futureResult().isDone());
  never.cancel();
  EXPECT_EQ(errorKind(never.futureResult()), EventLoopError::Kind::cancelled);
}

TEST(EventLoop, CancelFromAnotherThreadRacingTheFiringRunsTheTaskAtMostOnce) {
  EventLoopGroup group(1);
  EventLoop& loop = group.next();
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    // Every third round uses no delay and the others 1000 ns, to vary which side wins the race.
    auto task = loop.scheduleTask(TimeAmount::nanos(round % 3 == 0 ? 0 : 1000), [&] { ++runs; });
    task.cancel();
    // Either outcome settles the future, and waiting for it keeps runs alive for as long as the
    // task could still touch it.
    auto outcome = task.futureResult().blockingWait();
    // The task body runs before its promise succeeds, so success means exactly one run and a
    // cancellation means none.
    EXPECT_EQ(runs.load(), outcome.isSuccess() ? 1 : 0);
  }
}

TEST(EventLoop, RealTimersFireOnTheLoop) {
  EventLoopGroup group(1);
  EventLoop& loop = group.next();
  auto task = loop.scheduleTask(TimeAmount::milliseconds(1), [&] { return loop.inEventLoop(); });
  EXPECT_TRUE(task.futureResult().blockingWait().value());
}

TEST(EventLoop, ShutdownFailsPendingTasksAndLaterTasksStillRun) {
  // This clock is never advanced, so the pending task cannot fire and shutdown is what completes
  // its future.
  auto clock = std::make_shared<ManualClock>();
  auto group = std::make_unique<EventLoopGroup>(1, clock);
  // Shared ownership lets the test go on using the loop after its thread has stopped.
  auto loop = group->nextShared();
  auto pending = loop->scheduleTask(TimeAmount::seconds(1), [] {});
  Promise<void> done;
  group->shutdownGracefully([&](std::exception_ptr) { done.succeed(); });
  done.future().blockingWait();
  EXPECT_EQ(errorKind(pending.futureResult()), EventLoopError::Kind::shutdown);
  EXPECT_EQ(errorKind(loop->scheduleTask(TimeAmount::seconds(1), [] {}).futureResult()),
            EventLoopError::Kind::shutdown);
  // Nothing queued on a stopped loop is lost: it runs on the caller's thread.
  EXPECT_EQ(loop->submit([] { return 5; }).blockingWait().value(), 5);
  group.reset();
}

TEST(EventLoop, TasksHandedOverDuringTheFinalDrainRunOnTheLoopNotBesideIt) {
  auto group = std::make_unique<EventLoopGroup>(1);
  auto loop = group->nextShared();
  std::atomic<bool> shuttingDown = false;
  int runsSinceShutdown = 0;  // loop thread only
  std::atomic<bool> handedOverRan = false;
  std::atomic<bool> ranOnTheLoop = false;
  bool ranBeforeTheHandOverReturned = true;
  // Re-queues itself; its hundredth run after shutdown began is long past the loop's drain
  // rounds, in the loop thread's final drain. There it has another thread hand over a task.
  std::function<void()> requeue = [&] {
    // Counting begins once the flag is set. The hundredth run returns without queueing itself
    // again, which ends the chain and lets the drain finish.
    if (shuttingDown && ++runsSinceShutdown == 100) {
      std::thread other([&] {
        loop->execute([&] {
          ranOnTheLoop = loop->inEventLoop();
          handedOverRan = true;
        });
      });
      // Joining inside the task means the next line reads the flag after execute() has returned
      // but before the loop can reach the handed-over task. Had execute() run it inline on the
      // other thread, the flag would already be true.
      other.join();
      ranBeforeTheHandOverReturned = handedOverRan;
      return;
    }
    loop->execute([&] { requeue(); });
  };
  loop->execute([&] { requeue(); });
  shuttingDown = true;
  // Returns after the loop thread has stopped, so the plain int and bool can be read here without
  // synchronization.
  group->syncShutdownGracefully();
  EXPECT_EQ(runsSinceShutdown, 100);
  EXPECT_FALSE(ranBeforeTheHandOverReturned);  // it waited for the loop's current task
  EXPECT_TRUE(handedOverRan);
  EXPECT_TRUE(ranOnTheLoop);
  group.reset();
}

TEST(TimeAmount, ConversionsSaturateInsteadOfOverflowing) {
  struct Case {
    const char* name;
    TimeAmount got;
    std::int64_t want;
  };
  // The limit of 9,223,372,036,854,775,807 ns holds 9,223,372,036 whole seconds; one second more
  // saturates. Fractions go up to the next nanosecond, so 1.5 ns becomes 2, and NaN counts as
  // zero.
  const Case cases[] = {
      {"5 s", TimeAmount::seconds(5), 5'000'000'000},
      {"-5 s", TimeAmount::seconds(-5), -5'000'000'000},
      {"int64 max seconds", TimeAmount::seconds(TimeAmount::max), TimeAmount::max},
      {"int64 min seconds", TimeAmount::seconds(TimeAmount::min), TimeAmount::min},
      {"just above the limit", TimeAmount::seconds(9'223'372'037), TimeAmount::max},
      {"just below the limit", TimeAmount::seconds(9'223'372'036), 9'223'372'036'000'000'000},
      {"ms", TimeAmount::milliseconds(1500), 1'500'000'000},
      {"fraction rounds up", TimeAmount::fractionalSeconds(1.5e-9), 2},
      {"2.5 s", TimeAmount::fractionalSeconds(2.5), 2'500'000'000},
      {"huge double", TimeAmount::fractionalSeconds(1e300), TimeAmount::max},
      {"-huge double", TimeAmount::fractionalSeconds(-1e300), TimeAmount::min},
      {"NaN", TimeAmount::fractionalSeconds(std::nan("")), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.nanoseconds, c.want) << c.name;
  // The exact sum would pass the maximum by 4, so it is clamped; the next line mirrors this at the
  // minimum.
  EXPECT_EQ(saturatingAdd(TimeAmount::max - 1, 5), TimeAmount::max);
  EXPECT_EQ(saturatingAdd(TimeAmount::min + 1, -5), TimeAmount::min);
}

}  // namespace
}  // namespace tarnwick::net
