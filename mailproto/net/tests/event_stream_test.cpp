#include "mailproto/net/event_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <thread>

#include <gtest/gtest.h>

#include "mailproto/net/await.hpp"

namespace tarnwick::net {
namespace {

TEST(EventStream, DeliversBufferedEventsInOrderThenTheEnd) {
  auto [stream, continuation] = EventStream<int>::make();
  std::optional<StreamTermination> termination;
  continuation.onTermination([&](StreamTermination t) { termination = t; });
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(continuation.yield(i));
  continuation.finish();
  EXPECT_EQ(termination, StreamTermination::finished);
  EXPECT_FALSE(continuation.yield(4));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(stream.next().blockingWait().value(), i);
  EXPECT_EQ(stream.next().blockingWait().value(), std::nullopt);
  EXPECT_EQ(stream.next().blockingWait().value(), std::nullopt);
}

TEST(EventStream, EndsWithAnErrorAfterTheBufferedEventsThenTheEnd) {
  // The error reaches a consumer that finds it buffered and one that already waits.
  for (const bool waiting : {false, true}) {
    auto [stream, continuation] = EventStream<int>::make();
    std::optional<StreamTermination> termination;
    continuation.onTermination([&](StreamTermination t) { termination = t; });
    continuation.yield(1);
    EXPECT_EQ(stream.next().blockingWait().value(), 1);
    std::optional<Future<std::optional<int>>> pending;
    if (waiting) {
      pending = stream.next();
    } else {
      continuation.yield(2);
    }
    continuation.finish(std::make_exception_ptr(std::runtime_error("dropped")));
    EXPECT_EQ(termination, StreamTermination::finished);
    EXPECT_FALSE(continuation.yield(3));
    if (!waiting) EXPECT_EQ(stream.next().blockingWait().value(), 2);
    auto failed = pending ? *pending : stream.next();
    EXPECT_THROW(failed.blockingWait().value(), std::runtime_error);
    EXPECT_EQ(stream.next().blockingWait().value(), std::nullopt);
  }
}

TEST(EventStream, ConsumerCancellingRunsTheTerminationActionOnceAndRefusesEvents) {
  std::optional<EventStream<std::string>::Continuation> producer;
  int terminations = 0;
  std::optional<StreamTermination> how;
  {
    auto [stream, continuation] = EventStream<std::string>::make();
    producer = continuation;
    continuation.onTermination([&](StreamTermination t) {
      ++terminations;
      how = t;
    });
    continuation.yield("dropped with the consumer");
    auto waiting = stream.next();  // takes the buffered event
    EXPECT_EQ(waiting.blockingWait().value(), "dropped with the consumer");
    auto pending = stream.next();
    stream.cancel();
    EXPECT_EQ(pending.blockingWait().value(), std::nullopt);
  }  // the consumer's end is dropped as well: no second termination
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(how, StreamTermination::cancelled);
  EXPECT_TRUE(producer->isTerminated());
  EXPECT_FALSE(producer->yield("late"));
  producer->finish();
  EXPECT_EQ(terminations, 1);
}

TEST(EventStream, ASecondConcurrentNextIsRefused) {
  auto [stream, continuation] = EventStream<int>::make();
  auto first = stream.next();
  auto second = stream.next();
  EXPECT_THROW(second.blockingWait().value(), std::logic_error);
  continuation.yield(9);
  EXPECT_EQ(first.blockingWait().value(), 9);
}

TEST(EventStream, CoroutineConsumerResumesOnItsOwnExecutorWhileAnotherThreadProduces) {
  auto [stream, continuation] = EventStream<int>::make();
  asio::io_context consumerContext;
  std::vector<int> received;
  bool allOnConsumerThread = true;
  std::thread::id consumerThread;
  asio::co_spawn(
      consumerContext,
      [&, s = std::move(stream)]() mutable -> asio::awaitable<void> {
        while (auto event = co_await nextEvent(s)) {
          received.push_back(*event);
          allOnConsumerThread = allOnConsumerThread && std::this_thread::get_id() == consumerThread;
        }
      },
      asio::detached);
  std::thread producer([c = continuation] {
    for (int i = 0; i < 1000; ++i) c.yield(i);
    c.finish();
  });
  consumerThread = std::this_thread::get_id();
  consumerContext.run();  // returns when the coroutine has seen the end
  producer.join();
  ASSERT_EQ(received.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(received[i], i);
  EXPECT_TRUE(allOnConsumerThread);
}

}  // namespace
}  // namespace tarnwick::net
