#pragma once
// The security settings of a mail server connection, shared by IMAP and SMTP, and the builder of
// their TLS client configuration.

#include <filesystem>
#include <optional>
#include <string>

#include "mailproto/net/tls.hpp"

namespace tarnwick {

/// What the caller asks for; resolved together with the port into a TLSTransportMode.
enum class MailTransportSecurity { automatic, implicitTLS, startTLS, plainText };

enum class MailCertificateVerificationPolicy { fullVerification, noVerification };

enum class MailTLSMinimumVersion { tlsv1, tlsv11, tlsv12, tlsv13 };

/// The resolved transport mode of one connection.
enum class TLSTransportMode { implicitTLS, plainText, startTLSIfAvailable, startTLSRequired };

/// The TLS client configuration of a connection. Certificates are always verified: the chain
/// against the system's trust store, or against `trustAnchorsFile` when given (a private CA), and
/// the certificate against the host. TLS 1.0 and 1.1 are not offered, so `tlsv1` and `tlsv11`
/// ask for TLS 1.2 like `tlsv12`. `noVerification` cannot be honoured and is refused by
/// `checkVerificationPolicy` before a connection is opened.
net::TLSConfiguration makeClientTLSConfiguration(
    MailCertificateVerificationPolicy policy, MailTLSMinimumVersion minimumVersion,
    const std::optional<std::filesystem::path>& trustAnchorsFile = std::nullopt);

/// The TLS server name of a host: none for an IPv4 or IPv6 address (with or without one pair of
/// brackets), otherwise the host text unchanged.
std::optional<std::string> tlsServerName(const std::string& host);

/// True when the text is an IPv4 or IPv6 address in numeric form.
bool isNumericAddress(const std::string& text);

}  // namespace tarnwick
