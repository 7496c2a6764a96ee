#include "mailproto/smtp/smtp_handlers.hpp"

#include "mailproto/mime/base64.hpp"
#include "mailproto/smtp/smtp_framing.hpp"
#include "mailproto/smtp/smtp_logger.hpp"

namespace tarnwick {

std::optional<AuthMethod> authMethod(std::string_view raw) {
  if (raw == "PLAIN") return AuthMethod::plain;
  if (raw == "LOGIN") return AuthMethod::login;
  if (raw == "XOAUTH2") return AuthMethod::xoauth2;
  return std::nullopt;
}

std::string rawValue(AuthMethod method) {
  switch (method) {
    case AuthMethod::plain:
      return "PLAIN";
    case AuthMethod::login:
      return "LOGIN";
    case AuthMethod::xoauth2:
      return "XOAUTH2";
  }
  return {};
}

StartTLSHandler::StartTLSHandler(std::optional<std::string> commandTag, net::Promise<bool> promise,
                                 std::shared_ptr<SMTPLineBasedFrameDecoder> decoder,
                                 std::shared_ptr<SMTPResponseHandler> assembler, net::TLSConfiguration configuration,
                                 std::string host)
    : BaseSMTPHandler(std::move(commandTag), std::move(promise)),
      decoder_(std::move(decoder)),
      assembler_(std::move(assembler)),
      configuration_(std::move(configuration)),
      host_(std::move(host)) {}

bool StartTLSHandler::processResponse(net::ChannelHandlerContext& context, const SMTPResponse& response) {
  if (response.code >= 400) {
    promise.fail(SMTPError::tlsFailed("STARTTLS failed: " + response.message));
    return true;
  }
  if (response.code != 220) return false;
  if ((decoder_ && decoder_->bufferedBytes() > 0) || (assembler_ && assembler_->holdsPartialReply())) {
    // Whatever follows the 220 in the clear was not protected by the handshake to come and may
    // have been injected (RFC 3207 section 6).
    promise.fail(SMTPError::tlsFailed("Server sent data after accepting STARTTLS, before the TLS handshake"));
    context.channel().close();
    return true;
  }
  auto upgraded = context.channel().addTLSClient(configuration_, host_);
  upgraded.whenComplete([p = promise](const net::Result<void>& r) {
    if (r.isSuccess()) {
      p.succeed(true);
    } else {
      p.fail(r.error());
    }
  });
  return true;
}

bool PlainAuthHandler::processResponse(net::ChannelHandlerContext&, const SMTPResponse& r) {
  if (r.code >= 200 && r.code <= 299) {
    promise.succeed(AuthResult{method_, true, std::nullopt});
    return true;
  }
  if (r.code >= 400) {
    promise.succeed(AuthResult{method_, false, r.message});
    return true;
  }
  return false;
}

void LoginAuthHandler::writeContinuation(net::ChannelHandlerContext& context, const std::string& value) {
  std::string line = base64Encode(value);
  line += "\r\n";
  context.writeAndFlush(SMTPCredentialLine{net::ByteBuffer(std::move(line))});
}

bool LoginAuthHandler::processResponse(net::ChannelHandlerContext& context, const SMTPResponse& r) {
  using State = AuthHandlerStateMachine::AuthState;
  auto refuse = [&] { promise.succeed(AuthResult{AuthMethod::login, false, r.message}); };
  switch (stateMachine.state) {
    case State::initial:
    case State::usernameProvided:
      if (r.code >= 400) {
        refuse();
        return true;
      }
      if (r.code != 334) return false;
      if (stateMachine.state == State::initial) {
        writeContinuation(context, stateMachine.username);
        stateMachine.state = State::usernameProvided;
      } else {
        writeContinuation(context, stateMachine.password);
        stateMachine.state = State::completed;
      }
      return false;
    case State::completed:
      if (r.code >= 200 && r.code <= 299) {
        promise.succeed(AuthResult{AuthMethod::login, true, std::nullopt});
      } else {
        refuse();
      }
      return true;
  }
  return true;
}

}  // namespace tarnwick
