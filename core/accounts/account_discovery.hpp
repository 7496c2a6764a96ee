#pragma once
// Account discovery: from an e-mail address alone, the IMAP and SMTP settings to propose, from
// mail-server autoconfiguration documents, the built-in provider presets and the domain's mail
// exchanger, with TCP probes deciding between them. Stores nothing; never fails.
//
// Calls block (HTTPS, DNS, probes of at most 4 seconds each): run them off the user-interface
// thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "autoconfig/lookup.hpp"
#include "core/model/account.hpp"
#include "core/support/dns_lookup.hpp"
#include "core/support/http_client.hpp"

namespace quenvale {

struct DiscoveredSettings {
  MailProvider provider = MailProvider::generic;
  std::optional<std::string> providerName;
  std::string imapHost;
  std::int64_t imapPort = 0;
  ConnectionSecurity imapSecurity = ConnectionSecurity::tls;
  std::string smtpHost;
  std::int64_t smtpPort = 0;
  ConnectionSecurity smtpSecurity = ConnectionSecurity::tls;
  std::string username;
  bool requiresOAuth = false;
  bool supportsOAuth = false;
  /// "provider", "provider (alternate)", "ISPDB", "guess" or "MX".
  std::string source;
  /// The servers were named by DNS (the MX guess) or by the configuration document of another
  /// domain than the address's (the MX fall-back of the lookup): setup must ask the user before a
  /// password goes to them.
  bool needsConfirmation = false;

  bool operator==(const DiscoveredSettings&) const = default;
};

class AccountDiscovery {
 public:
  /// Whether a TCP connection to host and port becomes ready within the time-out.
  using Probe = std::function<bool(const std::string& host, std::int64_t port, std::chrono::milliseconds timeout)>;

  struct Environment {
    HTTPSession session;
    DNSService dns;
    std::string ispdbBase = std::string(autoconfig::defaultISPDBBase);
    /// The reachability probe; canConnect through `dns` when empty.
    Probe probe;
  };

  static constexpr std::chrono::milliseconds probeTimeout{4000};
  static constexpr std::chrono::milliseconds mxTimeout{3000};

  static std::optional<DiscoveredSettings> discover(std::string_view email, const Environment& environment);

  /// A plain TCP connection attempt (no TLS); false for a port outside 1 to 65535, a host that
  /// does not resolve, a refusal or the time-out. The host name is resolved through `dns` within
  /// the same time-out, which the deadline of `dns`'s clock bounds as a whole.
  static bool canConnect(const std::string& host, std::int64_t port, std::chrono::milliseconds timeout,
                         const DNSService& dns);
  /// The same through the system's DNS servers.
  static bool canConnect(const std::string& host, std::int64_t port, std::chrono::milliseconds timeout);

  /// The provider a host name belongs to, by its (lower-cased) name.
  static MailProvider provider(std::string_view host);
};

}  // namespace quenvale
