/*
 * Turns an email address into mail server settings without touching the network. The domain is cut
 * from the address, lower-cased and compared with a constant table; a hit copies the row into
 * owned strings, derives both security modes from the ports and calls the row's note function. A
 * miss builds settings from the domain itself, so nullopt means an address without a usable
 * domain, not an unknown provider.
 */
#include "core/accounts/provider_preset.hpp"

#include <array>

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

// Unused domain slots are empty views, which the lookup skips. The note is a function so that its
// text is localised at each lookup rather than when the table is initialised.
struct PresetRow {
  std::array<std::string_view, 4> domains;
  MailProvider provider;
  std::string_view imapHost;
  std::int64_t imapPort;
  std::string_view smtpHost;
  std::int64_t smtpPort;
  std::string (*note)();
};

// Ports 993 and 465 start with TLS at once; any other port, such as 587, gets STARTTLS.
ConnectionSecurity securityFor(std::int64_t port) {
  return port == 993 || port == 465 ? ConnectionSecurity::tls : ConnectionSecurity::startTLS;
}

// The Yahoo row is marked generic like a guess, but it does carry a note.
const PresetRow presetRows[] = {
    {{"gmail.com", "googlemail.com"},
     MailProvider::gmail,
     "imap.gmail.com",
     993,
     "smtp.gmail.com",
     465,
     [] {
       return localized(
           "Gmail needs an app password (https://myaccount.google.com/apppasswords). "
           "Sign in with Google is coming soon.");
     }},
    {{"outlook.com", "hotmail.com", "live.com", "msn.com"},
     MailProvider::outlook,
     "outlook.office365.com",
     993,
     "smtp-mail.outlook.com",
     587,
     [] {
       return localized("Microsoft accounts cannot sign in with a password. Sign in with Microsoft is coming soon.");
     }},
    {{"icloud.com", "me.com", "mac.com"},
     MailProvider::icloud,
     "imap.mail.me.com",
     993,
     "smtp.mail.me.com",
     587,
     [] { return localized("iCloud needs an app-specific password (https://account.apple.com)."); }},
    {{"yandex.com", "yandex.com.tr", "yandex.ru", "ya.ru"},
     MailProvider::yandex,
     "imap.yandex.com",
     993,
     "smtp.yandex.com",
     465,
     [] { return localized("Yandex needs an app password (https://id.yandex.com)."); }},
    {{"yahoo.com", "ymail.com"},
     MailProvider::generic,
     "imap.mail.yahoo.com",
     993,
     "smtp.mail.yahoo.com",
     465,
     [] { return localized("Yahoo needs an app password."); }},
};

}  // namespace

std::optional<ProviderPreset> ProviderPreset::forEmail(std::string_view email) {
  auto at = email.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string domain = unicode::lowercased(email.substr(at + 1));
  // This also turns away an empty domain, as in "me@".
  if (domain.find('.') == std::string::npos) return std::nullopt;
  for (const auto& row : presetRows) {
    for (auto listed : row.domains) {
      if (!listed.empty() && listed == domain) {
        return ProviderPreset{
            row.provider, std::string(row.imapHost), row.imapPort, securityFor(row.imapPort), std::string(row.smtpHost),
            row.smtpPort, securityFor(row.smtpPort), row.note()};
      }
    }
  }
  return ProviderPreset{MailProvider::generic,        "mail." + domain, 993,
                        ConnectionSecurity::tls,      "mail." + domain, 587,
                        ConnectionSecurity::startTLS, std::nullopt};
}

}  // namespace quenvale
