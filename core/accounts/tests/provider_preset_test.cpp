/*
 * Feeds a table of addresses to ProviderPreset::forEmail and compares the servers, ports and
 * security it returns. A row without a provider expects no preset at all, so its empty host and
 * zero port are not compared. One more check after the table pins the exact note for an Outlook
 * address.
 */
#include "core/accounts/provider_preset.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

TEST(ProviderPreset, RowsByDomain) {
  struct Case {
    const char* email;
    std::optional<MailProvider> provider;  // nothing: no preset
    const char* imapHost;
    std::int64_t smtpPort;
  };
  // The rows cover letter case, a second "@" (the text after the last one decides), a trailing dot
  // and addresses without a usable domain.
  const Case cases[] = {
      {"ME@GMAIL.COM", MailProvider::gmail, "imap.gmail.com", 465},
      {"a@googlemail.com", MailProvider::gmail, "imap.gmail.com", 465},
      {"a@b@hotmail.com", MailProvider::outlook, "outlook.office365.com", 587},
      {"a@mac.com", MailProvider::icloud, "imap.mail.me.com", 587},
      {"a@ya.ru", MailProvider::yandex, "imap.yandex.com", 465},
      {"a@ymail.com", MailProvider::generic, "imap.mail.yahoo.com", 465},
      {"a@mail.gmail.com", MailProvider::generic, "mail.mail.gmail.com", 587},  // a subdomain is not the provider
      {"a@gmail.com.", MailProvider::generic, "mail.gmail.com.", 587},
      {"a@Example.TEST ", MailProvider::generic, "mail.example.test ", 587},  // not trimmed here
      {"a@localhost", std::nullopt, "", 0},
      {"a@", std::nullopt, "", 0},
      {"example.test", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    auto preset = ProviderPreset::forEmail(c.email);
    // ASSERT ends the test on a mismatch, so past the next line both optionals hold a value.
    ASSERT_EQ(preset.has_value(), c.provider.has_value()) << c.email;
    if (!preset) continue;
    EXPECT_EQ(preset->provider, *c.provider) << c.email;
    EXPECT_EQ(preset->imapHost, c.imapHost) << c.email;
    EXPECT_EQ(preset->imapPort, 993);
    EXPECT_EQ(preset->imapSecurity, ConnectionSecurity::tls);
    EXPECT_EQ(preset->smtpPort, c.smtpPort) << c.email;
    EXPECT_EQ(preset->smtpSecurity, c.smtpPort == 465 ? ConnectionSecurity::tls : ConnectionSecurity::startTLS);
    // Hosts guessed as "mail." plus the domain carry no note; the others must have one, including
    // Yahoo's, whose provider is generic.
    EXPECT_EQ(preset->note.has_value(), preset->imapHost.rfind("mail.", 0) != 0) << c.email;
  }
  EXPECT_EQ(ProviderPreset::forEmail("x@outlook.com")->note,
            "Microsoft accounts cannot sign in with a password. Sign in with Microsoft is coming soon.");
}

}  // namespace
}  // namespace quenvale
