/*
 * Translates between channel bytes and IMAP messages, and carries responses and errors through the
 * handlers that act on them. The codec parses incoming bytes and sends commands piece by piece as
 * the server asks for more. The logger and the command adapters look at each message and pass it
 * on, while ResponseBufferHandler forwards nothing, so it has to sit behind them. Around STARTTLS
 * the codec stops treating input as protocol data until it is told that TLS is up.
 */
#include "mailproto/connection/imap_pipeline.hpp"

#include <regex>

#include "mailproto/imap/response.hpp"
#include "mailproto/imapcmd/text_helpers.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

namespace {

imap::ParserLimits parserLimitsFor(std::size_t responseBufferLimit, const IMAPParserLimits& limits) {
  imap::ParserLimits parser;
  parser.bufferLimit = responseBufferLimit;
  // The parser refuses what exceeds its limit; the connection's limits name the largest allowed.
  parser.bodySizeLimit = limits.bodySizeLimit;
  // Signed to unsigned: -1 becomes 0, 5000 stays 5000, and the largest signed value, meaning no
  // limit, becomes the largest unsigned one. The clamp keeps a negative number from turning into a
  // huge limit.
  parser.messageAttributeLimit =
      limits.messageAttributeLimit == std::numeric_limits<std::int64_t>::max()
          ? std::numeric_limits<std::uint64_t>::max()
          : static_cast<std::uint64_t>(std::max<std::int64_t>(limits.messageAttributeLimit, 0));
  parser.literalSizeLimit = static_cast<std::size_t>(std::max<std::int64_t>(limits.literalSizeLimit, 0));
  return parser;
}

// Strips all trailing CR and LF, so "A1 NOOP\r\n" becomes "A1 NOOP"; line ends inside the text
// stay.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// ---- codec --------------------------------------------------------------------------------

IMAPClientCodec::IMAPClientCodec(std::size_t responseBufferLimit, const IMAPParserLimits& limits)
    : parser_(parserLimitsFor(responseBufferLimit, limits)) {}

// Must be called before the answer can arrive, since onResponse recognises it by this tag alone.
void IMAPClientCodec::expectStartTLSAnswer(std::string tag) {
  startTLSTag_ = std::move(tag);
  startTLSAnswered_ = false;
  bytesAfterStartTLS_ = false;
}

// Lets channelRead parse again. bytesAfterStartTLS_ is kept, so whether plain text followed the
// answer can still be asked afterwards.
void IMAPClientCodec::startTLSCompleted() {
  startTLSTag_.clear();
  startTLSAnswered_ = false;
}

void IMAPClientCodec::channelRead(net::ChannelHandlerContext& context, std::any message) {
  auto* bytes = std::any_cast<net::ByteBuffer>(&message);
  if (!bytes) {
    context.fireChannelRead(std::move(message));
    return;
  }
  // Input between the STARTTLS answer and startTLSCompleted() is noted and dropped; it never
  // reaches the parser.
  if (startTLSAnswered_) {
    bytesAfterStartTLS_ = true;
    return;
  }
  // Set only while feed() runs, because the parser calls onResponse and onError from inside it and
  // both dereference this pointer.
  context_ = &context;
  parser_.feed(bytes->view(), *this);
  context_ = nullptr;
  // Catches an incomplete tail: if one buffer holds the tagged OK followed by "* CAP", no second
  // response is completed and only the parser's leftover bytes reveal it.
  if (startTLSAnswered_ && parser_.bufferedBytes() > 0) bytesAfterStartTLS_ = true;
}

void IMAPClientCodec::onResponse(imap::Response&& response) {
  auto& context = *context_;
  if (startTLSAnswered_) {
    // Sent behind the answer to STARTTLS, before TLS: never protocol data (RFC 3501 section 6.2.1).
    bytesAfterStartTLS_ = true;
    return;
  }
  // A continuation the writer was waiting for releases the next piece of its command and ends
  // here. Any other continuation goes on to the handlers.
  if (response.is<imap::ContinuationRequest>() && writer_.continuationReceived()) {
    const std::string writable = writer_.takeWritable();
    if (!writable.empty()) context.writeAndFlush(net::ByteBuffer(writable));
    return;
  }
  if (const auto* tagged = response.get<imap::TaggedResponse>()) {
    writer_.commandCompleted(tagged->tag);
    // Only OK starts the switch to TLS. After NO or BAD the session goes on in plain text and
    // reading is not suspended.
    if (!startTLSTag_.empty() && tagged->tag == startTLSTag_ && tagged->status == imap::Status::ok) {
      startTLSAnswered_ = true;
      // Stops reading at once, so that the bytes of the TLS handshake are not taken for IMAP text.
      context.channel().suspendReadingUntilTLS();
    }
  }
  context.fireChannelRead(std::move(response));
}

void IMAPClientCodec::onError(const imap::ParseError& error) {
  auto& context = *context_;
  // Exceeding a limit ends the connection, whereas any other unreadable response is only reported
  // and the channel stays open.
  if (error.isLimitError()) {
    context.fireErrorCaught(std::make_exception_ptr(
        IMAPCodecError(IMAPCodecError::Kind::parserLimit, "ParserError: " + error.description())));
    context.close();
    return;
  }
  context.fireErrorCaught(std::make_exception_ptr(
      IMAPError::connectionFailed("The server sent a response that could not be read: " + error.description())));
}

void IMAPClientCodec::write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) {
  if (auto* command = std::any_cast<imap::EncodedCommand>(&message)) {
    writer_.enqueue(std::move(*command));
    // The promise covers just the bytes that may go out now. Pieces held back for a continuation
    // are written later by onResponse, without it.
    context.write(net::ByteBuffer(writer_.takeWritable()), std::move(promise));
  } else if (auto* answer = std::any_cast<ContinuationAnswer>(&message)) {
    context.write(net::ByteBuffer(std::move(answer->bytes)), std::move(promise));
  } else if (std::any_cast<IdleDoneLine>(&message)) {
    context.write(net::ByteBuffer(imap::encodeDone()), std::move(promise));
  } else {
    context.write(std::move(message), std::move(promise));
  }
}

