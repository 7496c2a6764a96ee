#pragma once
// The inbound stages of an SMTP connection: bytes to lines, lines to replies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mailproto/net/byte_to_message_decoder.hpp"
#include "mailproto/smtp/smtp_response.hpp"

namespace tarnwick {

/// Cuts the stream at LF; the line goes on as a std::string without its line end (a CR before
/// the LF is dropped), invalid UTF-8 replaced by U+FFFD. A line longer than `maxLength` octets is
/// dropped whole, and so are its bytes while they arrive: an endless line costs no memory.
class SMTPLineBasedFrameDecoder : public net::ByteToMessageDecoder {
 public:
  explicit SMTPLineBasedFrameDecoder(std::size_t maxLength = 8192) : maxLength_(maxLength) {}

 protected:
  DecodingState decode(net::ChannelHandlerContext& context, Cumulation& buffer) override;

 private:
  std::size_t maxLength_;
  bool discarding_ = false;  // inside an over-long line, until its LF
};

/// Assembles replies from lines (RFC 5321 section 4.2): continuation lines carry "-" as their
/// fourth character, the last line a space (or nothing after the code).
class SMTPReplyAssembler {
 public:
  /// Octets a reply may collect before it is refused; far above any real EHLO reply.
  static constexpr std::size_t maximumReplyOctets = 1 << 20;

  /// The reply this line completes, if it does. Throws SMTPError::invalidResponse when the reply
  /// grows beyond maximumReplyOctets.
  std::optional<SMTPResponse> feed(std::string_view line);
  /// True while lines of an unfinished reply are held.
  bool holdsPartialReply() const { return !currentResponse_.empty(); }

 private:
  std::string currentResponse_;
  std::int64_t currentCode_ = 0;
};

/// The assembler in the pipeline: lines in, SMTPResponse out; errors pass unchanged.
class SMTPResponseHandler : public net::ChannelHandler {
 public:
  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  bool holdsPartialReply() const { return assembler_.holdsPartialReply(); }

 private:
  SMTPReplyAssembler assembler_;
};

}  // namespace tarnwick
