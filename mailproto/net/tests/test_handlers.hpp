#pragma once
// Small line-based handlers for the channel tests.

#include <atomic>
#include <string>

#include "mailproto/net/byte_to_message_decoder.hpp"
#include "mailproto/net/channel.hpp"
#include "mailproto/net/event_stream.hpp"

namespace tarnwick::net::testing {

// Bytes to lines without their CRLF.
class LineDecoder final : public ByteToMessageDecoder {
 protected:
  DecodingState decode(ChannelHandlerContext& context, Cumulation& buffer) override {
    const auto end = buffer.readable().find("\r\n");
    if (end == std::string_view::npos) return DecodingState::needMoreData;
    std::string line(buffer.readable().substr(0, end));
    buffer.consume(end + 2);
    context.fireChannelRead(std::move(line));
    return DecodingState::continueDecoding;
  }
};

// The end of the chain: every line, every error and the end of the connection go to a stream the
// test thread reads from.
struct Event {
  enum class Kind { active, line, error, inactive, removed } kind = Kind::line;
  std::string text;
};

class Collector final : public ChannelHandler {
 public:
  Collector() {
    auto [stream, continuation] = EventStream<Event>::make();
    stream_.emplace(std::move(stream));
    continuation_.emplace(continuation);
  }
  EventStream<Event>& events() { return *stream_; }
  // The next event, waiting for it.
  Event next() {
    auto event = stream_->next().blockingWait().value();
    return event ? *event : Event{Event::Kind::inactive, "<stream ended>"};
  }

  void channelActive(ChannelHandlerContext& context) override {
    continuation_->yield({Event::Kind::active, ""});
    context.fireChannelActive();
  }
  void channelRead(ChannelHandlerContext&, std::any message) override {
    if (auto* line = std::any_cast<std::string>(&message)) continuation_->yield({Event::Kind::line, *line});
  }
  void errorCaught(ChannelHandlerContext&, std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      continuation_->yield({Event::Kind::error, e.what()});
    }
  }
  void channelInactive(ChannelHandlerContext&) override { continuation_->yield({Event::Kind::inactive, ""}); }
  void handlerRemoved(ChannelHandlerContext&) override { continuation_->yield({Event::Kind::removed, ""}); }

 private:
  std::optional<EventStream<Event>> stream_;
  std::optional<EventStream<Event>::Continuation> continuation_;
};

// Upper-cases lines passing through.
class Shout final : public ChannelHandler {
 public:
  void channelRead(ChannelHandlerContext& context, std::any message) override {
    if (auto* line = std::any_cast<std::string>(&message)) {
      for (char& c : *line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    context.fireChannelRead(std::move(message));
  }
};

// Adds CRLF to outbound text lines and turns them into bytes.
class LineEncoder final : public ChannelHandler {
 public:
  void write(ChannelHandlerContext& context, std::any message, Promise<void> promise) override {
    if (auto* line = std::any_cast<std::string>(&message)) {
      context.write(ByteBuffer(*line + "\r\n"), std::move(promise));
    } else {
      context.write(std::move(message), std::move(promise));
    }
  }
};

}  // namespace tarnwick::net::testing
