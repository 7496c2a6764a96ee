/*
 * Converts the account enums to and from their stored texts, builds new accounts, derives the
 * sender name and hashes accounts. The parsers for security and provider compare against
 * `rawValue`, so those texts are spelled once; the one for `AuthType` spells its two texts again.
 * The hash also takes the enum fields through `rawValue`.
 */
#include "core/model/account.hpp"

#include "core/model/hashing.hpp"
#include "core/support/crypto.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

std::string_view rawValue(ConnectionSecurity value) {
  switch (value) {
    case ConnectionSecurity::tls:
      return "tls";
    case ConnectionSecurity::startTLS:
      return "startTLS";
    case ConnectionSecurity::none:
      return "none";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "tls";
}

// Everything except `oauth2` gives "password", so a further case would need its own text here and
// in `authTypeFromRawValue`.
std::string_view rawValue(AuthType value) { return value == AuthType::oauth2 ? "oauth2" : "password"; }

std::string_view rawValue(MailProvider value) {
  switch (value) {
    case MailProvider::generic:
      return "generic";
    case MailProvider::gmail:
      return "gmail";
    case MailProvider::outlook:
      return "outlook";
    case MailProvider::icloud:
      return "icloud";
    case MailProvider::yandex:
      return "yandex";
  }
  return "generic";
}

std::optional<ConnectionSecurity> connectionSecurityFromRawValue(std::string_view text) {
  // Finds only cases listed in `allConnectionSecurities`; one left out there could be written but
  // not read back.
  for (auto c : allConnectionSecurities)
    if (rawValue(c) == text) return c;
  return std::nullopt;
}

std::optional<AuthType> authTypeFromRawValue(std::string_view text) {
  if (text == "password") return AuthType::password;
  if (text == "oauth2") return AuthType::oauth2;
  return std::nullopt;
}

std::optional<MailProvider> mailProviderFromRawValue(std::string_view text) {
  // The cases are listed by hand, so a new provider belongs both here and in the switch of
  // `rawValue`.
  for (auto p :
       {MailProvider::generic, MailProvider::gmail, MailProvider::outlook, MailProvider::icloud, MailProvider::yandex})
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

Account Account::make(std::optional<std::int64_t> id, std::string email, std::optional<std::string> username,
                      std::string displayName, std::string fullName, std::string imapHost, std::int64_t imapPort,
                      ConnectionSecurity imapSecurity, std::string smtpHost, std::int64_t smtpPort,
                      ConnectionSecurity smtpSecurity, AuthType authType, MailProvider provider, Date createdAt,
                      bool isDemo) {
  Account a;
  a.id = id;
  // Must run before `email` is moved from on the next line. Only an absent `username` takes the
  // address; a present but empty one stays empty.
  a.username = username ? std::move(*username) : email;
  a.email = std::move(email);
  a.displayName = std::move(displayName);
  a.fullName = std::move(fullName);
  a.imapHost = std::move(imapHost);
  a.imapPort = imapPort;
  a.imapSecurity = imapSecurity;
  a.smtpHost = std::move(smtpHost);
  a.smtpPort = smtpPort;
  a.smtpSecurity = smtpSecurity;
  a.authType = authType;
  a.provider = provider;
  a.createdAt = createdAt;
  a.isDemo = isDemo;
  // Two calls with equal arguments give accounts that compare unequal, because each draws its own
  // `syncId`.
  a.syncId = randomUUIDString();
  return a;
}

std::optional<std::string> Account::senderName() const {
  // Trimming works on code points, so a space character of several UTF-8 bytes is removed whole.
  // For "  Ann Lee " `begin` stops at 2 and `end` at 9, leaving "Ann Lee".
  const std::u32string text = unicode::toUtf32(fullName);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && unicode::isBlank(text[begin])) ++begin;
  while (end > begin && unicode::isBlank(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return unicode::toUtf8(std::u32string_view(text).substr(begin, end - begin));
}

}  // namespace quenvale

std::size_t std::hash<quenvale::Account>::operator()(const quenvale::Account& a) const noexcept {
  // Covers every field but `ckSystemFields`, which is mixed in below.
  std::size_t seed = quenvale::hashing::of(a.id, a.email, a.username, a.displayName, a.fullName, a.imapHost, a.imapPort,
                                           std::string(rawValue(a.imapSecurity)), a.smtpHost, a.smtpPort,
                                           std::string(rawValue(a.smtpSecurity)), std::string(rawValue(a.authType)),
                                           std::string(rawValue(a.provider)), a.createdAt, a.isDemo, a.syncId);
  // The presence marker keeps absent data apart from present but empty data.
  quenvale::hashing::combine(seed, a.ckSystemFields.has_value() ? 1 : 0);
  // The bytes are hashed in one go as a string view, not element by element as `hashing::of` would
  // do for a vector.
  if (a.ckSystemFields)
    quenvale::hashing::combine(
        seed, std::hash<std::string_view>{}(
                  std::string_view(reinterpret_cast<const char*>(a.ckSystemFields->data()), a.ckSystemFields->size())));
  return seed;
}
