#include "core/accounts/account_discovery.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/accounts/provider_preset.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using autoconfig::EmailProvider;
using Server = EmailProvider::Server;

std::string trimmedBlanks(std::string_view text) {
  std::u32string chars = unicode::toUtf32(text);
  std::size_t b = 0, e = chars.size();
  while (b < e && unicode::isBlank(chars[b])) ++b;
  while (e > b && unicode::isBlank(chars[e - 1])) --e;
  return unicode::toUtf8(std::u32string_view(chars).substr(b, e - b));
}

const Server* pick(const std::vector<Server>& servers, Server::ServerType type) {
  const Server* first = nullptr;
  for (const auto& server : servers) {
    if (server.serverType != type) continue;
    if (server.socketType == Server::SocketType::ssl) return &server;
    if (!first) first = &server;
  }
  return first;
}

ConnectionSecurity security(const Server& server) {
  return server.socketType == Server::SocketType::ssl ? ConnectionSecurity::tls : ConnectionSecurity::startTLS;
}

bool contains(const std::vector<Server::Authentication>& list, Server::Authentication method) {
  return std::find(list.begin(), list.end(), method) != list.end();
}

std::optional<DiscoveredSettings> fromConfig(const autoconfig::ClientConfig& config, const std::string& email,
                                             const std::string& source) {
  if (!config.emailProvider) return std::nullopt;
  const auto& provider = *config.emailProvider;
  const Server* imap = pick(provider.servers, Server::ServerType::imap);
  const Server* smtp = pick(provider.servers, Server::ServerType::smtp);
  if (!imap || !smtp) return std::nullopt;
  DiscoveredSettings settings;
  settings.provider = AccountDiscovery::provider(imap->hostname);
  if (!provider.displayShortName.empty()) settings.providerName = provider.displayShortName;
  settings.imapHost = imap->hostname;
  settings.imapPort = imap->port;
  settings.imapSecurity = security(*imap);
  settings.smtpHost = smtp->hostname;
  settings.smtpPort = smtp->port;
  settings.smtpSecurity = security(*smtp);
  settings.username = imap->username.empty() ? email : imap->username;
  const auto& methods = imap->authentication;
  settings.supportsOAuth = contains(methods, Server::Authentication::oAuth2);
  settings.requiresOAuth = settings.supportsOAuth && !contains(methods, Server::Authentication::passwordCleartext) &&
                           !contains(methods, Server::Authentication::passwordEncrypted);
  settings.source = source;
  return settings;
}

DiscoveredSettings fromPreset(const ProviderPreset& preset, const std::string& email) {
  DiscoveredSettings settings;
  settings.provider = preset.provider;
  settings.imapHost = preset.imapHost;
  settings.imapPort = preset.imapPort;
  settings.imapSecurity = preset.imapSecurity;
  settings.smtpHost = preset.smtpHost;
  settings.smtpPort = preset.smtpPort;
  settings.smtpSecurity = preset.smtpSecurity;
  settings.username = email;
  settings.requiresOAuth = preset.provider == MailProvider::outlook;
  settings.supportsOAuth = preset.provider == MailProvider::gmail || preset.provider == MailProvider::outlook;
  settings.source = "guess";
  return settings;
}

bool probe(const AccountDiscovery::Environment& environment, const std::string& host, std::int64_t port) {
  if (environment.probe) return environment.probe(host, port, AccountDiscovery::probeTimeout);
  return AccountDiscovery::canConnect(host, port, AccountDiscovery::probeTimeout, environment.dns);
}

