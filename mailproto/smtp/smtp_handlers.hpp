#pragma once
// Reply handlers: one per exchange, added at the end of the pipeline behind the reply assembler.
// Each decides which reply ends its exchange, completes its promise once and leaves the pipeline.
// Replies are never passed on to handlers behind it.

#include <memory>
#include <optional>
#include <string>

#include "mailproto/net/channel.hpp"
#include "mailproto/net/tls.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "mailproto/smtp/smtp_response.hpp"

namespace tarnwick {

class SMTPLineBasedFrameDecoder;
class SMTPResponseHandler;

enum class AuthMethod { plain, login, xoauth2 };
/// "PLAIN", "LOGIN" or "XOAUTH2", matched exactly.
std::optional<AuthMethod> authMethod(std::string_view rawValue);
std::string rawValue(AuthMethod method);

struct AuthResult {
  AuthMethod method = AuthMethod::plain;
  bool success = false;
  std::optional<std::string> errorMessage;  ///< the refusing reply's whole text
  friend bool operator==(const AuthResult&, const AuthResult&) = default;
};

template <class T>
class BaseSMTPHandler : public net::ChannelHandler {
 public:
  BaseSMTPHandler(std::optional<std::string> commandTag, net::Promise<T> promise)
      : commandTag(std::move(commandTag)), promise(std::move(promise)) {}

  const std::optional<std::string> commandTag;
  const net::Promise<T> promise;

  /// True when the reply ends the exchange.
  virtual bool processResponse(net::ChannelHandlerContext& context, const SMTPResponse& response) {
    if (response.code >= 200 && response.code <= 399) {
      handleSuccess(context, response);
      return true;
    }
    if (response.code >= 400) {
      handleError(response);
      return true;
    }
    return false;
  }
  virtual void handleSuccess(net::ChannelHandlerContext&, const SMTPResponse&) {
    promise.fail(SMTPError::connectionFailed("BaseSMTPHandler.handleSuccess not implemented"));
  }
  virtual void handleError(const SMTPResponse& response) {
    promise.fail(SMTPError::connectionFailed("SMTP error: " + std::to_string(response.code) + " " + response.message));
  }

  void channelRead(net::ChannelHandlerContext& context, std::any message) override {
    auto* response = std::any_cast<SMTPResponse>(&message);
    if (!response) {
      context.fireChannelRead(std::move(message));
      return;
    }
    if (processResponse(context, *response)) context.removeHandler();
  }
  void errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) override {
    promise.fail(error);
    context.removeHandler();
    context.fireErrorCaught(error);
  }
  void channelInactive(net::ChannelHandlerContext&) override {
    promise.fail(SMTPError::connectionFailed("Connection closed"));
  }
};

class SMTPGreetingHandler : public BaseSMTPHandler<SMTPGreeting> {
 public:
  using BaseSMTPHandler::BaseSMTPHandler;
  void handleSuccess(net::ChannelHandlerContext&, const SMTPResponse& r) override {
    promise.succeed(SMTPGreeting{r.code, r.message});
  }
};

class EHLOHandler : public BaseSMTPHandler<std::string> {
 public:
  using BaseSMTPHandler::BaseSMTPHandler;
  void handleSuccess(net::ChannelHandlerContext&, const SMTPResponse& r) override { promise.succeed(r.message); }
};

/// STARTTLS. On the 220 it installs the TLS stage right away, from the read that brought the
/// reply, so no later byte is read unencrypted; bytes the server sent after the 220 and before
/// the handshake are refused (RFC 3207 section 6) and the connection is closed. The promise
/// succeeds once the handshake has finished.
class StartTLSHandler : public BaseSMTPHandler<bool> {
 public:
  StartTLSHandler(std::optional<std::string> commandTag, net::Promise<bool> promise,
                  std::shared_ptr<SMTPLineBasedFrameDecoder> decoder, std::shared_ptr<SMTPResponseHandler> assembler,
                  net::TLSConfiguration configuration, std::string host);
  bool processResponse(net::ChannelHandlerContext& context, const SMTPResponse& response) override;

 private:
  std::shared_ptr<SMTPLineBasedFrameDecoder> decoder_;
  std::shared_ptr<SMTPResponseHandler> assembler_;
  net::TLSConfiguration configuration_;
  std::string host_;
};

