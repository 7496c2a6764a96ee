#pragma once
// A mail account: identity, IMAP and SMTP servers, sign-in kind, provider and cloud identity.
// Stored as one row of table `account`; every field maps to the column of the same name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.hpp"

namespace quenvale {

enum class ConnectionSecurity { tls, startTLS, none };
enum class AuthType { password, oauth2 };
enum class MailProvider { generic, gmail, outlook, icloud, yandex };

inline constexpr ConnectionSecurity allConnectionSecurities[] = {ConnectionSecurity::tls, ConnectionSecurity::startTLS,
                                                                 ConnectionSecurity::none};

/// The stored texts ("tls", "startTLS", "none"; "password", "oauth2"; "generic", "gmail", ...).
std::string_view rawValue(ConnectionSecurity value);
std::string_view rawValue(AuthType value);
std::string_view rawValue(MailProvider value);
/// The case whose stored text equals `text` exactly (case-sensitive), or nothing.
std::optional<ConnectionSecurity> connectionSecurityFromRawValue(std::string_view text);
std::optional<AuthType> authTypeFromRawValue(std::string_view text);
std::optional<MailProvider> mailProviderFromRawValue(std::string_view text);

struct Account {
  std::optional<std::int64_t> id;
  std::string email;
  std::string username;
  std::string displayName;
  std::string fullName;
  std::string imapHost;
  std::int64_t imapPort = 0;
  ConnectionSecurity imapSecurity = ConnectionSecurity::tls;
  std::string smtpHost;
  std::int64_t smtpPort = 0;
  ConnectionSecurity smtpSecurity = ConnectionSecurity::tls;
  AuthType authType = AuthType::password;
  MailProvider provider = MailProvider::generic;
  Date createdAt{};
  bool isDemo = false;
  /// The account's identity across the user's devices (cloud sync); fixed at creation.
  std::string syncId;
  /// Opaque system data of the account's cloud record; never interpreted here.
  std::optional<std::vector<std::uint8_t>> ckSystemFields;

  /// A new account: `username` absent means the e-mail address, `syncId` is a fresh random
  /// UUID (upper-case canonical form) and `ckSystemFields` is absent.
  static Account make(std::optional<std::int64_t> id, std::string email, std::optional<std::string> username,
                      std::string displayName, std::string fullName, std::string imapHost, std::int64_t imapPort,
                      ConnectionSecurity imapSecurity, std::string smtpHost, std::int64_t smtpPort,
                      ConnectionSecurity smtpSecurity, AuthType authType, MailProvider provider, Date createdAt,
                      bool isDemo);

  /// `username` + "@" + `imapHost`, untouched: the key of the account's secret in the
  /// credential store.
  std::string credentialKey() const { return username + "@" + imapHost; }

  /// The display name of the account's From header (also used by calendar mail): `fullName`
  /// trimmed of blanks (spaces, tabs and other space characters, not line breaks), or nothing
  /// when nothing remains.
  std::optional<std::string> senderName() const;

  bool operator==(const Account&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::Account> {
  std::size_t operator()(const quenvale::Account& a) const noexcept;
};
