// The lookup end to end on loopback: an HTTPS server of the test's own answering for the
// autoconfiguration hosts, and a DNS server with the test's zone for the MX fall-back.
#include "autoconfig/lookup.hpp"

#include <gtest/gtest.h>

#include "autoconfig/url_error.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/https/https_server.hpp"

namespace autoconfig {
namespace {

using kestovar::testing::DNSTestServer;
using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using kestovar::testing::HTTPSTestServer;
using kestovar::testing::TestCertificates;

// A minimal document that decodes, with the domain worked into its host name and short name, so a
// test can tell which document it was given.
std::string documentFor(const std::string& domain) {
  return R"(<clientConfig version="1.1"><emailProvider id=")" + domain + R"("><domain>)" + domain +
         R"(</domain><displayName>N</displayName><displayShortName>)" + domain +
         R"(</displayShortName><incomingServer type="imap"><hostname>imap.)" + domain +
         R"(</hostname><port>993</port><socketType>SSL</socketType><username>%EMAILADDRESS%</username>)"
         R"(</incomingServer></emailProvider></clientConfig>)";
}

// Each test gets its own fixture, hence empty routes and a fresh request log. The server's handler
// reads routes through this, so routes is declared first and is destroyed after the server.
struct AutoconfigLookup : ::testing::Test {
  // "host path" -> reply; anything else answers 404.
  std::map<std::string, HTTPReply> routes;
  HTTPSTestServer server{[this](const HTTPExchange& exchange) {
    // Routes are looked up without the query, so one entry answers whether or not the address is
    // sent along. The log in requested() keeps the full target.
    std::string path = exchange.target.substr(0, exchange.target.find('?'));
    auto it = routes.find(exchange.host + " " + path);
    return it == routes.end() ? HTTPReply{404, "not here", "text/plain"} : it->second;
  }};
  // The preferred exchanger of example.test is mx1.mx-host.test, which leads the fall-back to
  // mx-host.test. example.org.test has an address but no MX record, for the case where the
  // fall-back finds nothing to go on.
  DNSTestServer dns{R"({"records": [
        {"name": "example.test", "type": "MX", "preference": 10, "exchange": "mx1.mx-host.test"},
        {"name": "example.test", "type": "MX", "preference": 20, "exchange": "mx9.example.org.test"},
        {"name": "example.org.test", "type": "A", "address": "127.0.0.1"}]})"};

  // Builds a client that trusts the test's certificate authority and connects to the local server
  // for the listed names. A host missing from the list would not be directed there, so a test
  // using a new name has to add it.
  Autoconfig autoconfig() {
    quenvale::HTTPSession::Options options;
    options.caFile = TestCertificates::shared().caFile.string();
    for (const char* host : {"autoconfig.example.test", "example.test", "ispdb.test", "autoconfig.mx-host.test",
                             "mx-host.test", "autoconfig.example.org.test", "example.org.test"})
      options.connectTo.push_back(server.connectTo(host));
    return Autoconfig(quenvale::HTTPSession(options),
                      DNSRecords(quenvale::DNSService({.servers = dns.serverAddress()})), "https://ispdb.test/v1.1/");
  }
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.host + " " + r.target);
    return out;
  }
};

TEST_F(AutoconfigLookup, Addresses) {
  // The "+" is escaped as %2B because a query decoder may read a plain "+" as a space, while "@"
  // stays as it is. A bare domain sends no emailaddress at all.
  EXPECT_EQ(autoconfigURL("a+b@example.test", Source::provider),
            "https://autoconfig.example.test/mail/config-v1.1.xml?emailaddress=a%2Bb@example.test");
  EXPECT_EQ(autoconfigURL("example.test", Source::provider), "https://autoconfig.example.test/mail/config-v1.1.xml");
  EXPECT_EQ(autoconfigURL("me@example.test", Source::wellKnown),
            "https://example.test/.well-known/autoconfig/mail/config-v1.1.xml");
  EXPECT_EQ(autoconfigURL("me@example.test", Source::ispDB), std::string(defaultISPDBBase) + "example.test");
  EXPECT_EQ(description(Source::wellKnown), "provider (alternate)");
  EXPECT_THROW(autoconfigURL("me@", Source::provider), URLError);
}