/// Accepts the replies of `lowest` to `highest`, fails with unexpectedResponse otherwise.
class ReplyRangeHandler : public BaseSMTPHandler<SMTPResponse> {
 public:
  ReplyRangeHandler(std::optional<std::string> tag, net::Promise<SMTPResponse> promise, std::int64_t lowest,
                    std::int64_t highest)
      : BaseSMTPHandler(std::move(tag), std::move(promise)), lowest_(lowest), highest_(highest) {}
  bool processResponse(net::ChannelHandlerContext&, const SMTPResponse& r) override {
    if (r.code >= lowest_ && r.code <= highest_) {
      promise.succeed(r);
    } else {
      promise.fail(SMTPError::unexpectedResponse(r));
    }
    return true;
  }

 private:
  std::int64_t lowest_, highest_;
};

class MailFromHandler : public ReplyRangeHandler {
 public:
  MailFromHandler(std::optional<std::string> tag, net::Promise<SMTPResponse> p)
      : ReplyRangeHandler(std::move(tag), std::move(p), 200, 299) {}
};
class RcptToHandler : public ReplyRangeHandler {
 public:
  RcptToHandler(std::optional<std::string> tag, net::Promise<SMTPResponse> p)
      : ReplyRangeHandler(std::move(tag), std::move(p), 200, 299) {}
};
class RsetHandler : public ReplyRangeHandler {
 public:
  RsetHandler(std::optional<std::string> tag, net::Promise<SMTPResponse> p)
      : ReplyRangeHandler(std::move(tag), std::move(p), 200, 299) {}
};
class SendContentHandler : public ReplyRangeHandler {
 public:
  SendContentHandler(std::optional<std::string> tag, net::Promise<SMTPResponse> p)
      : ReplyRangeHandler(std::move(tag), std::move(p), 200, 299) {}
};
class DataHandler : public ReplyRangeHandler {
 public:
  DataHandler(std::optional<std::string> tag, net::Promise<SMTPResponse> p)
      : ReplyRangeHandler(std::move(tag), std::move(p), 354, 354) {}
};

class QuitHandler : public BaseSMTPHandler<bool> {
 public:
  using BaseSMTPHandler::BaseSMTPHandler;
  bool processResponse(net::ChannelHandlerContext&, const SMTPResponse& r) override {
    promise.succeed(r.code >= 200 && r.code <= 299);
    return true;
  }
};

/// AUTH PLAIN and AUTH XOAUTH2: one final reply; a challenge is not answered.
class PlainAuthHandler : public BaseSMTPHandler<AuthResult> {
 public:
  PlainAuthHandler(std::optional<std::string> tag, net::Promise<AuthResult> p, AuthMethod method = AuthMethod::plain)
      : BaseSMTPHandler(std::move(tag), std::move(p)), method_(method) {}
  bool processResponse(net::ChannelHandlerContext& context, const SMTPResponse& r) override;

 private:
  AuthMethod method_;
};

/// The progress of one AUTH LOGIN exchange.
class AuthHandlerStateMachine {
 public:
  enum class AuthState { initial, usernameProvided, completed };
  AuthHandlerStateMachine(AuthMethod method, std::string username, std::string password)
      : method(method), username(std::move(username)), password(std::move(password)) {}
  AuthMethod method;
  std::string username;
  std::string password;
  AuthState state = AuthState::initial;
};

/// AUTH LOGIN: answers the first 334 with the user name and the second with the password, each
/// Base64 on a line of its own, written as SMTPCredentialLine so the wire log redacts it.
class LoginAuthHandler : public BaseSMTPHandler<AuthResult> {
 public:
  LoginAuthHandler(std::optional<std::string> tag, net::Promise<AuthResult> p, std::string username,
                   std::string password)
      : BaseSMTPHandler(std::move(tag), std::move(p)),
        stateMachine(AuthMethod::login, std::move(username), std::move(password)) {}
  bool processResponse(net::ChannelHandlerContext& context, const SMTPResponse& r) override;

  AuthHandlerStateMachine stateMachine;

 private:
  void writeContinuation(net::ChannelHandlerContext& context, const std::string& value);
};

}  // namespace tarnwick
