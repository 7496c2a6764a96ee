#include <thread>

#include <gtest/gtest.h>

#include "mailproto/net/bootstrap.hpp"
#include "mailproto/net/tests/loopback_server.hpp"
#include "mailproto/net/tests/test_handlers.hpp"

namespace tarnwick::net {
namespace {

using testing::Collector;
using testing::Event;
using testing::LineDecoder;
using testing::LineEncoder;
using testing::LoopbackServer;
using testing::Shout;

template <class T>
ChannelError::Kind channelErrorKind(const Future<T>& future) {
  try {
    future.blockingWait().value();
  } catch (const ChannelError& e) {
    return e.kind();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a ChannelError: " << e.what();
  }
  ADD_FAILURE() << "no error";
  return ChannelError::Kind::invalidState;
}

// A connected channel: LineEncoder, LineDecoder, then the collector at the end.
struct Connected {
  explicit Connected(std::shared_ptr<Clock> clock = systemClock()) : group(1, std::move(clock)) {
    auto connecting = ClientBootstrap(group)
                          .channelInitializer([this](Channel& ch) {
                            ch.pipeline().addHandler(std::make_shared<LineEncoder>());
                            ch.pipeline().addHandler(decoder);
                            ch.pipeline().addHandler(collector);
                          })
                          .connect("127.0.0.1", server.port());
    server.accept();
    channel = connecting.blockingWait().value();
    EXPECT_EQ(collector->next().kind, Event::Kind::active);
  }
  std::string nextLine() {
    Event e = collector->next();
    EXPECT_EQ(e.kind, Event::Kind::line) << e.text;
    return e.text;
  }

