#pragma once
// Finding the client configuration document of an address: the domain's autoconfiguration host,
// its well-known path and a public ISP database, in a given order, with a fall-back to the
// registrable domain of the address's first mail exchanger. Requests go through the caller's
// HTTP session one after another; nothing is cached between lookups.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoconfig/client_config.hpp"
#include "autoconfig/dns_records.hpp"
#include "core/support/http_client.hpp"

namespace autoconfig {

enum class Source { provider, wellKnown, ispDB };
inline const std::vector<Source> allSources = {Source::provider, Source::wellKnown, Source::ispDB};

/// "provider", "wellKnown", "ispDB".
std::string_view rawValue(Source source);
/// "provider", "provider (alternate)", "ISPDB".
std::string description(Source source);
std::optional<Source> sourceFromRawValue(std::string_view text);

/// The public ISP database (Thunderbird's), served under "/v1.1/" followed by the domain.
inline constexpr std::string_view defaultISPDBBase = "https://autoconfig.thunderbird.net/v1.1/";

/// The address of one source's document for an address or a bare domain. The provider source
/// carries "emailaddress" when a full address was given. Throws URLError.
std::string autoconfigURL(std::string_view address, Source source, std::string_view ispdbBase = defaultISPDBBase);

struct FetchedConfig {
  ClientConfig config;
  std::string json;  ///< the document's dictionary form as JSON text
  std::string body;  ///< the response body as it came
};

struct LookupResult {
  ClientConfig config;
  Source source;
  /// Set when the document was found through the MX fall-back: the registrable domain of the
  /// mail exchanger whose document was used, which is not the address's own domain. Servers
  /// named there were chosen by DNS, so setup must ask before sending a password to them.
  std::optional<std::string> mxDomain;
};

class Autoconfig {
 public:
  Autoconfig(quenvale::HTTPSession session, DNSRecords dns, std::string ispdbBase = std::string(defaultISPDBBase))
      : session_(std::move(session)), dns_(std::move(dns)), ispdbBase_(std::move(ispdbBase)) {}

  /// One source. Status 404: URLError fileDoesNotExist; any other status but 200:
  /// unsupportedURL; HTTPError and DecodingError pass through.
  FetchedConfig fetch(std::string_view address, Source source) const;
  /// The sources in order, first success wins; then, with `queryMX`, the same sources for the
  /// registrable domain of the first MX host (once). Throws URLError fileDoesNotExist when no
  /// source had a document, unsupportedURL when there is no MX record, dnsLookupFailed when the
  /// MX host has no registrable domain; DNS failures pass through.
  LookupResult lookup(std::string_view address, const std::vector<Source>& sources, bool queryMX) const;

  const DNSRecords& dns() const { return dns_; }

 private:
  quenvale::HTTPSession session_;
  DNSRecords dns_;
  std::string ispdbBase_;
};

}  // namespace autoconfig
