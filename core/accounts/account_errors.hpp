#pragma once
// The failures of credential resolution and sign-in that the sync engine reports as account
// issues. Kept apart from the rest of the accounts library so that code reading them needs
// nothing else of it.

#include <stdexcept>
#include <string>

namespace quenvale {

/// The sync engine's failure. The engine's own code reuses this type.
class SyncError : public std::runtime_error {
 public:
  enum class Kind { missingPassword, missingAccount, missingAttachment, unreadableAttachment };

  /// "No password in the Keychain for <email>".
  static SyncError missingPassword(const std::string& email);
  static SyncError missingAccount();
  static SyncError missingAttachment();
  static SyncError unreadableAttachment();

  Kind kind() const { return kind_; }
  /// The carried text of missingPassword.
  const std::string& detail() const { return detail_; }

 private:
  SyncError(Kind kind, std::string detail, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

class OAuthError : public std::runtime_error {
 public:
  enum class Kind { notConfigured, tokenRequest, missingCode };
  static OAuthError notConfigured(std::string providerName);
  static OAuthError tokenRequest(std::string message);
  static OAuthError missingCode();

  Kind kind() const { return kind_; }
  /// The provider's name or the request's message; empty for missingCode.
  const std::string& detail() const { return detail_; }

 private:
  OAuthError(Kind kind, std::string detail, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace quenvale