  LoopbackServer server;
  EventLoopGroup group;
  std::shared_ptr<LineDecoder> decoder = std::make_shared<LineDecoder>();
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::shared_ptr<Channel> channel;
};

TEST(Channel, LinesFlowThroughTheChainAndWritesReachThePeer) {
  Connected c;
  EXPECT_TRUE(c.channel->isActive());
  c.server.send("hel");
  c.server.send("lo\r\nwor");
  c.server.send("ld\r\n\r\n");
  EXPECT_EQ(c.nextLine(), "hello");
  EXPECT_EQ(c.nextLine(), "world");
  EXPECT_EQ(c.nextLine(), "");

  auto written = c.channel->writeAndFlush(std::string("a1 NOOP"));
  EXPECT_EQ(c.server.receiveUntil("\r\n"), "a1 NOOP\r\n");
  EXPECT_TRUE(written.blockingWait().isSuccess());
}

TEST(Pipeline, HandlerInsertedInFrontOfAnotherSeesOnlyLaterEventsUntilRemoved) {
  Connected c;
  auto shout = std::make_shared<Shout>();
  c.server.send("one\r\n");
  EXPECT_EQ(c.nextLine(), "one");

  ASSERT_TRUE(c.channel->pipeline()
                  .addHandler(shout, ChannelPipeline::Position::before(c.collector))
                  .blockingWait()
                  .isSuccess());
  c.server.send("two\r\n");
  EXPECT_EQ(c.nextLine(), "TWO");

  ASSERT_TRUE(c.channel->pipeline().removeHandler(shout).blockingWait().isSuccess());
  c.server.send("three\r\n");
  EXPECT_EQ(c.nextLine(), "three");

  EXPECT_EQ(channelErrorKind(c.channel->pipeline().removeHandler(shout)), ChannelError::Kind::handlerNotFound);
  EXPECT_EQ(channelErrorKind(
                c.channel->pipeline().addHandler(std::make_shared<Shout>(), ChannelPipeline::Position::before(shout))),
            ChannelError::Kind::handlerNotFound);
  EXPECT_EQ(channelErrorKind(c.channel->pipeline().addHandler(c.collector)), ChannelError::Kind::handlerAlreadyAdded);
}

// Removes itself while handling its first line, then still passes that line on.
class OneShot final : public ChannelHandler {
 public:
  void channelRead(ChannelHandlerContext& context, std::any message) override {
    ++reads;
    context.removeHandler();
    EXPECT_TRUE(context.isRemoved());
    if (auto* line = std::any_cast<std::string>(&message)) *line = "seen:" + *line;
    context.fireChannelRead(std::move(message));
  }
  void handlerRemoved(ChannelHandlerContext&) override { ++removals; }
  int reads = 0;
  int removals = 0;
};

class Throws final : public ChannelHandler {
 public:
  void channelRead(ChannelHandlerContext&, std::any) override { throw std::runtime_error("handler broke"); }
};

TEST(Pipeline, HandlerRemovingItselfMidEventStillPassesItOnAndThrowingHandlersBecomeErrors) {
  Connected c;
  auto oneShot = std::make_shared<OneShot>();
  ASSERT_TRUE(c.channel->pipeline()
                  .addHandler(oneShot, ChannelPipeline::Position::after(c.decoder))
                  .blockingWait()
                  .isSuccess());
  c.server.send("first\r\nsecond\r\n");
  EXPECT_EQ(c.nextLine(), "seen:first");
  EXPECT_EQ(c.nextLine(), "second");
  EXPECT_EQ(c.channel->eventLoop()
                .submit([&] { return std::pair(oneShot->reads, oneShot->removals); })
                .blockingWait()
                .value(),
            std::pair(1, 1));

  auto throws = std::make_shared<Throws>();
  ASSERT_TRUE(c.channel->pipeline()
                  .addHandler(throws, ChannelPipeline::Position::before(c.collector))
                  .blockingWait()
                  .isSuccess());
  c.server.send("third\r\n");
  Event e = c.collector->next();
  EXPECT_EQ(e.kind, Event::Kind::error);
  EXPECT_EQ(e.text, "handler broke");
  EXPECT_TRUE(c.channel->isActive());
}

class Counter final : public ChannelHandler {
 public:
  void channelRead(ChannelHandlerContext& context, std::any message) override {
    ++count;
    context.fireChannelRead(std::move(message));
  }
  int count = 0;
};

TEST(Pipeline, AddingAndRemovingHandlersWhileLinesStreamLosesAndDuplicatesNothing) {
  Connected c;
  constexpr int lines = 3000;
  std::thread sender([&] {
    std::string batch;
    for (int i = 0; i < lines; ++i) {
      batch += std::to_string(i) + "\r\n";
      if (i % 50 == 49) {
        c.server.send(batch);
        batch.clear();
      }
    }
    c.server.send(batch);
  });
  int counted = 0;
  for (int round = 0; round < 200; ++round) {
    auto counter = std::make_shared<Counter>();
    auto& pipeline = c.channel->pipeline();
    ASSERT_TRUE(
        pipeline.addHandler(counter, ChannelPipeline::Position::before(c.collector)).blockingWait().isSuccess());
    ASSERT_TRUE(pipeline.removeHandler(counter).blockingWait().isSuccess());
    counted += c.channel->eventLoop().submit([counter] { return counter->count; }).blockingWait().value();
  }
  for (int i = 0; i < lines; ++i) ASSERT_EQ(c.nextLine(), std::to_string(i));
  sender.join();
  EXPECT_LE(counted, lines);
}

TEST(Channel, CloseEndsTheChannelOnceForEveryone) {
  Connected c;
  auto closed = c.channel->close();
  EXPECT_TRUE(closed.blockingWait().isSuccess());
  EXPECT_FALSE(c.channel->isActive());
  EXPECT_EQ(c.collector->next().kind, Event::Kind::inactive);
  EXPECT_EQ(c.collector->next().kind, Event::Kind::removed);  // every handler leaves the pipeline
  EXPECT_TRUE(c.server.waitForClose());

  EXPECT_EQ(channelErrorKind(c.channel->writeAndFlush(std::string("late"))), ChannelError::Kind::ioOnClosedChannel);
  EXPECT_EQ(channelErrorKind(c.channel->pipeline().addHandler(std::make_shared<Shout>())),
            ChannelError::Kind::ioOnClosedChannel);
  EXPECT_TRUE(c.channel->close().blockingWait().isSuccess());
  EXPECT_TRUE(c.channel->closeFuture().isDone());
}

TEST(Channel, PeerClosingDeliversWhatCameFirstThenInactive) {
  Connected c;
  c.server.send("last words\r\nno line end");
  c.server.closeClient();
  EXPECT_EQ(c.nextLine(), "last words");
  EXPECT_EQ(c.collector->next().kind, Event::Kind::inactive);
  c.channel->closeFuture().blockingWait();
  EXPECT_FALSE(c.channel->isActive());
}

TEST(Channel, OutboundMessageThatIsNoBytesFailsOnlyItsOwnWrite) {
  Connected c;
  EXPECT_EQ(channelErrorKind(c.channel->writeAndFlush(42)), ChannelError::Kind::unsupportedMessage);
  EXPECT_TRUE(c.channel->isActive());
  auto ok = c.channel->writeAndFlush(ByteBuffer(std::string("raw\r\n")));
  EXPECT_EQ(c.server.receiveUntil("\r\n"), "raw\r\n");
  EXPECT_TRUE(ok.blockingWait().isSuccess());
}

TEST(StartTLS, PeerAnsweringThePlainTextHelloFailsTheUpgradeAndClosesTheChannel) {
  Connected c;
  auto upgraded = c.channel->addTLSClient(TLSConfiguration{}, "localhost");
  EXPECT_FALSE(c.server.receiveAny().empty());  // the ClientHello
  c.server.send("* BYE this is no TLS server\r\n");
  EXPECT_EQ(channelErrorKind(upgraded), ChannelError::Kind::tlsHandshakeFailed);
  EXPECT_EQ(c.collector->next().kind, Event::Kind::error);
  EXPECT_EQ(c.collector->next().kind, Event::Kind::inactive);
  EXPECT_FALSE(c.channel->isActive());
}

TEST(StartTLS, HandshakeThatNeverFinishesTimesOutAndWritesWaitingForItFail) {
  auto clock = std::make_shared<ManualClock>();
  Connected c(clock);
  TLSConfiguration configuration;
  configuration.handshakeTimeout = TimeAmount::seconds(10);
  auto upgraded = c.channel->addTLSClient(configuration, "localhost");
  auto heldBack = c.channel->writeAndFlush(std::string("a2 CAPABILITY"));  // waits for TLS
  clock->waitForPendingTimers(1);
  clock->advance(std::chrono::seconds(10));
  try {
    upgraded.blockingWait().value();
    ADD_FAILURE() << "upgraded";
  } catch (const ChannelError& e) {
    EXPECT_EQ(e.kind(), ChannelError::Kind::tlsHandshakeFailed);
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  EXPECT_EQ(channelErrorKind(heldBack), ChannelError::Kind::ioOnClosedChannel);
  // The peer got the ClientHello and then the end, never the command in plain text.
  std::string received;
  while (true) {
    try {
      received += c.server.receiveAny();
    } catch (const std::runtime_error&) {
      break;
    }
  }
  EXPECT_EQ(received.find("CAPABILITY"), std::string::npos);
}

TEST(Bootstrap, ConnectToAClosedLoopbackPortFailsAtOnce) {
  int port;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  EventLoopGroup group(1);
  auto connecting = ClientBootstrap(group).connect("127.0.0.1", port);
  try {
    connecting.blockingWait().value();
    ADD_FAILURE() << "connected";
  } catch (const ChannelError& e) {
    EXPECT_EQ(e.kind(), ChannelError::Kind::connectFailed);
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
  }
  EXPECT_EQ(channelErrorKind(ClientBootstrap(group).connect("127.0.0.1", 70000)), ChannelError::Kind::connectFailed);
}

TEST(Bootstrap, ConnectTimeoutFiresWhenTheClockPassesIt) {
  // A listener with a full accept queue drops further SYNs, so this connect neither succeeds
  // nor fails until the time-out.
  LoopbackServer full(0);
  LoopbackServer::fill(full.port());
  auto clock = std::make_shared<ManualClock>();
  EventLoopGroup group(1, clock);
  auto connecting = ClientBootstrap(group).connectTimeout(TimeAmount::seconds(10)).connect("127.0.0.1", full.port());
  clock->waitForPendingTimers(1);
  clock->advance(std::chrono::seconds(9));
  EXPECT_FALSE(connecting.isDone());
  clock->advance(std::chrono::seconds(1));
  try {
    connecting.blockingWait().value();
    ADD_FAILURE() << "connected";
  } catch (const ChannelError& e) {
    EXPECT_EQ(e.kind(), ChannelError::Kind::connectTimeout);
    EXPECT_NE(std::string(e.what()).find("timed out after 10000 ms"), std::string::npos) << e.what();
  }
}

// Shutting a group down fails a connect still in progress on it, and refuses one asked for later:
// neither waits for its time-out, nor for ever on a loop that no longer runs.
TEST(Bootstrap, AShutDownGroupEndsItsConnects) {
  LoopbackServer full(0);
  LoopbackServer::fill(full.port());
  auto clock = std::make_shared<ManualClock>();  // never advanced: no connect times out
  EventLoopGroup group(1, clock);
  const auto connectTo = [&] {
    return ClientBootstrap(group).connectTimeout(TimeAmount::seconds(10)).connect("127.0.0.1", full.port());
  };
  auto inProgress = connectTo();
  clock->waitForPendingTimers(1);
  group.syncShutdownGracefully();
  auto later = connectTo();
  for (const auto* connecting : {&inProgress, &later}) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
    while (!connecting->isDone() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(connecting->isDone()) << (connecting == &later ? "later" : "in progress");
    EXPECT_NE(channelErrorKind(*connecting), ChannelError::Kind::connectTimeout);
  }
  EXPECT_EQ(channelErrorKind(later), ChannelError::Kind::connectFailed);
}

TEST(Bootstrap, InitializerThatThrowsFailsTheConnectWithItsError) {
  LoopbackServer server;
  EventLoopGroup group(1);
  auto connecting = ClientBootstrap(group)
                        .channelInitializer([](Channel&) { throw std::runtime_error("no codec today"); })
                        .connect("127.0.0.1", server.port());
  EXPECT_THROW(connecting.blockingWait().value(), std::runtime_error);
}

}  // namespace
}  // namespace tarnwick::net
