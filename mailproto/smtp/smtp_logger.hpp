#pragma once
// The SMTP wire log: every line the client writes, at once (credentials and message content
// never in readable form), and the server's reply lines, collected until the command ends.

#include <any>
#include <memory>
#include <string>

#include "mailproto/mime/mail_logger.hpp"
#include "mailproto/net/channel.hpp"

namespace tarnwick {

/// An outbound line that carries credentials (an AUTH LOGIN answer): logged redacted.
struct SMTPCredentialLine {
  net::ByteBuffer bytes;
};

/// Outbound message content after DATA: logged by its size only.
struct SMTPMessageContent {
  net::ByteBuffer bytes;
};

class SMTPLogger : public MailLogger {
 public:
  SMTPLogger(Logger outbound, Logger inbound) : MailLogger(std::move(outbound), std::move(inbound)) {}
  void write(const std::any& data) override;
  void channelRead(const std::any& data) override;
  /// What the outbound log records for a value written (empty: nothing).
  static std::string loggedOutboundText(const std::any& data);
};

/// Places an SMTPLogger in a channel pipeline; unwraps SMTPCredentialLine and SMTPMessageContent
/// into plain bytes on their way to the socket.
class SMTPLogHandler : public net::ChannelHandler {
 public:
  explicit SMTPLogHandler(std::shared_ptr<SMTPLogger> logger) : logger_(std::move(logger)) {}
  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) override;

 private:
  std::shared_ptr<SMTPLogger> logger_;
};

}  // namespace tarnwick
