// Channels driven from Asio coroutines, as the protocol sessions use them.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "mailproto/net/await.hpp"
#include "mailproto/net/bootstrap.hpp"
#include "mailproto/net/tests/loopback_server.hpp"
#include "mailproto/net/tests/test_handlers.hpp"

namespace tarnwick::net {
namespace {

using testing::LineEncoder;
using testing::LoopbackServer;

// The session context is driven by the test's own thread, which calls run() further down, so the
// coroutine body and both thread checks belong to that thread although the channel works on the
// group's loop.
TEST(Coroutine, ConnectsWritesAndSeesChannelErrorsAtTheCoAwait) {
  LoopbackServer server;
  EventLoopGroup group(1);
  asio::io_context session;  // stands for a service's own executor
  std::string outcome;
  std::thread::id sessionThread = std::this_thread::get_id();
  bool resumedOnSession = true;

  asio::co_spawn(
      session,
      [&]() -> asio::awaitable<void> {
        auto channel = co_await awaitFuture(
            ClientBootstrap(group)
                .channelInitializer([](Channel& ch) { ch.pipeline().addHandler(std::make_shared<LineEncoder>()); })
                .connect("127.0.0.1", server.port()));
        // The loop's thread completes the connect future; this check shows that awaitFuture()
        // brought the coroutine back to the session thread instead of resuming it in place.
        resumedOnSession = resumedOnSession && std::this_thread::get_id() == sessionThread;
        co_await awaitFuture(channel->writeAndFlush(std::string("a1 NOOP")));
        co_await awaitFuture(channel->close());
        try {
          // The channel is closed by now, so the write's future must fail, and the error surfaces
          // as an exception at this co_await.
          co_await awaitFuture(channel->writeAndFlush(std::string("a2 NOOP")));
          outcome = "written after close";
        } catch (const ChannelError& e) {
          outcome = e.kind() == ChannelError::Kind::ioOnClosedChannel ? "closed" : e.what();
        }
        resumedOnSession = resumedOnSession && std::this_thread::get_id() == sessionThread;
      },
      asio::detached);
  // The blocking server calls need a thread of their own because session.run() occupies this one
  // until the coroutine is through.
  std::thread peer([&] {
    server.accept();
    EXPECT_EQ(server.receiveUntil("\r\n"), "a1 NOOP\r\n");
    EXPECT_TRUE(server.waitForClose());
  });
  session.run();
  peer.join();
  EXPECT_EQ(outcome, "closed");
  EXPECT_TRUE(resumedOnSession);
}

TEST(Coroutine, RunsOnTheEventLoopItself) {
  EventLoopGroup group(1);
  EventLoop& loop = group.next();
  Promise<bool> done;
  asio::co_spawn(
      executorOf(loop),
      [&]() -> asio::awaitable<void> {
        auto value = co_await awaitFuture(loop.submit([] { return 3; }));
        // Evaluated after the resumption, so it covers both the value carried over and the thread
        // the coroutine continues on.
        done.succeed(value == 3 && loop.inEventLoop());
      },
      asio::detached);
  // Waiting here also keeps loop and done alive, which the coroutine holds by reference.
  EXPECT_TRUE(done.future().blockingWait().value());
}

}  // namespace
}  // namespace tarnwick::net
