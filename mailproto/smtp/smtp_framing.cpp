#include "mailproto/smtp/smtp_framing.hpp"

#include "crosssupport/text_encoding.hpp"
#include "mailproto/smtp/smtp_error.hpp"

namespace tarnwick {

net::ByteToMessageDecoder::DecodingState SMTPLineBasedFrameDecoder::decode(net::ChannelHandlerContext& context,
                                                                           Cumulation& buffer) {
  const auto readable = buffer.readable();
  const auto lf = readable.find('\n');
  if (lf == std::string_view::npos) {
    if (readable.size() > maxLength_) {
      // No line end within the limit: this line is dropped whatever follows.
      discarding_ = true;
      buffer.consume(readable.size());
    }
    return DecodingState::needMoreData;
  }
  if (discarding_ || lf > maxLength_) {
    discarding_ = false;
    buffer.consume(lf + 1);
    return DecodingState::continueDecoding;
  }
  std::string line = crosssupport::utf8Lossy(readable.substr(0, lf));
  buffer.consume(lf + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  context.fireChannelRead(std::move(line));
  return DecodingState::continueDecoding;
}

std::optional<SMTPResponse> SMTPReplyAssembler::feed(std::string_view line) {
  if (currentResponse_.size() + line.size() + 1 > maximumReplyOctets) {
    currentResponse_.clear();
    currentCode_ = 0;
    throw SMTPError::invalidResponse("Reply longer than " + std::to_string(maximumReplyOctets) + " octets");
  }
  currentResponse_.append(line);
  currentResponse_ += '\n';
  if (line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' && line[2] >= '0' &&
      line[2] <= '9') {
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code >= 200 && code <= 599) currentCode_ = code;
  }
  const bool last = line.size() == 3 || (line.size() >= 4 && line[3] == ' ');
  if (!last || currentCode_ == 0) return std::nullopt;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  std::size_t begin = 0, end = currentResponse_.size();
  while (begin < end && isSpace(currentResponse_[begin])) ++begin;
  while (end > begin && isSpace(currentResponse_[end - 1])) --end;
  SMTPResponse response{currentCode_, currentResponse_.substr(begin, end - begin)};
  currentResponse_.clear();
  currentCode_ = 0;
  return response;
}

void SMTPResponseHandler::channelRead(net::ChannelHandlerContext& context, std::any message) {
  auto* line = std::any_cast<std::string>(&message);
  if (!line) {
    context.fireChannelRead(std::move(message));
    return;
  }
  std::optional<SMTPResponse> response;
  try {
    response = assembler_.feed(*line);
  } catch (...) {
    context.fireErrorCaught(std::current_exception());
    return;
  }
  if (response) context.fireChannelRead(std::move(*response));
}

}  // namespace tarnwick
