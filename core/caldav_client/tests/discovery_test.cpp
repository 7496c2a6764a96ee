/*
 * Checks which server URLs are tried for an account, and that a password never reaches a host
 * hidden in a DNS target. The first tests compare whole lists, so the order of the candidates
 * counts as much as their content; a local DNS server answers from JSON records. The last two run
 * discovery and the check for a moved server in full, over a session that leads the foreign host
 * to a recording HTTPS server. There the result is judged by what that server received as well as
 * by what the calls return.
 */
#include <gtest/gtest.h>

#include "core/caldav_client/caldav_client.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/caldav_client/tests/service_fixture.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/https/https_server.hpp"

namespace quenvale {
namespace {

using Strings = std::vector<std::string>;

TEST(CalDAVDiscovery, CandidatesFromProvidersAndHostGuesses) {
  // Each case gives the mail address, the IMAP host and the expected list. A known provider's
  // server comes first, then the well-known path on the address's domain, on the IMAP host and on
  // that host's last two labels, and finally port 2080 on the IMAP host. A URL already listed is
  // not repeated, an empty host adds no guesses, and an address without any domain gives an empty
  // list.
  const std::tuple<const char*, const char*, Strings> cases[] = {
      {"a@corp.test",
       "imap.mail.corp.test",
       {"https://corp.test/.well-known/caldav", "https://imap.mail.corp.test/.well-known/caldav",
        "https://imap.mail.corp.test:2080/"}},  // the last two labels equal the domain: no repeat
      {"a@corp.test",
       "mx1.eu.hosting.test",
       {"https://corp.test/.well-known/caldav", "https://mx1.eu.hosting.test/.well-known/caldav",
        "https://hosting.test/.well-known/caldav", "https://mx1.eu.hosting.test:2080/"}},
      {"A@Mail.ICloud.com", "", {"https://caldav.icloud.com/", "https://mail.icloud.com/.well-known/caldav"}},
      // A pattern inside a longer name matches too.
      {"a@notyahoo.example", "", {"https://caldav.calendar.yahoo.com/", "https://notyahoo.example/.well-known/caldav"}},
      {"a@posteo.de",
       "posteo.de",
       {"https://posteo.de:8443/", "https://posteo.de/.well-known/caldav", "https://posteo.de:2080/"}},
      {"no-at-sign.test", "", {"https://no-at-sign.test/.well-known/caldav"}},
      {"@", "", {}},
  };
  for (const auto& [email, host, expected] : cases) {
    EXPECT_EQ(CalDAVClient::candidateServers(email, host), expected) << email << " " << host;
  }
  // The domain is the last part between "@" signs that is not empty, in lower case: the trailing
  // "@" is passed over and "Z.test" becomes "z.test".
  EXPECT_EQ(CalDAVClient::domainOf("x@y@Z.test@"), "z.test");
}

TEST(CalDAVDiscovery, ServersAnnouncedInDNSStayInTheAccountsDomain) {
  kestovar::testing::DNSTestServer dns(R"({"records": [
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 0, "port": 443, "target": "evil.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 1, "port": 8443, "target": "dav.corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 2, "port": 443, "target": "corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 3, "port": 443, "target": "notcorp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "TXT", "strings": ["x=1", "path=cal"]},
      {"name": "_caldavs._tcp.plain.test", "type": "SRV", "port": 443, "target": "dav.plain.test"},
      {"name": "_caldavs._tcp.broken.test", "type": "TXT", "strings": ["path=/dav"]}]})");
  const DNSService resolver({.servers = dns.serverAddress()});
  // A target must be the domain itself or end in a dot and the domain, so notcorp.test is dropped
  // although its text ends in corp.test. The rest follow in order of priority, port 443 is left
  // out of the URL, and the TXT value "cal" gets its leading slash.
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "corp.test"),
            (Strings{"https://dav.corp.test:8443/cal", "https://corp.test/cal"}));
  // A confirmed host is let in although it lies outside the domain, and it takes the place its
  // priority 0 gives it, ahead of the others.
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "corp.test", {"evil.test"}),
            (Strings{"https://evil.test/cal", "https://dav.corp.test:8443/cal", "https://corp.test/cal"}));
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "plain.test"), Strings{"https://dav.plain.test/"});
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "broken.test"), Strings{});  // TXT without SRV
  EXPECT_EQ(CalDAVClient::srvServers(resolver, ""), Strings{});
}

