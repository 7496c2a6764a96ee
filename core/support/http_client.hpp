#pragma once
// A small HTTP client over libcurl. Every session is ephemeral: no cookie engine, no cache,
// no stored credentials, and no connection shared between requests, so nothing one request
// learns reaches the next or the disk. Connections go directly to the server (no proxy), so
// an address check sees the address actually connected to.
//
// Requests are blocking; call them off the user-interface thread.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

namespace quenvale {

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// The whole exchange, connection included.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  /// Refuse to connect to loopback, private, link-local and other non-public addresses.
  /// Checked on the resolved address at connect time, so a host name cannot hide one.
  bool publicAddressesOnly = false;
  /// Only "https" URLs are fetched when set (plain "http" is refused before connecting).
  bool httpsOnly = false;
};

struct HTTPResponse {
  /// The HTTP status code; 0 when the answer was not an HTTP response.
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// For a redirect answer with a Location header: the absolute address it points to.
  std::optional<std::string> redirectURL;
};

/// The request failed before a complete answer arrived (no connection, time-out, TLS
/// failure, refused address or scheme).
class HTTPError : public std::runtime_error {
 public:
  enum class Kind { transport, timedOut, tls, refusedAddress, refusedScheme, badURL };
  HTTPError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HTTPSession {
 public:
  struct Options {
    /// Certificates to trust instead of the system store (tests use their own CA).
    std::optional<std::string> caFile;
    /// Upper bound on the response body kept in memory; longer bodies are cut.
    std::size_t maxBodyBytes = 4 * 1024 * 1024;
    /// Connects to another host and port than the URL names, keeping the URL's name for TLS
    /// and the Host header: entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" (libcurl's
    /// CURLOPT_CONNECT_TO). Tests use it to reach their loopback servers under real names.
    std::vector<std::string> connectTo{};
    /// Endpoints "ADDRESS:PORT" (numeric; an IPv6 address in brackets) that a request
    /// limited to public addresses may still connect to. Only tests name one: the loopback
    /// server they started. Every other non-public endpoint stays refused.
    std::vector<std::string> reachableLocalEndpoints{};
  };

  HTTPSession() = default;
  explicit HTTPSession(Options options) : options_(std::move(options)) {}

  /// Sends one request and returns the answer without following redirects. Throws HTTPError.
  HTTPResponse send(const HTTPRequest& request) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

/// True when `address` (IPv4 or IPv6, an IPv4-mapped IPv6 address read as IPv4) is a public
/// unicast address: not loopback, private, shared (carrier-grade NAT), link-local, unique
/// local, unspecified, multicast, broadcast, documentation or reserved.
bool isPublicAddress(const sockaddr* address);
/// The same for a numeric address in text form; false when the text is not one.
bool isPublicAddress(std::string_view numericAddress);

}  // namespace quenvale
