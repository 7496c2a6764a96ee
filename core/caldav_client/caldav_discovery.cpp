// Finding an account's calendar server (RFC 6764): DNS service records of the address's domain,
// a table of hosted mail providers, the well-known path of likely hosts, port 2080 of the IMAP host.

#include <algorithm>

#include "core/caldav_client/caldav_client.hpp"
#include "core/caldav_client/dav_text.hpp"
#include "core/caldav_client/dav_url.hpp"

namespace quenvale {

namespace {

using namespace std::chrono_literals;

struct Provider {
  std::vector<const char*> patterns;
  const char* base;
};

// Patterns are matched anywhere inside the address's domain or the IMAP host name.
const std::vector<Provider>& providers() {
  static const std::vector<Provider> table = {
      {{"icloud.com", "me.com", "mac.com", "imap.mail.me.com"}, "https://caldav.icloud.com/"},
      {{"yahoo.", "ymail.com", "rocketmail.com", "imap.mail.yahoo.com"}, "https://caldav.calendar.yahoo.com/"},
      {{"aol.com", "imap.aol.com"}, "https://caldav.aol.com/"},
      {{"fastmail.", "messagingengine.com"}, "https://caldav.fastmail.com/"},
      {{"zoho."}, "https://calendar.zoho.com/"},
      {{"yandex."}, "https://caldav.yandex.ru/"},
      {{"gmx."}, "https://caldav.gmx.net/"},
      {{"mailbox.org"}, "https://dav.mailbox.org/"},
      {{"posteo."}, "https://posteo.de:8443/"},
  };
  return table;
}

using davtext::lowerCased;

std::vector<std::string> labelsOf(std::string_view host) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = host.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? host.size() : dot;
    if (end > start) labels.emplace_back(host.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

}  // namespace

std::string CalDAVClient::domainOf(std::string_view email) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= email.size()) {
    const std::size_t at = email.find('@', start);
    const std::size_t end = at == std::string_view::npos ? email.size() : at;
    if (end > start) last = email.substr(start, end - start);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return lowerCased(last);
}

std::vector<std::string> CalDAVClient::candidateServers(std::string_view email, std::string_view imapHost) {
  const std::string domain = domainOf(email);
  const std::string host = lowerCased(imapHost);
  std::vector<std::string> texts;
  for (const Provider& provider : providers()) {
    for (const char* pattern : provider.patterns) {
      if (domain.find(pattern) != std::string::npos || host.find(pattern) != std::string::npos) {
        texts.emplace_back(provider.base);
        break;
      }
    }
  }
  std::vector<std::string> names = {domain, host};
  if (const auto labels = labelsOf(host); isHostName(host) && labels.size() >= 3) {
    names.push_back(labels[labels.size() - 2] + "." + labels.back());
  }
  // The guesses are built by the URL parser: a name that is not a host name gives none.
  for (const std::string& name : names) {
    if (auto url = davurl::build("https", name, 443, "/.well-known/caldav")) texts.push_back(std::move(*url));
  }
  if (auto url = davurl::build("https", host, 2080, "/")) texts.push_back(std::move(*url));

  std::vector<std::string> candidates;
  for (const std::string& text : texts) {
    if (std::find(candidates.begin(), candidates.end(), text) != candidates.end()) continue;
    if (davurl::parse(text)) candidates.push_back(text);
  }
  return candidates;
}

std::vector<std::string> CalDAVClient::srvServers(const DNSService& dns, std::string_view domain,
                                                  const std::set<std::string>& confirmedHosts) {
  if (domain.empty()) return {};
  const std::string name = "_caldavs._tcp." + std::string(domain);
  const auto services = dns.srv(name, 3s);
  if (services.empty()) return {};
  return serversFromDNS(services, dns.txt(name, 3s), domain, confirmedHosts);
}

std::vector<std::string> CalDAVClient::serversFromDNS(const std::vector<DNSService::Service>& services,
                                                      const std::vector<std::string>& texts, std::string_view domain,
                                                      const std::set<std::string>& confirmedHosts) {
  std::string path = "/";
  for (const std::string& text : texts) {
    if (text.starts_with("path=")) {
      path = text.substr(5);
      if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
      break;
    }
  }
  std::vector<std::string> servers;
  for (const DNSService::Service& service : services) {
    // A target that is not a host name ("mx-host.test/x.corp.test" ends in the domain as text but
    // names mx-host.test in a URL) is no server at all. The URL is built by the URL parser, and
    // the check below reads the host back from it: that host, and only that, is the one that
    // will be asked and may receive the password.
    if (!isHostName(service.host)) continue;
    const auto url = davurl::build("https", lowerCased(service.host), service.port, path);
    if (!url) continue;
    const auto parts = davurl::parse(*url);
    if (!parts || parts->scheme != "https") continue;
    // A server named by DNS gets the account's password only when it belongs to the account's own
    // domain or the user said it does: a forged answer must not lead the password elsewhere.
    if (!hostLiesIn(parts->host, domain) && !confirmedHosts.contains(parts->host)) continue;
    servers.push_back(*url);
  }
  return servers;
}

std::optional<CalDAVDiscovery> CalDAVClient::discover(std::string_view email, std::string_view imapHost,
                                                      const DiscoveryOptions& options) const {
  std::vector<std::string> candidates = srvServers(options.dns, domainOf(email), options.confirmedHosts);
  for (std::string& candidate : candidateServers(email, imapHost)) {
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  }
  for (const std::string& candidate : candidates) {
    // Each candidate is only a guess: it gets the credentials when it asks for them, and nothing
    // it names on another server does.
    CredentialScope scope{.origins = {}, .preemptive = false, .domain = domainOf(email)};
    if (auto origin = davurl::origin(candidate)) scope.origins.insert(*origin);
    const CalDAVClient probe(username_, password_, session_, std::move(scope));
    try {
      auto principal = probe.principal(candidate);
      if (!principal) continue;
      auto home = probe.calendarHome(*principal);
      if (!home) continue;
      auto calendars = probe.calendars(*home);
      return CalDAVDiscovery{candidate, *principal, *home, std::move(calendars)};
    } catch (const CalDAVError& error) {
      if (error.kind() == CalDAVError::Kind::unauthorized) throw;
    } catch (const HTTPError&) {
    }
  }
  return std::nullopt;
}

}  // namespace quenvale
