#pragma once
// Errors and results of the SMTP client: SMTPError for everything outside the mail transaction,
// SMTPSendError for a failed transaction (with what is known about whether the server took the
// message), and the value of a successful submission.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "mailproto/mime/email_address.hpp"
#include "mailproto/smtp/smtp_response.hpp"

namespace tarnwick {

class SMTPError : public std::exception {
 public:
  enum class Kind {
    connectionFailed,
    invalidResponse,
    sendFailed,
    authenticationFailed,
    commandFailed,
    invalidEmailAddress,
    tlsFailed,
    messageTooLarge,
    unexpectedResponse,
  };

  static SMTPError connectionFailed(std::string s) { return SMTPError(Kind::connectionFailed, std::move(s)); }
  static SMTPError invalidResponse(std::string s) { return SMTPError(Kind::invalidResponse, std::move(s)); }
  static SMTPError sendFailed(std::string s) { return SMTPError(Kind::sendFailed, std::move(s)); }
  static SMTPError authenticationFailed(std::string s) { return SMTPError(Kind::authenticationFailed, std::move(s)); }
  static SMTPError commandFailed(std::string s) { return SMTPError(Kind::commandFailed, std::move(s)); }
  static SMTPError invalidEmailAddress(std::string s) { return SMTPError(Kind::invalidEmailAddress, std::move(s)); }
  static SMTPError tlsFailed(std::string s) { return SMTPError(Kind::tlsFailed, std::move(s)); }
  static SMTPError messageTooLarge(std::int64_t messageSizeOctets, std::int64_t maximumMessageSizeOctets);
  static SMTPError unexpectedResponse(SMTPResponse response);

  Kind kind() const { return kind_; }
  /// The text given to the case (empty for messageTooLarge and unexpectedResponse).
  const std::string& text() const { return text_; }
  std::int64_t messageSizeOctets() const { return size_; }
  std::int64_t maximumMessageSizeOctets() const { return maximum_; }
  /// The reply of unexpectedResponse.
  const std::optional<SMTPResponse>& response() const { return response_; }

  /// "SMTP connection failed: " and the text, and so on by case.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  SMTPError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::int64_t size_ = 0;
  std::int64_t maximum_ = 0;
  std::optional<SMTPResponse> response_;
  std::string description_;
};

/// How a submission timer expired; turned into an SMTPSendError before it reaches a caller.
struct SMTPSubmissionTimeoutError;

/// A failed mail transaction.
struct SMTPSendError : std::exception {
  enum class Phase { mailFrom, rcptTo, data, content };
  enum class Acceptance { notAccepted, rejectedTransiently, rejectedPermanently, ambiguous };
  enum class TimeoutStage { commandWrite, commandResponse, contentUpload, contentResponse };
  enum class RetryDisposition { retryable, permanent, unsafeToRetry };

  struct Reason {
    enum class Kind { reply, transport, cancelled, timedOut, connectionLost };
    Kind kind = Kind::transport;
    std::optional<SMTPResponse> response;  ///< for `reply`
    std::string text;                      ///< for `transport`

    static Reason reply(SMTPResponse r) { return {Kind::reply, std::move(r), {}}; }
    static Reason transport(std::string t) { return {Kind::transport, std::nullopt, std::move(t)}; }
    static Reason cancelled() { return {Kind::cancelled, std::nullopt, {}}; }
    static Reason timedOut() { return {Kind::timedOut, std::nullopt, {}}; }
    static Reason connectionLost() { return {Kind::connectionLost, std::nullopt, {}}; }
    /// The reason of any failure.
    static Reason fromError(std::exception_ptr error);
    friend bool operator==(const Reason&, const Reason&) = default;
  };

  SMTPSendError(Phase phase, Acceptance acceptance, Reason reason, std::optional<EmailAddress> rejectedRecipient,
                std::optional<TimeoutStage> timeoutStage);
  /// A failure before the end of the data can have reached the server (acceptance notAccepted).
  static SMTPSendError fromPhase(Phase phase, std::exception_ptr error,
                                 std::optional<EmailAddress> rejectedRecipient = std::nullopt);
  /// A failure after the buffer carrying the end of the data has started to go out.
  static SMTPSendError fromContentError(std::exception_ptr error);

  Phase phase;
  Acceptance acceptance;
  Reason reason;
  std::optional<TimeoutStage> timeoutStage;
  std::optional<EmailAddress> rejectedRecipient;

  const std::optional<SMTPResponse>& response() const { return reason.response; }
  RetryDisposition retryDisposition() const;
  std::string description() const;
  const char* what() const noexcept override;

  friend bool operator==(const SMTPSendError& a, const SMTPSendError& b) {
    return a.phase == b.phase && a.acceptance == b.acceptance && a.reason == b.reason &&
           a.timeoutStage == b.timeoutStage && a.rejectedRecipient == b.rejectedRecipient;
  }

 private:
  mutable std::string what_;
};

struct SMTPSubmissionTimeoutError : std::exception {
  explicit SMTPSubmissionTimeoutError(SMTPSendError::TimeoutStage s) : stage(s) {}
  SMTPSendError::TimeoutStage stage;
  const char* what() const noexcept override { return "SMTP submission timed out"; }
};

struct SMTPSendResult {
  SMTPResponse response;
  friend bool operator==(const SMTPSendResult&, const SMTPSendResult&) = default;
};

std::string description(SMTPSendError::Phase phase);
std::string description(SMTPSendError::Acceptance acceptance);

/// The error a cancelled operation ends with (operation_canceled).
std::exception_ptr cancellationError();
bool isCancellation(const std::exception_ptr& error);
/// The text of any error: what() of a std::exception, "unknown error" otherwise.
std::string errorText(const std::exception_ptr& error);

}  // namespace tarnwick
