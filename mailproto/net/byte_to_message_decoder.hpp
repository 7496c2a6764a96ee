#pragma once
// Base of inbound handlers that cut the byte stream into messages (lines, replies, responses).
// Bytes are collected in a cumulation buffer; decode() is called while it makes progress.

#include <cstddef>
#include <string>
#include <string_view>

#include "mailproto/net/channel.hpp"

namespace tarnwick::net {

class ByteToMessageDecoder : public ChannelHandler {
 public:
  enum class DecodingState { continueDecoding, needMoreData };

  // The bytes received and not yet consumed.
  class Cumulation {
   public:
    std::string_view readable() const noexcept { return std::string_view(data_).substr(reader_); }
    std::size_t size() const noexcept { return data_.size() - reader_; }
    bool empty() const noexcept { return size() == 0; }
    // Drops the first n readable bytes (n is clamped to size()).
    void consume(std::size_t n) noexcept;

   private:
    friend class ByteToMessageDecoder;
    void append(std::string_view bytes);
    void clear() noexcept;
    std::string data_;
    std::size_t reader_ = 0;
  };

  void channelRead(ChannelHandlerContext& context, std::any message) override;
  void channelInactive(ChannelHandlerContext& context) override;
  // Bytes still held are passed on to the next handler, so nothing is lost when a decoder is
  // replaced in the middle of a stream.
  void handlerRemoved(ChannelHandlerContext& context) override;

  std::size_t bufferedBytes() const noexcept { return buffer_.size(); }

 protected:
  // Consume from the front of `buffer` and fire what was decoded with context.fireChannelRead().
  // continueDecoding: call again (when bytes remain); needMoreData: wait for more input. An
  // exception goes through errorCaught; the decoder then drops its buffer and all further input.
  virtual DecodingState decode(ChannelHandlerContext& context, Cumulation& buffer) = 0;
  // At end of input; by default decode() runs until it needs more data.
  virtual void decodeLast(ChannelHandlerContext& context, Cumulation& buffer);

 private:
  void run(ChannelHandlerContext& context, bool last);
  Cumulation buffer_;
  bool failed_ = false;
  bool decoding_ = false;
};

}  // namespace tarnwick::net
