#pragma once
// The credential of one IMAP or SMTP login, and the sync engine's failures that credential
// resolution raises.

#include <stdexcept>
#include <string>
#include <variant>

#include "core/accounts/account_errors.hpp"  // SyncError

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

}  // namespace quenvale
