#include "mailproto/smtp/smtp_error.hpp"

#include <system_error>

#include "mailproto/net/errors.hpp"

namespace tarnwick {
namespace {

std::string prefixOf(SMTPError::Kind kind) {
  switch (kind) {
    case SMTPError::Kind::connectionFailed:
      return "SMTP connection failed: ";
    case SMTPError::Kind::invalidResponse:
      return "SMTP invalid response: ";
    case SMTPError::Kind::sendFailed:
      return "SMTP send failed: ";
    case SMTPError::Kind::authenticationFailed:
      return "SMTP authentication failed: ";
    case SMTPError::Kind::commandFailed:
      return "SMTP command failed: ";
    case SMTPError::Kind::invalidEmailAddress:
      return "SMTP invalid email address: ";
    case SMTPError::Kind::tlsFailed:
      return "SMTP TLS failed: ";
    case SMTPError::Kind::messageTooLarge:
      return "SMTP message too large: ";
    case SMTPError::Kind::unexpectedResponse:
      return "SMTP unexpected response: ";
  }
  return "SMTP error: ";
}

bool meansClosedChannel(const net::ChannelError& e) {
  switch (e.kind()) {
    case net::ChannelError::Kind::ioOnClosedChannel:
    case net::ChannelError::Kind::ioError:
      return true;
    default:
      return false;
  }
}

}  // namespace

SMTPError::SMTPError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(prefixOf(kind) + text_) {}

SMTPError SMTPError::messageTooLarge(std::int64_t messageSizeOctets, std::int64_t maximumMessageSizeOctets) {
  SMTPError e(Kind::messageTooLarge, {});
  e.size_ = messageSizeOctets;
  e.maximum_ = maximumMessageSizeOctets;
  e.description_ = prefixOf(Kind::messageTooLarge) + std::to_string(messageSizeOctets) + " bytes exceeds " +
                   std::to_string(maximumMessageSizeOctets) + " byte limit";
  return e;
}

SMTPError SMTPError::unexpectedResponse(SMTPResponse response) {
  SMTPError e(Kind::unexpectedResponse, {});
  e.description_ = prefixOf(Kind::unexpectedResponse) + std::to_string(response.code) + " " + response.message;
  e.response_ = std::move(response);
  return e;
}

std::exception_ptr cancellationError() {
  return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)));
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == std::errc::operation_canceled;
  } catch (...) {
  }
  return false;
}

std::string errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

SMTPSendError::Reason SMTPSendError::Reason::fromError(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SMTPError& e) {
    if (e.kind() == SMTPError::Kind::unexpectedResponse && e.response()) return reply(*e.response());
    if (e.kind() == SMTPError::Kind::connectionFailed) return connectionLost();
    return transport(e.description());
  } catch (const SMTPSubmissionTimeoutError&) {
    return timedOut();
  } catch (const net::ChannelError& e) {
    if (meansClosedChannel(e)) return connectionLost();
    return transport(e.what());
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::operation_canceled) return cancelled();
    return transport(e.what());
  } catch (const std::exception& e) {
    return transport(e.what());
  } catch (...) {
  }
  return transport("unknown error");
}

namespace {
std::optional<SMTPSendError::TimeoutStage> stageOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SMTPSubmissionTimeoutError& e) {
    return e.stage;
  } catch (...) {
  }
  return std::nullopt;
}
}  // namespace

SMTPSendError::SMTPSendError(Phase phase, Acceptance acceptance, Reason reason,
                             std::optional<EmailAddress> rejectedRecipient, std::optional<TimeoutStage> timeoutStage)
    : phase(phase),
      acceptance(acceptance),
      reason(std::move(reason)),
      timeoutStage(timeoutStage),
      rejectedRecipient(std::move(rejectedRecipient)) {}

