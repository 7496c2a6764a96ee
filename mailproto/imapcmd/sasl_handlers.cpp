#include "mailproto/imapcmd/sasl_handlers.hpp"

#include "mailproto/imap/command_encoder.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

std::string plainCredentials(std::string_view username, std::string_view password) {
  std::string message(1, '\0');
  message += username;
  message += '\0';
  message += password;
  return message;
}

std::string xoauth2Credentials(std::string_view address, std::string_view accessToken) {
  std::string message = "user=";
  message += address;
  message += '\x01';
  message += "auth=Bearer ";
  message += accessToken;
  message += "\x01\x01";
  return message;
}

SASLAuthenticationHandler::SASLAuthenticationHandler(std::string commandTag, std::string credentials,
                                                     bool expectsChallenge, Completion completion)
    : BaseIMAPCommandHandler(std::move(commandTag), std::move(completion)),
      credentials_(std::move(credentials)),
      shouldSendOnChallenge_(expectsChallenge),
      sentInlineInitialResponse_(!expectsChallenge) {}

std::string SASLAuthenticationHandler::trimmed(const std::string& text) {
  const auto* space = " \t\r\n\v\f";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

void SASLAuthenticationHandler::responseReceived(const imap::Response& response) {
  if (isRemoved()) return;
  if (const auto* request = response.get<imap::ContinuationRequest>(); request && !isCompleted()) {
    // A challenge that is not base64 is taken as text, as some servers send plain words.
    answerChallenge(imap::decodeBase64(request->text).value_or(request->text));
  }
  if (processResponse(response)) markCompletedAndRemove();
}

void SASLAuthenticationHandler::sendCredentials() {
  std::string message;
  {
    std::lock_guard guard(lock_);
    message = std::exchange(credentials_, {});
  }
  queueOutbound(imap::encodeContinuationResponse(message));
  std::fill(message.begin(), message.end(), '\0');
}

void SASLAuthenticationHandler::sendEmptyResponse() { queueOutbound(imap::encodeContinuationResponse("")); }

void SASLAuthenticationHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::optional<std::vector<Capability>> collected;
  {
    std::lock_guard guard(lock_);
    collected = collectedCapabilities_;
  }
  if (collected) {
    succeedWithResult(*collected);
  } else if (response.text.code && response.text.code->name == "CAPABILITY") {
    succeedWithResult(response.text.code->list);
  } else {
    succeedWithResult({});
  }
}

bool SASLAuthenticationHandler::handleUntaggedResponse(const imap::Response& response) {
  if (IMAPCommandHandler::handleUntaggedResponse(response)) return true;
  if (const auto* data = response.get<imap::CapabilityData>(); data && !data->enabled) {
    std::lock_guard guard(lock_);
    collectedCapabilities_ = data->capabilities;
  }
  return false;
}

void PlainAuthenticationHandler::answerChallenge(const std::string& challenge) {
  std::unique_lock guard(lock_);
  if (shouldSendOnChallenge_) {
    shouldSendOnChallenge_ = false;
    guard.unlock();
    sendCredentials();
  } else if (sentInlineInitialResponse_ && trimmed(challenge).empty() && !fallbackContinuationSent_) {
    // A server that ignored the inline response asks again with an empty "+".
    fallbackContinuationSent_ = true;
    guard.unlock();
    sendCredentials();
  }
}

void PlainAuthenticationHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::authFailed(printedStatus(response)));
}

XOAUTH2AuthenticationHandler::XOAUTH2AuthenticationHandler(std::string commandTag, std::string credentials,
                                                           bool expectsChallenge, Logger serverLogger,
                                                           Completion completion)
    : SASLAuthenticationHandler(std::move(commandTag), std::move(credentials), expectsChallenge, std::move(completion)),
      serverLogger_(std::move(serverLogger)) {}

std::optional<std::string> XOAUTH2AuthenticationHandler::lastServerError() const {
  std::lock_guard guard(lock_);
  return lastServerError_;
}

void XOAUTH2AuthenticationHandler::answerChallenge(const std::string& challenge) {
  std::unique_lock guard(lock_);
  if (shouldSendOnChallenge_) {
    shouldSendOnChallenge_ = false;
    guard.unlock();
    sendCredentials();
    return;
  }
  if (sentInlineInitialResponse_ && !fallbackContinuationSent_ && trimmed(challenge).empty()) {
    fallbackContinuationSent_ = true;
    guard.unlock();
    sendCredentials();
    return;
  }
  // After refusing a token the server sends its error document as a challenge; an empty answer
  // asks it to end the exchange with its tagged NO.
  if (challenge.empty()) {
    lastServerError_.reset();
  } else {
    lastServerError_ = challenge;
  }
  guard.unlock();
  if (!challenge.empty()) serverLogger_.log(LogLevel::error, "XOAUTH2 server error: " + challenge);
  sendEmptyResponse();
}

void XOAUTH2AuthenticationHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  std::string text = printedStatus(response);
  if (auto error = lastServerError(); error && !error->empty()) text += " (" + *error + ")";
  fail(IMAPError::authFailed(text));
}

}  // namespace tarnwick
