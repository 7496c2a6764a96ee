// The line decoder on a real channel: split reads, LF-only lines, the 8192-octet limit, and an
// endless line that must cost no memory.
#include <gtest/gtest.h>

#include "mailproto/net/bootstrap.hpp"
#include "mailproto/net/tests/loopback_server.hpp"
#include "mailproto/net/tests/test_handlers.hpp"
#include "mailproto/smtp/smtp_framing.hpp"

namespace tarnwick {
namespace {

using net::testing::Collector;
using net::testing::Event;

// Connects the decoder to a loopback peer over a real socket. The decoder is added before the
// collector, so the collector receives finished lines rather than raw bytes.
struct DecoderOnAChannel {
  net::testing::LoopbackServer peer;
  net::EventLoopGroup group{1};
  std::shared_ptr<SMTPLineBasedFrameDecoder> decoder = std::make_shared<SMTPLineBasedFrameDecoder>(8192);
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::shared_ptr<net::Channel> channel;

  DecoderOnAChannel() {
    auto connecting = net::ClientBootstrap(group)
                          .channelInitializer([this](net::Channel& ch) {
                            ch.pipeline().addHandler(decoder);
                            ch.pipeline().addHandler(collector);
                          })
                          .connect("127.0.0.1", peer.port());
    peer.accept();
    channel = connecting.blockingWait().value();
    // Takes the active event off the queue, so the first event a test reads is a line.
    EXPECT_EQ(collector->next().kind, Event::Kind::active);
  }
  // Waits for the close to finish before the members, the event loop group among them, are
  // destroyed.
  ~DecoderOnAChannel() { channel->close().blockingWait(); }
  std::string nextLine() {
    const Event e = collector->next();
    EXPECT_EQ(e.kind, Event::Kind::line) << e.text;
    return e.text;
  }
};

TEST(SMTPLineDecoder, LinesWhateverTheReadsAndLineEnds) {
  DecoderOnAChannel c;
  c.peer.send("250-first half");
  // This send completes the first line and also holds a whole second one, ended by a bare LF.
  c.peer.send(" and second\r\n250 lf only\n");
  EXPECT_EQ(c.nextLine(), "250-first half and second");
  EXPECT_EQ(c.nextLine(), "250 lf only");
  // The byte FF occurs in no valid UTF-8 text, so it is replaced by U+FFFD, which is EF BF BD in
  // UTF-8.
  c.peer.send("250 bad \xff utf-8\r\n");
  EXPECT_EQ(c.nextLine(), "250 bad \xEF\xBF\xBD utf-8");
}

TEST(SMTPLineDecoder, LimitOf8192OctetsBeforeTheLineFeed) {
  DecoderOnAChannel c;
  const std::string fits(8191, 'a');  // 8191 + CR = 8192 octets before the LF
  c.peer.send(fits + "\r\n");
  EXPECT_EQ(c.nextLine(), fits);
  c.peer.send(fits + "b\r\n250 next\r\n");  // one octet too many: dropped without trace
  EXPECT_EQ(c.nextLine(), "250 next");
}

TEST(SMTPLineDecoder, AnEndlessLineIsDroppedAsItArrives) {
  DecoderOnAChannel c;
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) c.peer.send(chunk);  // 4 MiB without a line feed
  c.peer.send("\r\n250 after\r\n");
  EXPECT_EQ(c.nextLine(), "250 after");
  // The bound is the limit of 8192 plus one octet, against 4 MiB received. The line feed ended the
  // dropped line, and decoding resumed after it.
  EXPECT_LE(c.decoder->bufferedBytes(), 8193u);
}

}  // namespace
}  // namespace tarnwick