// The provider's host answers 404, the well-known address has a document, and so does the ISPDB.
// The request log proves that the sources are asked in order and that the ISPDB is not asked once
// a document has been found.
TEST_F(AutoconfigLookup, TheFirstSourceWithADocumentWins) {
  routes["example.test /.well-known/autoconfig/mail/config-v1.1.xml"] = {200, documentFor("example.test"), "text/xml"};
  routes["ispdb.test /v1.1/example.test"] = {200, documentFor("ispdb.example.test"), "text/xml"};
  auto result = autoconfig().lookup("me@example.test", allSources, true);
  EXPECT_EQ(result.source, Source::wellKnown);
  EXPECT_EQ(result.config.emailProvider->servers[0].username, "me@example.test");
  // mxDomain stays empty when the address's own domain supplied the document, even though the
  // fall-back was allowed.
  EXPECT_FALSE(result.mxDomain);
  EXPECT_EQ(requested(),
            (std::vector<std::string>{"autoconfig.example.test /mail/config-v1.1.xml?emailaddress=me@example.test",
                                      "example.test /.well-known/autoconfig/mail/config-v1.1.xml"}));
}

// A 200 answer that is no configuration and a 500 answer both count as "no document here", so the
// lookup reaches the third source.
TEST_F(AutoconfigLookup, BrokenDocumentsAndServerErrorsMoveOn) {
  routes["autoconfig.example.test /mail/config-v1.1.xml"] = {200, "<html>not a configuration</html>", "text/html"};
  routes["example.test /.well-known/autoconfig/mail/config-v1.1.xml"] = {500, "oops", "text/plain"};
  routes["ispdb.test /v1.1/example.test"] = {200, documentFor("example.test"), "text/xml"};
  EXPECT_EQ(autoconfig().lookup("me@example.test", allSources, false).source, Source::ispDB);

  // Without this route the last source answers 404, so none of the three has a usable document.
  // The fall-back is switched off, which leaves the error of the lookup itself to be seen.
  routes.erase("ispdb.test /v1.1/example.test");
  try {
    autoconfig().lookup("me@example.test", allSources, false);
    FAIL();
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::fileDoesNotExist);  // not the status of the last source
  }
}

TEST_F(AutoconfigLookup, TheMailExchangerFallBackIsMarked) {
  // The only document is under the exchanger's domain, so all sources for example.test have to
  // fail before it is found.
  routes["mx-host.test /.well-known/autoconfig/mail/config-v1.1.xml"] = {200, documentFor("mx-host.test"), "text/xml"};
  auto result = autoconfig().lookup("me@example.test", allSources, true);
  EXPECT_EQ(result.source, Source::wellKnown);
  EXPECT_EQ(result.mxDomain, "mx-host.test");
  EXPECT_EQ(result.config.emailProvider->servers[0].hostname, "imap.mx-host.test");
  // The second lookup is for a bare domain: no address in the query, the domain in placeholders.
  auto asked = requested();
  // The log holds full targets, so this exact match also proves that no "?emailaddress=" was
  // appended.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "autoconfig.mx-host.test /mail/config-v1.1.xml"), asked.end());
  EXPECT_EQ(result.config.emailProvider->servers[0].username, "mx-host.test");
}

// The error tells how far the fall-back got: fileDoesNotExist when the second domain was searched
// in vain, unsupportedURL when there was no exchanger to derive a domain from.
TEST_F(AutoconfigLookup, FallBackFailures) {
  const std::pair<const char*, URLError::Code> cases[] = {
      {"me@example.test", URLError::Code::fileDoesNotExist},    // the exchanger's domain has no document either
      {"me@example.org.test", URLError::Code::unsupportedURL},  // no MX record
  };
  for (const auto& [address, code] : cases) {
    try {
      autoconfig().lookup(address, allSources, true);
      ADD_FAILURE() << address;
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), code) << address;
    }
  }
  // No source at all: the fall-back asks no source either.
  for (bool queryMX : {true, false}) {
    try {
      autoconfig().lookup("me@example.test", {}, queryMX);
      ADD_FAILURE();
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::fileDoesNotExist);
    }
  }
}

}  // namespace
}  // namespace autoconfig
