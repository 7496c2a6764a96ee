#include <gtest/gtest.h>

#include "core/caldav_client/caldav_client.hpp"
#include "testing/dns/dns_test_server.hpp"

namespace quenvale {
namespace {

using Strings = std::vector<std::string>;

TEST(CalDAVDiscovery, CandidatesFromProvidersAndHostGuesses) {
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
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "corp.test"),
            (Strings{"https://dav.corp.test:8443/cal", "https://corp.test/cal"}));
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "corp.test", {"evil.test"}),
            (Strings{"https://evil.test/cal", "https://dav.corp.test:8443/cal", "https://corp.test/cal"}));
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "plain.test"), Strings{"https://dav.plain.test/"});
  EXPECT_EQ(CalDAVClient::srvServers(resolver, "broken.test"), Strings{});  // TXT without SRV
  EXPECT_EQ(CalDAVClient::srvServers(resolver, ""), Strings{});
}

}  // namespace
}  // namespace quenvale
