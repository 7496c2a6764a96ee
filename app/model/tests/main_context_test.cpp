#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using MainContextTest = MainLoopTest;

// A service operation in the shape the core services use: the body runs on the service's strand,
// the caller resumes on its own executor.
asio::awaitable<std::thread::id> onService(asio::strand<asio::io_context::executor_type> strand) {
  co_return co_await asio::co_spawn(
      strand, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }, asio::use_awaitable);
}

TEST_F(MainContextTest, WorkRunsLaterInOrderFromTheMainLoopNeverInsideExecute) {
  std::vector<int> ran;
  asio::any_io_executor executor = main_->executor();
  for (int i = 0; i < 3; ++i) asio::post(executor, [&ran, i] { ran.push_back(i); });
  asio::execution::execute(asio::require(executor, asio::execution::blocking.never), [&ran] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty());
  runUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(MainContextTest, WorkPostedFromManyThreadsAtOnceAllRunsWithTheLoopWaitingForIt) {
  // The loop blocks until woken: a post whose wake-up were lost would leave its work queued.
  constexpr int threads = 4;
  constexpr int posts = 5000;
  std::atomic<int> ran = 0;
  bool gaveUp = false;
  GSource* limit = g_timeout_source_new_seconds(20);
  g_source_set_callback(
      limit,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &gaveUp, nullptr);
  g_source_attach(limit, glib_);
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < posts; ++i) {
        main_->post([&ran] { ++ran; });
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  while (ran < threads * posts && !gaveUp) g_main_context_iteration(glib_, TRUE);
  for (auto& poster : posters) poster.join();
  runUntilIdle();
  EXPECT_FALSE(gaveUp);
  EXPECT_EQ(ran, threads * posts);
  g_source_destroy(limit);
  g_source_unref(limit);
}

TEST_F(MainContextTest, CoroutineAwaitingAServiceOnAnotherThreadResumesOnTheMainThread) {
  ServiceThread service;
  auto strand = asio::make_strand(service.io);
  const auto mainThread = std::this_thread::get_id();
  std::thread::id serviceRanOn, resumedOn;
  bool done = false;
  asio::co_spawn(
      asio::any_io_executor(main_->executor()),
      [&]() -> asio::awaitable<void> {
        serviceRanOn = co_await onService(strand);
        resumedOn = std::this_thread::get_id();
        done = true;
      },
      asio::detached);
  runUntil([&] { return done; });
  EXPECT_NE(serviceRanOn, mainThread);
  EXPECT_EQ(resumedOn, mainThread);
}

TEST_F(MainContextTest, ServiceAwaitingAMainThreadCallbackKeepsItsThreadFree) {
  // The service awaits a callback that runs on the main thread; meanwhile its thread serves other
  // work, so a callback waiting minutes for the user blocks nothing.
  ServiceThread service;
  std::atomic<int> otherWork = 0;
  std::atomic<bool> serviceDone = false;
  bool callbackRan = false;
  asio::any_io_executor main = main_->executor();
  asio::co_spawn(
      service.io,
      [&]() -> asio::awaitable<void> {
        co_await asio::co_spawn(
            main,
            [&]() -> asio::awaitable<void> {
              callbackRan = true;
              co_return;
            },
            asio::use_awaitable);
        serviceDone = true;
        main_->post([] {});  // wakes the test's main loop to look again
      },
      asio::detached);
  asio::post(service.io, [&] { ++otherWork; });
  // Nothing has run the main loop yet: the service's other work still gets done.
  while (otherWork == 0) std::this_thread::yield();
  EXPECT_FALSE(serviceDone);
  runUntil([&] { return serviceDone.load(); });
  EXPECT_TRUE(callbackRan);
}

// Work still queued when the context goes is destroyed, and destroying it may queue more work: that
// is destroyed too, and never touches the context's freed wake-up source.
TEST(MainContextEnd, WorkQueuedWhileQueuedWorkIsDestroyedIsDestroyedToo) {
  GMainContext* glib = g_main_context_new();
  auto main = std::make_unique<MainContext>(glib);
  int destroyed = 0;
  struct PostsWhenDestroyed {
    MainContext* main;
    int* destroyed;
    int depth;
    ~PostsWhenDestroyed() {
      if (!main) return;
      ++*destroyed;
      if (depth > 0) main->post([next = std::make_shared<PostsWhenDestroyed>(main, destroyed, depth - 1)] {});
    }
  };
  // GLib reports a call on a freed source as a critical warning (it would read freed memory).
  int criticals = 0;
  const guint handler = g_log_set_handler(
      "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &criticals);
  main->post([held = std::make_shared<PostsWhenDestroyed>(main.get(), &destroyed, 3)] {});
  main.reset();
  g_log_remove_handler("GLib", handler);
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(criticals, 0);
  g_main_context_unref(glib);
}

TEST_F(MainContextTest, AnExceptionInPostedWorkDoesNotStopTheQueue) {
  int ran = 0;
  main_->post([] { throw std::runtime_error("boom"); });
  main_->post([&] { ++ran; });
  runUntilIdle();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace kestovar::testing
