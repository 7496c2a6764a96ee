/*
 * Collects incoming byte buffers and offers them to decode() until it asks for more input or stops
 * consuming. Reads append to the buffer and enter run(); the end of input enters it too, but
 * finishes through decodeLast(). Removing the decoder hands the unread rest to the next handler.
 * An exception while decoding marks the decoder as failed, and later input is then ignored.
 */
#include "mailproto/net/byte_to_message_decoder.hpp"

#include <algorithm>

namespace tarnwick::net {

void ByteToMessageDecoder::Cumulation::consume(std::size_t n) noexcept {
  reader_ += std::min(n, size());
  if (reader_ == data_.size()) {
    clear();
  }
}

void ByteToMessageDecoder::Cumulation::append(std::string_view bytes) {
  // Compact once the consumed part dominates, so long sessions do not grow the buffer.
  if (reader_ > 0 && reader_ >= data_.size() / 2) {
    // With 10 bytes stored and 6 consumed, 6 >= 5 moves the other 4 to the front; with 4 consumed
    // nothing moves yet.
    data_.erase(0, reader_);
    reader_ = 0;
  }
  data_.append(bytes);
}

void ByteToMessageDecoder::Cumulation::clear() noexcept {
  data_.clear();
  reader_ = 0;
}

void ByteToMessageDecoder::channelRead(ChannelHandlerContext& context, std::any message) {
  if (failed_) return;
  auto* bytes = std::any_cast<ByteBuffer>(&message);
  if (!bytes) {
    context.fireChannelRead(std::move(message));
    return;
  }
  buffer_.append(bytes->view());
  run(context, false);
}

void ByteToMessageDecoder::channelInactive(ChannelHandlerContext& context) {
  if (!failed_ && !buffer_.empty()) run(context, true);
  context.fireChannelInactive();
}

void ByteToMessageDecoder::handlerRemoved(ChannelHandlerContext& context) {
  if (!failed_ && !buffer_.empty()) {
    // Copied before clear(), because readable() is only a view into the buffer.
    ByteBuffer rest{std::string(buffer_.readable())};
    buffer_.clear();
    context.fireChannelRead(std::move(rest));
  }
}

void ByteToMessageDecoder::decodeLast(ChannelHandlerContext& context, Cumulation& buffer) {
  while (!buffer.empty() && decode(context, buffer) == DecodingState::continueDecoding) {
  }
}

void ByteToMessageDecoder::run(ChannelHandlerContext& context, bool last) {
  if (decoding_) return;  // a handler behind us fed bytes back in; the outer loop picks them up
  decoding_ = true;
  try {
    if (last) {
      decodeLast(context, buffer_);
    } else {
      while (!buffer_.empty() && !context.isRemoved()) {
        const std::size_t before = buffer_.size();
        if (decode(context, buffer_) == DecodingState::needMoreData) break;
        if (buffer_.size() == before) break;  // no progress: wait for more bytes
      }
    }
  } catch (...) {
    failed_ = true;
    // Emptied before the error is fired, so a handler that reacts by removing this decoder does
    // not get the undecodable bytes passed on.
    buffer_.clear();
    decoding_ = false;
    context.fireErrorCaught(std::current_exception());
    return;
  }
  decoding_ = false;
}

}  // namespace tarnwick::net
