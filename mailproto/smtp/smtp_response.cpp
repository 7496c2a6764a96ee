#include "mailproto/smtp/smtp_response.hpp"

#include <array>
#include <utility>

namespace tarnwick {
namespace {

constexpr std::array<std::pair<SMTPResponseCode, const char*>, 27> kCodes{{
    {SMTPResponseCode::commandOK, "Command okay"},
    {SMTPResponseCode::systemStatus, "System status"},
    {SMTPResponseCode::helpMessage, "Help message"},
    {SMTPResponseCode::serviceReady, "Service ready"},
    {SMTPResponseCode::closingChannel, "Service closing transmission channel"},
    {SMTPResponseCode::authSuccessful, "Authentication successful"},
    {SMTPResponseCode::userNotLocal, "User not local; will forward"},
    {SMTPResponseCode::cannotVerify, "Cannot verify user"},
    {SMTPResponseCode::startMailInput, "Start mail input"},
    {SMTPResponseCode::authChallenge, "Server challenge"},
    {SMTPResponseCode::serviceNotAvailable, "Service not available"},
    {SMTPResponseCode::mailboxBusy, "Mailbox busy"},
    {SMTPResponseCode::localError, "Local error"},
    {SMTPResponseCode::insufficientStorage, "Insufficient storage"},
    {SMTPResponseCode::tempAuthFailure, "Temporary authentication failure"},
    {SMTPResponseCode::syntaxError, "Syntax error"},
    {SMTPResponseCode::syntaxErrorParams, "Syntax error in parameters"},
    {SMTPResponseCode::notImplemented, "Command not implemented"},
    {SMTPResponseCode::badSequence, "Bad sequence of commands"},
    {SMTPResponseCode::paramNotImplemented, "Parameter not implemented"},
    {SMTPResponseCode::authRequired, "Authentication required"},
    {SMTPResponseCode::authFailed, "Authentication failed"},
    {SMTPResponseCode::mailboxNotFound, "Mailbox not found"},
    {SMTPResponseCode::userNotLocal551, "User not local"},
    {SMTPResponseCode::exceededStorage, "Exceeded storage"},
    {SMTPResponseCode::mailboxNameNotAllowed, "Mailbox name not allowed"},
    {SMTPResponseCode::transactionFailed, "Transaction failed"},
}};

std::int64_t raw(SMTPResponseCode code) { return static_cast<std::int64_t>(code); }

}  // namespace

std::optional<SMTPResponseCode> smtpResponseCode(std::int64_t rawValue) {
  for (const auto& [code, text] : kCodes)
    if (raw(code) == rawValue) return code;
  return std::nullopt;
}

std::string description(SMTPResponseCode code) {
  for (const auto& [c, text] : kCodes)
    if (c == code) return std::to_string(raw(code)) + " - " + text;
  return std::to_string(raw(code));
}

bool isSuccess(SMTPResponseCode code) { return raw(code) >= 200 && raw(code) < 300; }
bool isIntermediate(SMTPResponseCode code) {
  return code == SMTPResponseCode::startMailInput || code == SMTPResponseCode::authChallenge;
}
bool isTemporaryFailure(SMTPResponseCode code) { return raw(code) >= 400 && raw(code) < 500; }
bool isPermanentFailure(SMTPResponseCode code) { return raw(code) >= 500 && raw(code) < 600; }

}  // namespace tarnwick