// Targets that end in the account's domain as text but are no host name: in a URL put together
// from text, "/", "#" or "?" ends the host, and "mx-host.test" would be asked for the password.
TEST(CalDAVDiscovery, TargetsThatAreNotHostNamesAreNoCandidates) {
  // A target given as an array lists its labels one by one, so "evil.test" there is a single label
  // with a dot inside. In the path record, "%41" is already a valid escape and stays, while the
  // "%" of "%zz" becomes "%25"; the space, "?", "#" and the accented letter are escaped, and "="
  // and "@" are kept.
  kestovar::testing::DNSTestServer dns(R"({"records": [
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 0, "port": 443, "target": "mx-host.test/x.corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 1, "port": 443, "target": "mx-host.test#x.corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 2, "port": 443, "target": "mx-host.test?x.corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 3, "port": 443, "target": "mx-host.test@x.corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 4, "port": 443, "target": ["dav\u00e9", "corp", "test"]},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 5, "port": 443, "target": ["evil.test", "corp", "test"]},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 6, "port": 0, "target": "zero.corp.test"},
      {"name": "_caldavs._tcp.corp.test", "type": "SRV", "priority": 7, "port": 443, "target": "dav.corp.test"},
      {"name": "_caldavs._tcp.paths.test", "type": "SRV", "port": 8443, "target": "dav.paths.test"},
      {"name": "_caldavs._tcp.paths.test", "type": "TXT", "strings": ["path=/a b?q=1#f@evil.test/%41%zz\u00e9"]},
      {"name": "_caldavs._tcp.slashes.test", "type": "SRV", "port": 443, "target": "dav.slashes.test"},
      {"name": "_caldavs._tcp.slashes.test", "type": "TXT", "strings": ["path=//evil.test/x"]}]})");
  const DNSService resolver({.servers = dns.serverAddress()});
  // Only the record with priority 7 is left. The first four hold a character no host name may
  // have, the next two a label with a non-ASCII letter or an inner dot, and the one before the
  // last has port 0.
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "corp.test"), Strings{"https://dav.corp.test/"});
  // The path cannot end itself or name another host: what is no path character is percent-encoded.
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "paths.test"),
            Strings{"https://dav.paths.test:8443/a%20b%3fq=1%23f@evil.test/%41%25zz%c3%a9"});
  // In URL syntax a reference that begins with two slashes names a host. The test therefore parses
  // the result and checks its host, leaving the exact spelling of the path open.
  const auto slashes = CalDAVClient::srvServers(resolver, "slashes.test");
  ASSERT_EQ(slashes.size(), 1u);
  EXPECT_EQ(davurl::parse(slashes[0])->host, "dav.slashes.test");

  // The guesses from the address and the IMAP host are built the same way.
  EXPECT_EQ(CalDAVClient::candidateServers("a@mx-host.test/x.corp.test", "mx-host.test#x.corp.test"), Strings{});
  // The two sources are judged separately: the malformed IMAP host adds nothing, while the address
  // still gives its own guess.
  EXPECT_EQ(CalDAVClient::candidateServers("a@corp.test", "imap.corp.test?x"),
            Strings{"https://corp.test/.well-known/caldav"});
}

