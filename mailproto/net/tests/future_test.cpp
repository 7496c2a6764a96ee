#include "mailproto/net/future.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mailproto/net/event_loop.hpp"

namespace tarnwick::net {
namespace {

TEST(Promise, FirstCompletionWinsAndCallbacksRunOnce) {
  Promise<int> promise;
  int successes = 0, failures = 0, completions = 0, seen = 0;
  promise.future().whenSuccess([&](int v) {
    ++successes;
    seen = v;
  });
  promise.future().whenFailure([&](std::exception_ptr) { ++failures; });
  promise.future().whenComplete([&](const Result<int>&) { ++completions; });

  EXPECT_TRUE(promise.succeed(7));
  EXPECT_FALSE(promise.succeed(8));
  EXPECT_FALSE(promise.fail(std::runtime_error("late")));

  EXPECT_EQ(successes, 1);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(promise.future().blockingWait().value(), 7);

  // Registered after completion: runs at once with the same outcome.
  int late = 0;
  promise.future().whenSuccess([&](int v) { late = v; });
  EXPECT_EQ(late, 7);
}

TEST(Promise, FailureCarriesTheErrorAndVoidPromisesWork) {
  Promise<void> promise;
  std::string message;
  promise.future().whenFailure([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
  });
  EXPECT_TRUE(promise.fail(std::runtime_error("boom")));
  EXPECT_FALSE(promise.succeed());
  EXPECT_EQ(message, "boom");
  EXPECT_THROW(promise.future().blockingWait().value(), std::runtime_error);
}

TEST(Promise, RacingCompletionsFromManyThreadsHaveExactlyOneWinner) {
  EventLoopGroup group(1);
  for (int round = 0; round < 50; ++round) {
    Promise<int> promise = group.next().makePromise<int>();
    std::atomic<int> callbacks{0};
    std::atomic<int> winners{0};
    promise.future().whenComplete([&](const Result<int>&) { ++callbacks; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        if (i % 2 ? promise.succeed(i) : promise.fail(std::runtime_error("x"))) ++winners;
      });
    }
    for (auto& t : threads) t.join();
    promise.future().blockingWait();
    // The callback runs on the loop; one more task queued behind it proves it has run.
    group.next().submit([] {}).blockingWait();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(callbacks.load(), 1);
  }
}

TEST(Promise, CallbacksRunOnThePromisesLoopWhenCompletedElsewhere) {
  EventLoopGroup group(1);
  EventLoop& loop = group.next();
  Promise<int> promise = loop.makePromise<int>();
  Promise<bool> ranOnLoop;
  promise.future().whenComplete([&](const Result<int>&) { ranOnLoop.succeed(loop.inEventLoop()); });
  std::thread([&] { promise.succeed(1); }).join();
  EXPECT_TRUE(ranOnLoop.future().blockingWait().value());
  // Waiting on the loop's own thread would never end, so it is refused.
  auto refused = loop.submit([&] {
    try {
      promise.future().blockingWait();
      return false;
    } catch (const std::logic_error&) {
      return true;
    }
  });
  EXPECT_TRUE(refused.blockingWait().value());
}

TEST(Promise, CompleteWithForwardsTheOutcome) {
  Promise<std::string> source, target;
  target.completeWith(source.future());
  EXPECT_FALSE(target.future().isDone());
  source.succeed("done");
  EXPECT_EQ(target.future().blockingWait().value(), "done");
}

}  // namespace
}  // namespace tarnwick::net
