/*
 * Drives a MailLogger with inbound strings and checks what reaches a log handler that keeps
 * messages in memory. Text passed to channelRead() is buffered under the logger's lock, and
 * flushInboundBuffer() joins it into one message, adding a count of what the size limits dropped.
 * Steps within a test build on the buffer and counters left by earlier ones, so their order
 * matters. The last test covers the command handler, whose promise must fail on the first error
 * and ignore the next.
 */
#include <gtest/gtest.h>

#include "mailproto/mime/mail_logger.hpp"

using namespace tarnwick;

namespace {

// Keeps the message text and discards label and level, so the tests cannot tell which logger wrote
// an entry.
struct Recorder : LogHandler {
  std::vector<std::string> entries;
  void write(const std::string&, LogLevel, std::string_view message) override { entries.emplace_back(message); }
};

struct TestLogger : MailLogger {
  using MailLogger::MailLogger;
  void write(const std::any&) override {}
  // The lock is held while the response is buffered. Data that is not a std::string makes any_cast
  // throw.
  void channelRead(const std::any& data) override {
    std::lock_guard guard(lock);
    bufferInboundResponse(std::any_cast<std::string>(data));
  }
};

// Both directions share one recorder, which is returned as well so that a test can read the
// entries.
std::pair<std::unique_ptr<TestLogger>, std::shared_ptr<Recorder>> makeLogger(LogLevel level = LogLevel::trace) {
  auto recorder = std::make_shared<Recorder>();
  return {std::make_unique<TestLogger>(Logger("out", level, recorder), Logger("in", level, recorder)), recorder};
}

}  // namespace

TEST(MailLogger, BufferLimitsAndFlush) {
  auto [logger, recorder] = makeLogger();
  for (int i = 0; i < 300; ++i) logger->channelRead(std::string("r"));
  logger->flushInboundBuffer();
  ASSERT_EQ(recorder->entries.size(), 1u);
  // Of 300 responses 256 are kept. Their 256 letters and 255 separators of two bytes make 256 * 3
  // - 2 = 766 bytes, and the other 44 are only counted.
  EXPECT_EQ(recorder->entries[0].size(), 256 * 3 - 2 + std::string(", <44 responses omitted>").size());
  EXPECT_TRUE(recorder->entries[0].ends_with("r, <44 responses omitted>"));

  // A response larger than the byte limit is dropped whole, but a small one after it is still
  // accepted.
  logger->channelRead(std::string(70000, 'x'));
  logger->channelRead(std::string("a"));
  logger->flushInboundBuffer();
  EXPECT_EQ(recorder->entries.back(), "a, <1 responses omitted>");

  // Exactly 65536 bytes still fit; one more byte is refused and counted.
  logger->channelRead(std::string(65536, 'y'));
  EXPECT_EQ(logger->inboundBufferByteCount, 65536);
  logger->channelRead(std::string("z"));
  EXPECT_EQ(logger->droppedInboundResponseCount, 1);
  // Sets up by hand a state with drops but no kept text, where the message must not begin with a
  // comma.
  logger->inboundBuffer.clear();
  logger->inboundBufferByteCount = 0;
  logger->droppedInboundResponseCount = 3;
  logger->flushInboundBuffer();
  EXPECT_EQ(recorder->entries.back(), "<3 responses omitted>");
  const auto before = recorder->entries.size();
  // Nothing is written this time, which also shows that the previous flush reset the drop count.
  logger->flushInboundBuffer();
  EXPECT_EQ(recorder->entries.size(), before);
}

TEST(MailLogger, FlushAboveTraceEmptiesSilently) {
  // At info level the flush writes nothing but must still empty the buffer, or it would fill up
  // unseen.
  auto [logger, recorder] = makeLogger(LogLevel::info);
  logger->channelRead(std::string("hidden"));
  logger->flushInboundBuffer();
  EXPECT_TRUE(recorder->entries.empty());
  EXPECT_TRUE(logger->inboundBuffer.empty());
  EXPECT_EQ(logger->inboundBufferByteCount, 0);
}

TEST(MailLogger, DescribesOutboundValues) {
  EXPECT_EQ(MailLogger::describeOutbound(FileRegion{}), "<file region>");
  // The byte FF is not valid UTF-8 and becomes U+FFFD, which is EF BF BD; the line end is kept.
  EXPECT_EQ(MailLogger::describeOutbound(ByteBuffer{"a\xFFz\r\n"}), "a\xEF\xBF\xBDz\r\n");
  EXPECT_EQ(MailLogger::describeOutbound(std::string("A1 NOOP")), "A1 NOOP");
}

TEST(BaseMailCommandHandler, ErrorFailsThePromiseOnce) {
  struct Handler : BaseMailCommandHandler<int> {
    using BaseMailCommandHandler::BaseMailCommandHandler;
    bool removed = false;
    void channelRead(const std::any&) override {}
    void removeFromPipeline() override { removed = true; }
  };
  auto recorder = std::make_shared<Recorder>();
  auto promise = std::make_shared<std::promise<int>>();
  auto future = promise->get_future();
  Handler handler("A1", promise, Logger("h", LogLevel::error, recorder));
  handler.errorCaught(std::make_exception_ptr(std::runtime_error("boom")));
  // Setting a promise twice throws std::future_error, so the handler has to ignore this second
  // error.
  handler.errorCaught(std::make_exception_ptr(std::runtime_error("again")));
  EXPECT_THROW(future.get(), std::runtime_error);
  EXPECT_TRUE(handler.removed);
  EXPECT_EQ(recorder->entries.at(0), "Error in handler: boom");
}