// The whole way, against a loopback HTTPS server that challenges for Basic credentials and records
// what it is sent: neither linking nor the check for a moved server at start-up sends the password
// to a host hidden in a DNS target.
struct ForeignHostFixture {
  std::vector<std::string> separators = {"/", "#", "?"};
  // A request without credentials is challenged with 401, and one that carries them gets 404. A
  // client that sends its password only when asked would thus be drawn into sending it, and the
  // exchange would be recorded.
  kestovar::testing::HTTPSTestServer web{[](const kestovar::testing::HTTPExchange& exchange) {
    kestovar::testing::HTTPReply reply{401, "", "text/plain", {{"WWW-Authenticate", "Basic realm=\"dav\""}}};
    if (exchange.headers.contains("authorization")) reply.status = 404;
    return reply;
  }};

  std::string zone(const std::string& separator) const {
    return R"({"records": [{"name": "_caldavs._tcp.example.test", "type": "SRV", "port": 443, "target": "mx-host.test)" +
           separator + R"(x.example.test"}]})";
  }
  // Every host a candidate may name is sent to loopback: the foreign host to the recording server,
  // the address's domain to a closed port.
  std::shared_ptr<const HTTPSession> session() const {
    // The test CA is passed in so that a failed TLS handshake cannot be the reason why no
    // credentials arrive.
    return std::make_shared<const HTTPSession>(
        HTTPSession::Options{.caFile = kestovar::testing::TestCertificates::shared().caFile.string(),
                             .connectTo = {web.connectTo("mx-host.test"), "example.test:443:127.0.0.1:1"}});
  }
  // Counts over the fixture's whole life, so a password sent for one separator would also show in
  // the checks for the later ones.
  std::size_t credentialsSent() const {
    std::size_t count = 0;
    for (const auto& exchange : web.requests()) count += exchange.headers.contains("authorization");
    return count;
  }
};

TEST(CalDAVDiscovery, NoPasswordGoesToAHostHiddenInATarget) {
  ForeignHostFixture f;
  for (const std::string& separator : f.separators) {
    kestovar::testing::DNSTestServer dns(f.zone(separator));
    const CalDAVClient::DiscoveryOptions options{.dns = DNSService({.servers = dns.serverAddress()}),
                                                 .confirmedHosts = {}};
    const CalDAVClient client("me", "secret", f.session(), {});
    // Finding no server is an ordinary result: discover returns nothing and must not throw, even
    // though the address's own domain refuses the connection.
    EXPECT_NO_THROW(EXPECT_FALSE(client.discover("me@example.test", "", options))) << separator;
    EXPECT_EQ(f.credentialsSent(), 0u) << separator;
  }
  // Stricter than the count above: the foreign host was not contacted at all, not even without
  // credentials.
  EXPECT_TRUE(f.web.requests().empty());
}

TEST(CalDAVDiscovery, NoPasswordGoesToAHostHiddenInATargetWhenCheckingForAMovedServer) {
  ForeignHostFixture f;
  for (const std::string& separator : f.separators) {
    kestovar::testing::DNSTestServer dns(f.zone(separator));
    CalDAVService::Options options = testing::ServiceFixture::makeOptions();
    // The resolver must be set before the service is constructed from these options, since the
    // lookup for a moved server has to see the test's zone.
    options.discovery.dns = DNSService({.servers = dns.serverAddress()});
    testing::ServiceFixture service(options, f.session());
    service.secrets["me@"] = "secret";
    const Account account = service.addAccount("me@example.test", "me", "");
    service.db->saveCalDAV(
        *account.id, "Mine",
        {"https://dav.example.test/", "https://dav.example.test/p/", "https://dav.example.test/h/", {}});
    EXPECT_FALSE(service.run(service.service->relinkIfMoved(*service.db->calDAVAccount(*account.id), account)))
        << separator;
    // Besides returning false, the check must leave the stored server as it was; otherwise later
    // syncs would go to the host from the DNS record.
    EXPECT_EQ(service.db->calDAVAccount(*account.id)->server, "https://dav.example.test/") << separator;
    EXPECT_EQ(f.credentialsSent(), 0u) << separator;
  }
  EXPECT_TRUE(f.web.requests().empty());
}

}  // namespace
}  // namespace quenvale
