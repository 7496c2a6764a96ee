#pragma once
// The failure of a trial login, and the notice of one newly arrived message. The sync engine's own
// failure, SyncError, comes with the credentials it is mostly about.

#include <cstdint>
#include <exception>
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

  LoginError(Stage stage, std::exception_ptr underlying);

  Stage stage() const { return stage_; }
  /// The protocol library's error.
  const std::exception_ptr& underlying() const { return underlying_; }

  /// The underlying error's description speaks of rejected credentials.
  bool isAuthentication() const;
  /// The underlying error's description speaks of an unreachable or insecure server.
  bool isConnection() const;
  /// The user-facing sentence, looked up in the current language on each call.
  std::string description() const;
  /// The description as it read when the error was made.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Stage stage_;
  std::exception_ptr underlying_;
  std::string loweredUnderlying_;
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
