#pragma once
// The error vocabulary of the IMAP side of the protocol library. Every case has a user-facing
// description, a failure reason and a recovery suggestion; what() is the description.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/types/command_results.hpp"

namespace tarnwick {

class IMAPError : public std::exception {
 public:
  enum class Kind {
    greetingFailed,
    loginFailed,
    selectFailed,
    logoutFailed,
    fetchFailed,
    connectionFailed,
    invalidArgument,
    commandFailed,
    searchCharsetNotSupported,
    createFailed,
    deleteFailed,
    renameFailed,
    copyFailed,
    storeFailed,
    expungeFailed,
    moveFailed,
    moveFailedAfterPossiblePartialCompletion,
    moveFailedAfterPartialCompletion,
    moveFallbackFailedAfterCopy,
    malformedCopyUIDAfterTaggedOK,
    commandNotSupported,
    authFailed,
    unsupportedAuthMechanism,
    appendLimitExceeded,
    timeout,
    emptyIdentifierSet,
  };

  static IMAPError greetingFailed(std::string s) { return IMAPError(Kind::greetingFailed, std::move(s)); }
  static IMAPError loginFailed(std::string s) { return IMAPError(Kind::loginFailed, std::move(s)); }
  static IMAPError selectFailed(std::string s) { return IMAPError(Kind::selectFailed, std::move(s)); }
  static IMAPError logoutFailed(std::string s) { return IMAPError(Kind::logoutFailed, std::move(s)); }
  static IMAPError fetchFailed(std::string s) { return IMAPError(Kind::fetchFailed, std::move(s)); }
  static IMAPError connectionFailed(std::string s) { return IMAPError(Kind::connectionFailed, std::move(s)); }
  static IMAPError invalidArgument(std::string s) { return IMAPError(Kind::invalidArgument, std::move(s)); }
  static IMAPError commandFailed(std::string s) { return IMAPError(Kind::commandFailed, std::move(s)); }
  static IMAPError searchCharsetNotSupported(std::vector<std::string> supportedCharsets, std::string reason);
  static IMAPError createFailed(std::string s) { return IMAPError(Kind::createFailed, std::move(s)); }
  static IMAPError deleteFailed(std::string s) { return IMAPError(Kind::deleteFailed, std::move(s)); }
  static IMAPError renameFailed(std::string s) { return IMAPError(Kind::renameFailed, std::move(s)); }
  static IMAPError copyFailed(std::string s) { return IMAPError(Kind::copyFailed, std::move(s)); }
  static IMAPError storeFailed(std::string s) { return IMAPError(Kind::storeFailed, std::move(s)); }
  static IMAPError expungeFailed(std::string s) { return IMAPError(Kind::expungeFailed, std::move(s)); }
  static IMAPError moveFailed(std::string s) { return IMAPError(Kind::moveFailed, std::move(s)); }
  static IMAPError moveFailedAfterPossiblePartialCompletion(std::string s) {
    return IMAPError(Kind::moveFailedAfterPossiblePartialCompletion, std::move(s));
  }
  static IMAPError moveFailedAfterPartialCompletion(CopyUID copyUID, std::string reason);
  static IMAPError moveFallbackFailedAfterCopy(CopyUID copyUID, std::string reason);
  static IMAPError malformedCopyUIDAfterTaggedOK(std::string s) {
    return IMAPError(Kind::malformedCopyUIDAfterTaggedOK, std::move(s));
  }
  static IMAPError commandNotSupported(std::string s) { return IMAPError(Kind::commandNotSupported, std::move(s)); }
  static IMAPError authFailed(std::string s) { return IMAPError(Kind::authFailed, std::move(s)); }
  static IMAPError unsupportedAuthMechanism(std::string s) {
    return IMAPError(Kind::unsupportedAuthMechanism, std::move(s));
  }
  static IMAPError appendLimitExceeded(std::int64_t size, std::int64_t limit);
  static IMAPError timeout() { return IMAPError(Kind::timeout, {}); }
  static IMAPError emptyIdentifierSet() { return IMAPError(Kind::emptyIdentifierSet, {}); }

  /// A refused command: label + " failed: " + status, then " [" + code + "]" when the response
  /// carried a code, then " " + text. A BADCHARSET code (RFC 3501 section 7.1) gives
  /// searchCharsetNotSupported with the charsets it lists and the message as reason;
  /// anything else commandFailed with the message. `responseCode` is the code as written
  /// between the brackets, e.g. "BADCHARSET (UTF-8 US-ASCII)".
  static IMAPError failure(std::string_view command, std::string_view status,
                           const std::optional<std::string>& responseCode, std::string_view text);
  /// The same for SEARCH ("Search") and extended SEARCH ("Extended search").
  static IMAPError searchCommandFailure(std::string_view command, std::string_view status,
                                        const std::optional<std::string>& responseCode, std::string_view text) {
    return failure(command, status, responseCode, text);
  }
  /// A MOVE done as COPY, STORE and EXPUNGE whose COPY completed before a later step failed.
  static IMAPError moveFallbackFailure(const std::optional<CopyUID>& copyUID, std::string_view errorText);

  Kind kind() const { return kind_; }
  /// The text payload (the reason for the cases that carry a CopyUID or charsets).
  const std::string& text() const { return text_; }
  const std::optional<CopyUID>& copyUID() const { return copyUID_; }
  const std::vector<std::string>& supportedCharsets() const { return supportedCharsets_; }
  std::int64_t appendSize() const { return size_; }
  std::int64_t appendLimit() const { return limit_; }

  std::string description() const;
  std::string errorDescription() const { return description(); }
  std::string failureReason() const;
  std::string recoverySuggestion() const;

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  IMAPError(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
  std::optional<CopyUID> copyUID_;
  std::vector<std::string> supportedCharsets_;
  std::int64_t size_ = 0;
  std::int64_t limit_ = 0;
  std::string description_;
};

/// The text a log line gives for a failure: an IMAPError's description, any other exception's
/// what(), or "unknown error".
std::string describeError(std::exception_ptr error);

}  // namespace tarnwick
