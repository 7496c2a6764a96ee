#pragma once
// Built-in IMAP and SMTP settings of a few large consumer mail providers, looked up by the domain
// of an address, with a generic "mail." guess for every other domain. No network access.

#include <optional>
#include <string>
#include <string_view>

#include "core/model/account.hpp"

namespace quenvale {

struct ProviderPreset {
  MailProvider provider = MailProvider::generic;
  std::string imapHost;
  std::int64_t imapPort = 993;
  ConnectionSecurity imapSecurity = ConnectionSecurity::tls;
  std::string smtpHost;
  std::int64_t smtpPort = 587;
  ConnectionSecurity smtpSecurity = ConnectionSecurity::startTLS;
  /// A short remark about signing in to the provider, localised; none for the generic guess.
  std::optional<std::string> note;

  /// The preset for the domain after the last "@" (lower-cased, nothing trimmed): a listed
  /// provider's row, else the "mail." guess; nothing without "@" or when the domain has no ".".
  static std::optional<ProviderPreset> forEmail(std::string_view email);

  bool operator==(const ProviderPreset&) const = default;
};

/// Provider data shared with discovery's host test.
namespace providerdomains {
inline constexpr std::string_view gmail = "gmail.com";
inline constexpr std::string_view googlemail = "googlemail.com";
inline constexpr std::string_view hotmail = "hotmail.com";
/// The parent domain of iCloud's IMAP and SMTP hosts.
inline constexpr std::string_view icloudMailHosts = "mail.me.com";
}  // namespace providerdomains

}  // namespace quenvale
