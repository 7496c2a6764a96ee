#pragma once
// The credential of one IMAP or SMTP login, and the sync engine's failures that credential
// resolution raises.

#include <stdexcept>
#include <string>
#include <variant>

namespace quenvale {

struct LoginCredential {
  /// IMAP LOGIN, SMTP PLAIN or LOGIN.
  struct Password {
    std::string username;
    std::string password;
    bool operator==(const Password&) const = default;
  };
  /// SASL XOAUTH2 on IMAP and SMTP.
  struct XOAuth2 {
    std::string email;
    std::string accessToken;
    bool operator==(const XOAuth2&) const = default;
  };

  std::variant<Password, XOAuth2> value;

  static LoginCredential password(std::string username, std::string password) {
    return {Password{std::move(username), std::move(password)}};
  }
  static LoginCredential xoauth2(std::string email, std::string accessToken) {
    return {XOAuth2{std::move(email), std::move(accessToken)}};
  }
  bool isPassword() const { return std::holds_alternative<Password>(value); }
  const Password* asPassword() const { return std::get_if<Password>(&value); }
  const XOAuth2* asXOAuth2() const { return std::get_if<XOAuth2>(&value); }
  bool operator==(const LoginCredential&) const = default;
};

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

}  // namespace quenvale
