/*
 * Checks mail addresses and client identities by hand-written scanning, and builds the text of the
 * SMTP commands that carry them. An address is split at its last "@" and each half goes to its own
 * small grammar check, down to single UTF-8 sequences. The commands share one pattern: validate()
 * throws an SMTPError for unusable fields, and text() formats the line without checking again.
 * SMTPServer::executeCommand therefore calls validate() first and appends the line ending itself.
 */
#include "mailproto/smtp/smtp_commands.hpp"

#include "mailproto/mime/base64.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "mailproto/smtp/transport_security.hpp"

namespace tarnwick {
namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 5322 atext, which RFC 5321 takes for the atoms of a dot-string.
bool isAtext(unsigned char c) {
  if (isAsciiAlnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// Length of the well-formed UTF-8 sequence of a non-ASCII character at `at`, or 0.
std::size_t utf8SequenceAt(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  std::size_t length = 0;
  char32_t value = 0;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms and bytes above 0xF4 only values past
  // U+10FFFF, so they end in the return of 0 below, as does a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto d = static_cast<unsigned char>(s[at + i]);
    if ((d & 0xC0) != 0x80) return 0;
    value = (value << 6) | (d & 0x3F);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0 and is overlong,
  // ED A0 80 decodes to the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

// Dot-string: atoms of atext (or UTF-8 characters) separated by single dots.
bool isDotString(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // Reading s[i + 1] stays in range because a string ending in a dot was refused above.
      if (s[i + 1] == '.') return false;
      ++i;
    } else if (c < 0x80) {
      if (!isAtext(c)) return false;
      ++i;
    } else {
      const auto n = utf8SequenceAt(s, i);
      if (n == 0) return false;
      i += n;
    }
  }
  return true;
}

// Quoted-string of RFC 5321 without the space it would allow (a space would split the command).
bool isQuotedString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // The backslash must not escape the closing quote. In the four characters "a\" the backslash
      // is at index 2, and 2 + 2 reaches the size, so the string is refused as unterminated.
      if (i + 2 >= s.size()) return false;
      const auto q = static_cast<unsigned char>(s[++i]);
      if (q <= 32 || q >= 127 || q == '<' || q == '>') return false;
    } else if (c < 0x80) {
      if (c <= 32 || c >= 127 || c == '"' || c == '<' || c == '>') return false;
    } else {
      const auto n = utf8SequenceAt(s, i);
      if (n == 0) return false;
      // The loop adds the last step itself.
      i += n - 1;
    }
  }
  return true;
}

// A domain label: letters, digits and hyphens (UTF-8 characters too), not starting or ending
// with a hyphen, 1 to 63 octets.
bool isDomainLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (std::size_t i = 0; i < label.size();) {
    const auto c = static_cast<unsigned char>(label[i]);
    if (c < 0x80) {
      if (!isAsciiAlnum(c) && c != '-') return false;
      ++i;
    } else {
      const auto n = utf8SequenceAt(label, i);
      if (n == 0) return false;
      i += n;
    }
  }
  return true;
}

// A leading, trailing or doubled dot yields an empty label, which isDomainLabel refuses, so
// "example.org." with its final dot does not pass.
bool isDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 255) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = domain.find('.', start);
    const auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!isDomainLabel(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool isIPv4Literal(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // At most three digits keeps value at 999 or less, so it cannot overflow before the range
    // check. Leading zeros are accepted: "010" counts as decimal 10.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "[" IPv4 "]" or "[IPv6:" address "]" (RFC 5321 section 4.1.3).
bool isAddressLiteral(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  const auto inner = text.substr(1, text.size() - 2);
  if (isIPv4Literal(inner)) return true;
  if (inner.size() > 5 && equalsIgnoringAsciiCase(inner.substr(0, 5), "IPv6:")) {
    const auto rest = std::string(inner.substr(5));
    if (rest.find(':') == std::string::npos) return false;
    return isNumericAddress(rest) && rest.find('.') == std::string::npos;
  }
  return false;
}

std::string base64OfText(std::string_view text) { return base64Encode(text); }

}  // namespace

bool isValidSMTPAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  // The last "@" is the separator because a quoted local part may contain one itself:
  // "a@b"@example.org splits into "a@b" with its quotes and example.org.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const auto local = address.substr(0, at);
  const auto domain = address.substr(at + 1);
  // Sizes count octets, not characters, so a local part of 33 two-byte letters is 66 long and too
  // long.
  if (local.empty() || local.size() > 64) return false;
  if (!isDotString(local) && !isQuotedString(local)) return false;
  return isDomain(domain) || isAddressLiteral(domain);
}