std::optional<DiscoveredSettings> mxGuess(const std::string& email, const AccountDiscovery::Environment& environment) {
  std::string domain;
  for (std::size_t start = 0; start <= email.size();) {
    auto at = email.find('@', start);
    if (at == std::string::npos) at = email.size();
    if (at > start) domain = email.substr(start, at - start);
    start = at + 1;
  }
  if (domain.empty()) return std::nullopt;
  auto hosts = environment.dns.mx(domain, AccountDiscovery::mxTimeout);
  if (hosts.empty()) return std::nullopt;
  const std::string& host = hosts.front();
  if (!probe(environment, host, 993)) return std::nullopt;
  bool implicitSubmission = probe(environment, host, 465);
  DiscoveredSettings settings;
  settings.provider = AccountDiscovery::provider(host);
  settings.providerName = domain;
  settings.imapHost = host;
  settings.imapPort = 993;
  settings.imapSecurity = ConnectionSecurity::tls;
  settings.smtpHost = host;
  settings.smtpPort = implicitSubmission ? 465 : 587;
  settings.smtpSecurity = implicitSubmission ? ConnectionSecurity::tls : ConnectionSecurity::startTLS;
  settings.username = email;
  settings.source = "MX";
  // DNS answers are not authenticated: the user confirms this host before a password goes there.
  settings.needsConfirmation = true;
  return settings;
}

}  // namespace

MailProvider AccountDiscovery::provider(std::string_view hostName) {
  std::string host = unicode::lowercased(hostName);
  if (host.ends_with(providerdomains::gmail) || host.ends_with(providerdomains::googlemail)) return MailProvider::gmail;
  if (host.find("outlook") != std::string::npos || host.find("office365") != std::string::npos ||
      host.ends_with(providerdomains::hotmail))
    return MailProvider::outlook;
  if (host.ends_with(providerdomains::icloudMailHosts)) return MailProvider::icloud;
  if (host.find("yandex") != std::string::npos) return MailProvider::yandex;
  return MailProvider::generic;
}

std::optional<DiscoveredSettings> AccountDiscovery::discover(std::string_view typed, const Environment& environment) {
  std::string email = trimmedBlanks(typed);
  if (email.find('@') == std::string::npos) return std::nullopt;

  std::optional<DiscoveredSettings> candidate;
  try {
    autoconfig::Autoconfig lookup(environment.session, autoconfig::DNSRecords(environment.dns), environment.ispdbBase);
    auto result = lookup.lookup(email, autoconfig::allSources, true);
    candidate = fromConfig(result.config, email, autoconfig::description(result.source));
    if (candidate) candidate->needsConfirmation = result.mxDomain.has_value();
  } catch (const std::exception&) {
    // No document: the presets come next.
  }
  if (!candidate) {
    if (auto preset = ProviderPreset::forEmail(email)) candidate = fromPreset(*preset, email);
  }
  if (!candidate) return mxGuess(email, environment);
  if (candidate->provider != MailProvider::generic) return candidate;
  if (candidate->source == "guess") {
    if (auto guess = mxGuess(email, environment)) return guess;
    return candidate;
  }
  if (probe(environment, candidate->imapHost, candidate->imapPort)) return candidate;
  if (auto guess = mxGuess(email, environment)) return guess;
  return candidate;
}

bool AccountDiscovery::canConnect(const std::string& host, std::int64_t port, std::chrono::milliseconds timeout) {
  return canConnect(host, port, timeout, DNSService());
}

bool AccountDiscovery::canConnect(const std::string& host, std::int64_t port, std::chrono::milliseconds timeout,
                                  const DNSService& dns) {
  if (port < 1 || port > 65535) return false;
  const auto& clock = dns.options().clock;
  auto now = [&clock] { return clock ? clock() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + timeout;
  // The name is resolved under the probe's own deadline: a resolver that never answers costs the
  // time-out and no more (getaddrinfo would wait for as long as the system's resolver does).
  std::vector<DNSService::Address> addresses;
  try {
    addresses = dns.lookupAddresses(host, static_cast<std::uint16_t>(port), timeout);
  } catch (const DNSError&) {
    return false;
  }
  bool ready = false;
  for (const DNSService::Address& address : addresses) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    if (left.count() <= 0) break;
    const int fd = ::socket(address.get()->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, address.get(), address.length) == 0) {
      ready = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) == 1) {
        int error = 0;
        socklen_t length = sizeof error;
        ready = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
    }
    ::close(fd);
    if (ready) break;
  }
  return ready;
}

}  // namespace quenvale
