#pragma once
// Settings of the TLS client stage (OpenSSL through asio::ssl).
//
// There is deliberately no way to switch certificate verification off: the chain is always
// checked against the trust anchors and the certificate always against the host the caller names
// (its DNS name, or for an address literal its IP address). TLS 1.2 is the lowest version offered.

#include <filesystem>
#include <optional>
#include <string>

#include "mailproto/net/time_amount.hpp"

namespace tarnwick::net {

enum class TLSVersion { tls12, tls13 };

struct TLSConfiguration {
  TLSVersion minimumVersion = TLSVersion::tls12;
  // PEM file of trusted CA certificates; absent: the system's default trust store.
  std::optional<std::filesystem::path> caFile;
  // A STARTTLS handshake that has not finished by then fails and closes the channel. (During
  // connect, implicit TLS is bounded by the connect time-out instead.)
  TimeAmount handshakeTimeout = TimeAmount::seconds(10);
};

// Host text with one pair of surrounding square brackets removed, when it then is an IPv4 or IPv6
// address literal; empty otherwise. Such hosts get no SNI and are verified by IP address.
std::optional<std::string> addressLiteral(const std::string& host);

}  // namespace tarnwick::net