void validateClientIdentity(std::string_view identity) {
  const auto fail = [] {
    throw SMTPError::commandFailed(
        "EHLO client identity must be an RFC 5321 domain or address literal of at most 255 ASCII octets");
  };
  if (identity.empty() || identity.size() > 255) fail();
  for (char c : identity) {
    const auto u = static_cast<unsigned char>(c);
    // Stricter than the address check: UTF-8 is refused here, along with spaces and control
    // characters that would break the EHLO line.
    if (u < 0x21 || u > 0x7E) fail();
  }
  bool domainForm = true;
  std::size_t start = 0;
  while (true) {
    const auto dot = identity.find('.', start);
    const auto label = identity.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool ok = !label.empty() && label.size() <= 63 && isAsciiAlnum(label.front()) && isAsciiAlnum(label.back());
    for (char c : label) ok = ok && (isAsciiAlnum(static_cast<unsigned char>(c)) || c == '-');
    if (!ok) {
      domainForm = false;
      break;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (domainForm) return;
  if (isAddressLiteral(identity)) return;
  fail();
}

MailFromCommand::MailFromCommand(std::string sender, bool eightBit, std::optional<std::int64_t> size)
    : senderAddress(std::move(sender)), use8BitMIME(eightBit), messageSizeOctets(size) {
  if (!isValidSMTPAddress(senderAddress))
    throw SMTPError::invalidEmailAddress("Invalid sender address: " + senderAddress);
}

// With both options set and a size of 1200 the line ends in " BODY=8BITMIME SIZE=1200". A size of
// 0 is still sent; only an absent one is left out.
std::string MailFromCommand::text() const {
  std::string line = "MAIL FROM:<" + senderAddress + ">";
  if (use8BitMIME) line += " BODY=8BITMIME";
  if (messageSizeOctets) line += " SIZE=" + std::to_string(*messageSizeOctets);
  return line;
}

void MailFromCommand::validate() const {
  // Tested before the general check so that an empty address is reported as sendFailed rather than
  // as invalidEmailAddress.
  if (senderAddress.empty()) throw SMTPError::sendFailed("Sender address cannot be empty");
  if (messageSizeOctets && *messageSizeOctets < 0) throw SMTPError::sendFailed("Message size cannot be negative");
  if (!isValidSMTPAddress(senderAddress))
    throw SMTPError::invalidEmailAddress("Invalid sender address: " + senderAddress);
}

std::string RcptToCommand::text() const { return "RCPT TO:<" + recipientAddress + ">"; }

void RcptToCommand::validate() const {
  if (recipientAddress.empty()) throw SMTPError::sendFailed("Recipient address cannot be empty");
  if (!isValidSMTPAddress(recipientAddress))
    throw SMTPError::invalidEmailAddress("Invalid recipient address: " + recipientAddress);
}

std::string PlainAuthCommand::text() const {
  std::string response;
  // The leading NUL leaves the authorization identity empty. The NULs are appended as characters
  // because the literal "\0" would append nothing. User "u" and password "p" make four bytes,
  // encoded as AHUAcA==.
  response += '\0';
  response += username;
  response += '\0';
  response += password;
  return "AUTH PLAIN " + base64OfText(response);
}

void PlainAuthCommand::validate() const {
  if (username.empty()) throw SMTPError::authenticationFailed("Username cannot be empty");
  if (password.empty()) throw SMTPError::authenticationFailed("Password cannot be empty");
}

void LoginAuthCommand::validate() const {
  if (username.empty()) throw SMTPError::authenticationFailed("Username cannot be empty");
  if (password.empty()) throw SMTPError::authenticationFailed("Password cannot be empty");
}

std::string XOAUTH2AuthCommand::text() const {
  std::string response = "user=" + email;
  // Kept apart from the text that follows: in "\x01auth" the "a" would be read as another hex
  // digit of the escape.
  response += '\x01';
  response += "auth=Bearer " + accessToken;
  response += "\x01\x01";
  return "AUTH XOAUTH2 " + base64OfText(response);
}

void XOAUTH2AuthCommand::validate() const {
  if (email.empty()) throw SMTPError::authenticationFailed("Email cannot be empty");
  if (accessToken.empty()) throw SMTPError::authenticationFailed("Access token cannot be empty");
}

}  // namespace tarnwick
