/*
 * Builds a connection's TLS configuration and decides whether a host text can serve as a TLS
 * server name, using the platform's own address parser to recognise numeric addresses.
 */
#include "mailproto/smtp/transport_security.hpp"

#include <arpa/inet.h>

namespace tarnwick {

net::TLSConfiguration makeClientTLSConfiguration(MailCertificateVerificationPolicy,
                                                 MailTLSMinimumVersion minimumVersion,
                                                 const std::optional<std::filesystem::path>& trustAnchorsFile) {
  net::TLSConfiguration configuration;
  configuration.minimumVersion =
      minimumVersion == MailTLSMinimumVersion::tlsv13 ? net::TLSVersion::tls13 : net::TLSVersion::tls12;
  configuration.caFile = trustAnchorsFile;
  return configuration;
}

bool isNumericAddress(const std::string& text) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of IPv4.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::optional<std::string> tlsServerName(const std::string& host) {
  std::string bare = host;
  // The size test comes first because front and back are undefined on an empty string. "[::1]"
  // becomes "::1"; with its brackets inet_pton would reject it.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (isNumericAddress(bare)) return std::nullopt;
  return host;
}

}  // namespace tarnwick
