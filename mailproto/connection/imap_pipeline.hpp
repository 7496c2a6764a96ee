#pragma once
// The channel handlers of an IMAP connection, from the socket inwards:
//   IMAPClientCodec        bytes ↔ parsed responses and encoded commands (literal flow control)
//   IMAPLogger             the wire log, credentials removed
//   CommandHandlerAdapter  one command's response handler, in front of the buffer while it runs
//   ResponseBufferHandler  the connection's buffer of responses no handler took (always last)
// Everything here runs on the channel's event-loop thread.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "mailproto/imap/command_stream.hpp"
#include "mailproto/imap/response_parser.hpp"
#include "mailproto/imapcmd/command_handler.hpp"
#include "mailproto/imapcmd/greeting_buffer.hpp"
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"
#include "mailproto/mime/mail_logger.hpp"
#include "mailproto/net/channel.hpp"

namespace tarnwick {

/// Limits a connection hands to its response parser. The largest value of each means no limit;
/// the body size limit is the parser's own safe default (64 MiB), so a connection made without
/// limits of its own still refuses a 256 MiB literal announced in answer to a raw-message fetch.
struct IMAPParserLimits {
  std::uint64_t bodySizeLimit = imap::ParserLimits{}.bodySizeLimit;
  std::int64_t messageAttributeLimit = std::numeric_limits<std::int64_t>::max();
  std::int64_t literalSizeLimit = 4096;
};

/// What the codec reports when the server's bytes cannot be trusted any more.
class IMAPCodecError : public std::runtime_error {
 public:
  enum class Kind {
    unexpectedResponse,      ///< a response the parser could not read
    parserLimit,             ///< a response beyond a parser limit; the stream is lost
    plaintextAfterStartTLS,  ///< bytes followed the server's STARTTLS answer before TLS
  };
  IMAPCodecError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

/// An answer to a continuation request (SASL data): the bytes as they go on the wire.
struct ContinuationAnswer {
  std::string bytes;
};
/// The DONE line that ends IDLE.
struct IdleDoneLine {};

class IMAPClientCodec final : public net::ChannelHandler, private imap::ResponseSink {
 public:
  IMAPClientCodec(std::size_t responseBufferLimit, const IMAPParserLimits& limits);

  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) override;

  /// The tagged OK of this tag answers STARTTLS: reading stops right there (see
  /// Channel::suspendReadingUntilTLS) and anything the server sent behind it is refused.
  void expectStartTLSAnswer(std::string tag);
  /// True when bytes followed the STARTTLS answer (read on the loop; the upgrade then fails).
  bool sawBytesAfterStartTLS() const { return bytesAfterStartTLS_.load(); }
  /// TLS is in place: what arrives now is protocol data again.
  void startTLSCompleted();

 private:
  void onResponse(imap::Response&& response) override;
  void onError(const imap::ParseError& error) override;

  imap::ResponseParser parser_;
  imap::CommandWriter writer_;
  net::ChannelHandlerContext* context_ = nullptr;  // during channelRead only
  std::string startTLSTag_;
  bool startTLSAnswered_ = false;
  std::atomic<bool> bytesAfterStartTLS_{false};
};

/// The wire log of a connection. Outbound commands are logged at once at trace level, with the
/// arguments of LOGIN and AUTHENTICATE and every continuation answer replaced by
/// " [credentials redacted]"; inbound responses are collected and written as one entry when a
/// command ends (flushInboundBuffer). Streamed body bytes are never recorded.
class IMAPLogger final : public net::ChannelHandler, public MailLogger {
 public:
  IMAPLogger(Logger outbound, Logger inbound, std::string contextPrefix);

  void write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) override;
  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void write(const std::any& data) override;
  void channelRead(const std::any& data) override;

  /// The text logged for one outbound value.
  std::string outboundText(const std::any& data) const;
  /// Under `lock`: flushInboundBuffer().
  void flush();
  using net::ChannelHandler::flush;

  const std::string contextPrefix;

 private:
  std::string prefixed(const std::string& text) const;
};

/// Carries one response handler (a command's, the greeting's, IDLE's) in the pipeline: feeds it
/// every response, writes its continuation answers, tells it when the channel closes or an error
/// passes, and leaves the pipeline once the handler has finished.
class CommandHandlerAdapter final : public net::ChannelHandler {
 public:
  explicit CommandHandlerAdapter(std::shared_ptr<IMAPCommandHandler> handler) : handler_(std::move(handler)) {}

  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void channelInactive(net::ChannelHandlerContext& context) override;
  void errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) override;

  const std::shared_ptr<IMAPCommandHandler>& handler() const { return handler_; }

 private:
  void leaveIfDone(net::ChannelHandlerContext& context);
  std::shared_ptr<IMAPCommandHandler> handler_;
};

/// The pipelined FETCH dispatcher as a channel handler.
class PipelinedDispatcherAdapter final : public net::ChannelHandler {
 public:
  explicit PipelinedDispatcherAdapter(std::shared_ptr<PipelinedCommandDispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void channelInactive(net::ChannelHandlerContext& context) override;
  void errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) override;

 private:
  std::shared_ptr<PipelinedCommandDispatcher> dispatcher_;
};

/// The last handler of every channel: keeps what no handler took in the connection's buffer.
/// The buffer holds at most `maximumBufferedResponses`; a server that sends more between two
/// commands is cut off (the channel closes, and the reason is kept for the next command).
class ResponseBufferHandler final : public net::ChannelHandler {
 public:
  static constexpr std::size_t maximumBufferedResponses = 10000;

  /// Sees every response the channel reads, whichever handler took it; runs on the channel's
  /// event loop.
  using Observer = std::function<void(const imap::Response&)>;

  ResponseBufferHandler(std::shared_ptr<UntaggedResponseBuffer> buffer, Logger logger, std::string context)
      : buffer_(std::move(buffer)), logger_(std::move(logger)), context_(std::move(context)) {}
  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) override;
  /// Set before the first channel opens; never changed afterwards.
  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  std::shared_ptr<UntaggedResponseBuffer> buffer_;
  Observer observer_;
  Logger logger_;
  std::string context_;
};

}  // namespace tarnwick
