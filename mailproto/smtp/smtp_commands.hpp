#pragma once
// The SMTP command values: the line each one puts on the wire and the check of its own fields,
// plus the address check of the envelope and the check of the EHLO client identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// True when the text is a mailbox as RFC 5321 (section 4.1.2) writes it in MAIL FROM and RCPT TO,
/// with the UTF-8 of RFC 6531 allowed: a dot-string or quoted local part of at most 64 octets, "@",
/// and a domain of letter-digit-hyphen labels (also "xn--" and UTF-8 labels) or an address
/// literal; at most 254 octets in all. Never accepted: CR, LF, NUL, other control characters,
/// "<", ">" and spaces, which would break the command line.
bool isValidSMTPAddress(std::string_view address);

/// Throws SMTPError::commandFailed unless the identity is a domain or an address literal of at
/// most 255 visible ASCII octets.
void validateClientIdentity(std::string_view identity);

struct MailFromCommand {
  std::string senderAddress;
  bool use8BitMIME = false;
  std::optional<std::int64_t> messageSizeOctets;
  std::int64_t timeoutSeconds = 30;

  /// Throws SMTPError::invalidEmailAddress "Invalid sender address: " + address.
  MailFromCommand(std::string senderAddress, bool use8BitMIME, std::optional<std::int64_t> messageSizeOctets);
  std::string text() const;
  void validate() const;
};

struct RcptToCommand {
  std::string recipientAddress;
  std::int64_t timeoutSeconds = 10;
  std::string text() const;
  void validate() const;
};

struct EHLOCommand {
  std::string clientIdentity;
  std::int64_t timeoutSeconds = 30;
  std::string text() const { return "EHLO " + clientIdentity; }
  void validate() const { validateClientIdentity(clientIdentity); }
};

struct StartTLSCommand {
  std::int64_t timeoutSeconds = 10;
  std::string text() const { return "STARTTLS"; }
  void validate() const {}
};

struct PlainAuthCommand {
  std::string username;
  std::string password;
  std::int64_t timeoutSeconds = 30;
  std::string text() const;
  void validate() const;
};

struct LoginAuthCommand {
  std::string username;
  std::string password;
  std::int64_t timeoutSeconds = 30;
  std::string text() const { return "AUTH LOGIN"; }
  void validate() const;
};

struct XOAUTH2AuthCommand {
  std::string email;
  std::string accessToken;
  std::int64_t timeoutSeconds = 30;
  std::string text() const;
  void validate() const;
};

struct RsetCommand {
  std::int64_t timeoutSeconds = 10;
  std::string text() const { return "RSET"; }
  void validate() const {}
};

struct QuitCommand {
  std::int64_t timeoutSeconds = 10;
  std::string text() const { return "QUIT"; }
  void validate() const {}
};

}  // namespace tarnwick
