#pragma once
// The failure of a trial login, and the notice of one newly arrived message. The sync engine's own
// failure, SyncError, comes with the credentials it is mostly about.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/accounts/account_errors.hpp"  // SyncError

namespace quenvale {

/// The description of any error: what() of a standard exception, a fixed text otherwise.
std::string errorDescription(const std::exception_ptr& error);

/// A trial login that failed at one of the two servers.
class LoginError : public std::exception {
 public:
  enum class Stage { imap, smtp };
  /// What the trial was doing at that server: opening the connection (greeting and TLS included),
  /// or signing in and listing the folders.
  enum class Step { connecting, signingIn };

  LoginError(Stage stage, Step step, std::exception_ptr underlying);

  Stage stage() const { return stage_; }
  Step step() const { return step_; }
  /// The protocol library's error.
  const std::exception_ptr& underlying() const { return underlying_; }

  /// The server rejected the credentials: never while connecting, where none were sent; otherwise
  /// told by the protocol library's kind of error or, for other errors, by its words.
  bool isAuthentication() const { return reading_ == Reading::authentication; }
  /// The server could not be reached, or the connection failed or went silent. Never true together
  /// with isAuthentication().
  bool isConnection() const { return reading_ == Reading::connection || reading_ == Reading::certificate; }
  /// The server's certificate failed verification (counted among the connection failures too).
  bool isCertificate() const { return reading_ == Reading::certificate; }
  /// The user-facing sentence, looked up in the current language on each call.
  std::string description() const;
  /// The description as it read when the error was made.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  enum class Reading { authentication, connection, certificate, other };
  static Reading readingOf(Step step, const std::exception_ptr& underlying);

  Stage stage_;
  Step step_;
  std::exception_ptr underlying_;
  Reading reading_;
  std::string description_;
};

/// One message that newly arrived in an account's inbox, for a user notification.
struct NewMailNotice {
  std::int64_t messageId = 0;
  /// The account's display name; empty when the account could not be read.
  std::string accountName;
  /// The sender's display name, or the address when the name is absent or empty.
  std::string sender;
  std::string subject;

  bool operator==(const NewMailNotice&) const = default;
};

}  // namespace quenvale
