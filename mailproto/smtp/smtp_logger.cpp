#include "mailproto/smtp/smtp_logger.hpp"

#include "mailproto/imapcmd/text_helpers.hpp"

namespace tarnwick {
namespace {

bool startsWithAuth(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (text.size() - i < 4) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    char c = text[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != "AUTH"[k]) return false;
  }
  return true;
}

}  // namespace

std::string SMTPLogger::loggedOutboundText(const std::any& data) {
  if (std::any_cast<SMTPCredentialLine>(&data)) return "[credentials redacted]";
  if (auto* content = std::any_cast<SMTPMessageContent>(&data))
    return "<message content: " + std::to_string(content->bytes.size()) + " octets>";
  std::string text;
  if (auto* bytes = std::any_cast<net::ByteBuffer>(&data)) {
    text = describeOutbound(tarnwick::ByteBuffer{bytes->bytes});
  } else {
    text = describeOutbound(data);
  }
  if (startsWithAuth(text)) {
    // Everything after the command word may be an initial response with credentials.
    std::string bare = text;
    while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n')) bare.pop_back();
    std::string redacted = redactCredentials("AUTH", bare);
    if (redacted == bare) redacted = "AUTH [credentials redacted]";
    return redacted;
  }
  return text;
}

void SMTPLogger::write(const std::any& data) {
  if (!outboundLogger.admits(LogLevel::trace)) return;
  outboundLogger.log(LogLevel::trace, loggedOutboundText(data));
}

void SMTPLogger::channelRead(const std::any& data) {
  auto* line = std::any_cast<std::string>(&data);
  if (!line) return;
  std::lock_guard guard(lock);
  bufferInboundResponse(*line);
}

void SMTPLogHandler::channelRead(net::ChannelHandlerContext& context, std::any message) {
  logger_->channelRead(message);
  context.fireChannelRead(std::move(message));
}

void SMTPLogHandler::write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) {
  logger_->write(message);
  if (auto* credential = std::any_cast<SMTPCredentialLine>(&message)) {
    context.write(std::move(credential->bytes), std::move(promise));
  } else if (auto* content = std::any_cast<SMTPMessageContent>(&message)) {
    context.write(std::move(content->bytes), std::move(promise));
  } else {
    context.write(std::move(message), std::move(promise));
  }
}

}  // namespace tarnwick
