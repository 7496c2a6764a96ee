#pragma once
// The server's replies as the SMTP client sees them.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

/// One complete reply: its code and its whole text, every line with its code and separator,
/// lines joined by LF, trimmed at both ends ("250 OK" for a one-line reply).
struct SMTPResponse {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const SMTPResponse&, const SMTPResponse&) = default;
};

/// The server's first reply.
struct SMTPGreeting {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const SMTPGreeting&, const SMTPGreeting&) = default;
};

/// The reply codes with a name.
enum class SMTPResponseCode : std::int64_t {
  commandOK = 250,
  systemStatus = 211,
  helpMessage = 214,
  serviceReady = 220,
  closingChannel = 221,
  authSuccessful = 235,
  userNotLocal = 251,
  cannotVerify = 252,
  startMailInput = 354,
  authChallenge = 334,
  serviceNotAvailable = 421,
  mailboxBusy = 450,
  localError = 451,
  insufficientStorage = 452,
  tempAuthFailure = 454,
  syntaxError = 500,
  syntaxErrorParams = 501,
  notImplemented = 502,
  badSequence = 503,
  paramNotImplemented = 504,
  authRequired = 530,
  authFailed = 535,
  mailboxNotFound = 550,
  userNotLocal551 = 551,
  exceededStorage = 552,
  mailboxNameNotAllowed = 553,
  transactionFailed = 554,
};

/// The named code of a number, or none.
std::optional<SMTPResponseCode> smtpResponseCode(std::int64_t rawValue);
/// "421 - Service not available".
std::string description(SMTPResponseCode code);
bool isSuccess(SMTPResponseCode code);
bool isIntermediate(SMTPResponseCode code);
bool isTemporaryFailure(SMTPResponseCode code);
bool isPermanentFailure(SMTPResponseCode code);

}  // namespace tarnwick
