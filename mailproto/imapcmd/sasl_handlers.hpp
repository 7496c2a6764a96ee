#pragma once
// The AUTHENTICATE exchanges: SASL PLAIN (RFC 4616) and XOAUTH2, with or without an initial
// response (SASL-IR, RFC 4959). The connection writes the tagged AUTHENTICATE line itself
// (imap::encodeAuthenticate); these handlers answer the server's continuation requests through
// takeOutbound() and complete with the capabilities reported with the login.
//
// The credentials leave the handler the moment they are queued for writing: afterwards it holds
// an empty buffer, so a handler kept around does not keep a password or token in memory.

#include <optional>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command_handler.hpp"

namespace tarnwick {

/// The PLAIN message: NUL, user name, NUL, password (no authorisation identity).
std::string plainCredentials(std::string_view username, std::string_view password);
/// The XOAUTH2 message: "user=" address ^A "auth=Bearer " token ^A ^A.
std::string xoauth2Credentials(std::string_view address, std::string_view accessToken);
/// Largest XOAUTH2 message sent inline with AUTHENTICATE.
inline constexpr std::size_t kXOAuth2InlineLimit = 1024;

class SASLAuthenticationHandler : public BaseIMAPCommandHandler<std::vector<Capability>> {
 public:
  /// `expectsChallenge` is true exactly when the credentials were not sent inline.
  SASLAuthenticationHandler(std::string commandTag, std::string credentials, bool expectsChallenge,
                            Completion completion = {});

  void responseReceived(const imap::Response& response) override;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;
  /// Answers one continuation request; `challenge` is the decoded challenge text.
  virtual void answerChallenge(const std::string& challenge) = 0;

  /// Queues the credentials as the continuation answer and forgets them.
  void sendCredentials();
  void sendEmptyResponse();
  static std::string trimmed(const std::string& text);

  std::optional<std::vector<Capability>> collectedCapabilities_;
  std::string credentials_;
  bool shouldSendOnChallenge_;
  bool sentInlineInitialResponse_;
  bool fallbackContinuationSent_ = false;
};

class PlainAuthenticationHandler : public SASLAuthenticationHandler {
 public:
  using SASLAuthenticationHandler::SASLAuthenticationHandler;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  void answerChallenge(const std::string& challenge) override;
};

class XOAUTH2AuthenticationHandler : public SASLAuthenticationHandler {
 public:
  XOAUTH2AuthenticationHandler(std::string commandTag, std::string credentials, bool expectsChallenge,
                               Logger serverLogger, Completion completion = {});

  /// The server's last error document (a JSON text sent as a challenge after a refused token).
  std::optional<std::string> lastServerError() const;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  void answerChallenge(const std::string& challenge) override;

 private:
  Logger serverLogger_;
  std::optional<std::string> lastServerError_;
};

}  // namespace tarnwick