// ---- wire log -----------------------------------------------------------------------------

IMAPLogger::IMAPLogger(Logger outbound, Logger inbound, std::string prefix)
    : MailLogger(std::move(outbound), std::move(inbound)), contextPrefix(std::move(prefix)) {}

std::string IMAPLogger::prefixed(const std::string& text) const {
  return contextPrefix.empty() ? text : contextPrefix + " " + text;
}

std::string IMAPLogger::outboundText(const std::any& data) const {
  static const std::regex loginRegex("^[A-Za-z0-9]+ LOGIN");
  static const std::regex authRegex("^[A-Za-z0-9]+ AUTH");
  // The bytes of such an answer carry no command name that could be recognised, so they are hidden
  // as a whole.
  if (std::any_cast<ContinuationAnswer>(&data)) return " [credentials redacted]";
  std::string text;
  if (auto* command = std::any_cast<imap::EncodedCommand>(&data)) {
    text = withoutLineEnd(command->joined());
  } else if (std::any_cast<IdleDoneLine>(&data)) {
    text = "DONE";
  } else if (auto* bytes = std::any_cast<net::ByteBuffer>(&data)) {
    text = withoutLineEnd(describeOutbound(tarnwick::ByteBuffer{bytes->bytes}));
  } else {
    text = describeOutbound(data);
  }
  if (std::regex_search(text, loginRegex)) return redactCredentials("LOGIN", text);
  if (std::regex_search(text, authRegex)) {
    // For "A1 AUTHENTICATE PLAIN abc" wordStart is 3 and wordEnd is 15, which logs "A1
    // AUTHENTICATE [credentials redacted]".
    const auto wordStart = text.find(' ') + 1;
    auto wordEnd = text.find(' ', wordStart);
    if (wordEnd == std::string::npos) return text;
    return text.substr(0, wordEnd) + " [credentials redacted]";
  }
  return text;
}

void IMAPLogger::write(const std::any& data) {
  if (outboundLogger.admits(LogLevel::trace)) outboundLogger.log(LogLevel::trace, prefixed(outboundText(data)));
}