SMTPSendError SMTPSendError::fromPhase(Phase phase, std::exception_ptr error,
                                       std::optional<EmailAddress> rejectedRecipient) {
  Reason reason = Reason::fromError(error);
  if (phase != Phase::rcptTo || reason.kind != Reason::Kind::reply) rejectedRecipient.reset();
  return SMTPSendError(phase, Acceptance::notAccepted, std::move(reason), std::move(rejectedRecipient), stageOf(error));
}

SMTPSendError SMTPSendError::fromContentError(std::exception_ptr error) {
  Reason reason = Reason::fromError(error);
  Acceptance acceptance = Acceptance::ambiguous;
  if (reason.kind == Reason::Kind::reply) {
    const auto code = reason.response->code;
    if (code >= 400 && code <= 499) acceptance = Acceptance::rejectedTransiently;
    if (code >= 500 && code <= 599) acceptance = Acceptance::rejectedPermanently;
  }
  return SMTPSendError(Phase::content, acceptance, std::move(reason), std::nullopt, stageOf(error));
}

SMTPSendError::RetryDisposition SMTPSendError::retryDisposition() const {
  switch (acceptance) {
    case Acceptance::notAccepted:
      if (reason.kind == Reason::Kind::reply && reason.response->code >= 500 && reason.response->code <= 599)
        return RetryDisposition::permanent;
      return RetryDisposition::retryable;
    case Acceptance::rejectedTransiently:
      return RetryDisposition::retryable;
    case Acceptance::rejectedPermanently:
      return RetryDisposition::permanent;
    case Acceptance::ambiguous:
      return RetryDisposition::unsafeToRetry;
  }
  return RetryDisposition::unsafeToRetry;
}

std::string description(SMTPSendError::Phase phase) {
  switch (phase) {
    case SMTPSendError::Phase::mailFrom:
      return "MAIL FROM";
    case SMTPSendError::Phase::rcptTo:
      return "RCPT TO";
    case SMTPSendError::Phase::data:
      return "DATA";
    case SMTPSendError::Phase::content:
      return "message content";
  }
  return {};
}

std::string description(SMTPSendError::Acceptance acceptance) {
  switch (acceptance) {
    case SMTPSendError::Acceptance::notAccepted:
      return "message not accepted by the server";
    case SMTPSendError::Acceptance::rejectedTransiently:
      return "message rejected transiently";
    case SMTPSendError::Acceptance::rejectedPermanently:
      return "message rejected permanently";
    case SMTPSendError::Acceptance::ambiguous:
      return "acceptance unknown, retrying may duplicate the message";
  }
  return {};
}

std::string SMTPSendError::description() const {
  std::string text = "SMTP send failed during " + tarnwick::description(phase);
  if (rejectedRecipient) text += " for <" + rejectedRecipient->address + ">";
  switch (reason.kind) {
    case Reason::Kind::reply:
      text += ": server replied " + std::to_string(reason.response->code) + " " + reason.response->message;
      break;
    case Reason::Kind::transport:
      text += ": transport error: " + reason.text;
      break;
    case Reason::Kind::cancelled:
      text += ": cancelled";
      break;
    case Reason::Kind::connectionLost:
      text += ": connection lost";
      break;
    case Reason::Kind::timedOut:
      if (!timeoutStage) {
        text += ": timed out";
      } else {
        switch (*timeoutStage) {
          case TimeoutStage::commandWrite:
            text += ": timed out writing the SMTP command";
            break;
          case TimeoutStage::commandResponse:
            text += ": timed out waiting for the server's reply";
            break;
          case TimeoutStage::contentUpload:
            text += ": timed out uploading message content";
            break;
          case TimeoutStage::contentResponse:
            text += ": timed out waiting for the final server reply";
            break;
        }
      }
      break;
  }
  text += " (" + tarnwick::description(acceptance) + ")";
  return text;
}

const char* SMTPSendError::what() const noexcept {
  try {
    what_ = description();
  } catch (...) {
    return "SMTP send failed";
  }
  return what_.c_str();
}

}  // namespace tarnwick