void IMAPLogger::channelRead(const std::any& data) {
  // Kept only to be written at trace level: without it, describing every response of a large
  // fetch is work thrown away.
  if (!inboundLogger.admits(LogLevel::trace)) return;
  auto* response = std::any_cast<imap::Response>(&data);
  // Chunks of message bodies are left out altogether and do not count as dropped.
  if (!response || response->is<imap::FetchBodyBytes>()) return;
  // The same lock as in flush(), as both work on the inbound buffer.
  std::lock_guard guard(lock);
  // A full buffer only counts: no response is described that could not be kept anyway.
  if (inboundBuffer.size() >= maximumBufferedResponses || inboundBufferByteCount >= maximumBufferedBytes) {
    ++droppedInboundResponseCount;
    return;
  }
  // The limits are tested before the text is added, so the last entry may take the byte count past
  // its maximum.
  bufferInboundResponse(prefixed(imap::describe(*response)));
}

void IMAPLogger::write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) {
  // Has to come before the move, which empties the message.
  write(message);
  context.write(std::move(message), std::move(promise));
}

void IMAPLogger::channelRead(net::ChannelHandlerContext& context, std::any message) {
  channelRead(message);
  context.fireChannelRead(std::move(message));
}

void IMAPLogger::flush() {
  std::lock_guard guard(lock);
  flushInboundBuffer();
}

// ---- handlers -----------------------------------------------------------------------------

void CommandHandlerAdapter::leaveIfDone(net::ChannelHandlerContext& context) {
  // Checks the context too, so that a handler is not taken out of the pipeline twice.
  if (handler_->isRemoved() && !context.isRemoved()) context.removeHandler();
}

void CommandHandlerAdapter::channelRead(net::ChannelHandlerContext& context, std::any message) {
  if (const auto* response = std::any_cast<imap::Response>(&message); response && !handler_->isRemoved()) {
    handler_->responseReceived(*response);
    std::string outbound = handler_->takeOutbound();
    if (!outbound.empty()) {
      auto handler = handler_;
      // Sent as a ContinuationAnswer so that the logger hides the text and the codec writes it
      // without queueing it as a command. The callback holds its own copy of handler_, because the
      // adapter may have left the pipeline by the time the write fails.
      context.writeAndFlush(ContinuationAnswer{std::move(outbound)}).whenFailure([handler](std::exception_ptr error) {
        handler->writeFailed(error);
      });
    }
    leaveIfDone(context);
  }
  // Forwarded even when the command has used it, so later handlers see every response.
  context.fireChannelRead(std::move(message));
}

void CommandHandlerAdapter::channelInactive(net::ChannelHandlerContext& context) {
  if (!handler_->isRemoved()) handler_->connectionInactive();
  leaveIfDone(context);
  context.fireChannelInactive();
}

void CommandHandlerAdapter::errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) {
  if (!handler_->isRemoved()) handler_->errorReceived(error);
  leaveIfDone(context);
  context.fireErrorCaught(error);
}

void PipelinedDispatcherAdapter::channelRead(net::ChannelHandlerContext& context, std::any message) {
  // Unlike CommandHandlerAdapter, this adapter does not remove itself.
  if (const auto* response = std::any_cast<imap::Response>(&message)) dispatcher_->responseReceived(*response);
  context.fireChannelRead(std::move(message));
}

void PipelinedDispatcherAdapter::channelInactive(net::ChannelHandlerContext& context) {
  dispatcher_->connectionInactive();
  context.fireChannelInactive();
}

void PipelinedDispatcherAdapter::errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) {
  dispatcher_->errorReceived(error);
  context.fireErrorCaught(error);
}

void ResponseBufferHandler::channelRead(net::ChannelHandlerContext& context, std::any message) {
  const auto* response = std::any_cast<imap::Response>(&message);
  if (!response) return;
  if (observer_) observer_(*response);
  // The limit applies only between commands; with an active handler, responses pass however many
  // are buffered. The observer has already seen the response that closes the connection.
  if (buffer_->bufferedCount() >= maximumBufferedResponses && !buffer_->hasActiveHandler()) {
    logger_.log(LogLevel::error, context_ + " More than " + std::to_string(maximumBufferedResponses) +
                                     " unsolicited responses between commands; closing the connection");
    context.close();
    return;
  }
  buffer_->responseReceived(*response);
}

void ResponseBufferHandler::errorCaught(net::ChannelHandlerContext&, std::exception_ptr error) {
  try {
    // Rethrowing is the way to read an exception_ptr. Errors end here and are not passed on.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (logger_.admits(LogLevel::debug)) logger_.log(LogLevel::debug, context_ + " Pipeline error: " + e.what());
  } catch (...) {
  }
}

}  // namespace tarnwick
