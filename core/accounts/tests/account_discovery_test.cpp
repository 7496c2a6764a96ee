// Discovery end to end on loopback: the test's own HTTPS server for the configuration documents,
// its own DNS server for the mail exchangers, and probes that reach loopback listeners only.
#include "core/accounts/account_discovery.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/dns/dns_test_server.hpp"
#include "testing/https/https_server.hpp"

namespace quenvale {
namespace {

using kestovar::testing::DNSTestServer;
using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using kestovar::testing::HTTPSTestServer;
using kestovar::testing::TestCertificates;

// A listening socket on 127.0.0.1 (reachable), or a port that was free a moment ago (refused).
struct Listener {
  int fd = -1;
  int port = 0;
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back. Both
  // kinds of listener bind first; the refused kind then closes its socket, and a connection to
  // that port finds nobody listening.
  explicit Listener(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Nothing calls accept: the kernel completes the connections by itself and keeps them queued,
    // so the backlog has to cover the successful probes of a test.
    if (listening)
      ::listen(fd, 8);
    else
      ::close(fd), fd = -1;
  }
  // A closed listener has set fd to -1, so its descriptor is not closed a second time.
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// Builds one server element of a configuration document. The user name is a placeholder, for which
// the tests expect discovery to put in the whole address. Password login is the default method, so
// only the cases about OAuth2 pass their own list.
std::string server(const char* kind, const char* type, const std::string& host, int port, const char* socket,
                   std::vector<const char*> methods = {"password-cleartext"}) {
  std::string xml = std::string("<") + kind + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" +
                    std::to_string(port) + "</port><socketType>" + socket +
                    "</socketType><username>%EMAILADDRESS%</username>";
  for (const char* m : methods) xml += std::string("<authentication>") + m + "</authentication>";
  return xml + "</" + kind + ">";
}

// The short name starts with "Short ", which lets a test tell a name taken from the document from
// the bare domain that a mail exchanger guess uses.
std::string document(const std::string& domain, const std::string& servers) {
  return "<clientConfig><emailProvider id=\"" + domain + "\"><domain>" + domain +
         "</domain><displayName>Mail</displayName><displayShortName>Short " + domain + "</displayShortName>" + servers +
         "</emailProvider></clientConfig>";
}

// Each test fills documents and reachable, then calls discover with a fresh environment that
// points at the fixture's two servers and its probe. The web handler reads documents through this,
// so the map is declared before the server and is destroyed after it.
struct AccountDiscoveryTest : ::testing::Test {
  Listener open{true};
  Listener closed{false};
  std::map<std::string, std::string> documents;  // domain -> document on its well-known path
  HTTPSTestServer web{[this](const HTTPExchange& exchange) {
    std::string host = exchange.host;
    // The keys of documents are lower case, while a host may arrive as it was typed, as in
    // GmailHosted.example.test.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = documents.find(host);
    // Only the well-known path has documents. Requests for the autoconfig hosts and ispdb.test get
    // a 404, since no test registers a document under those names, and discovery has to move on to
    // its next source.
    if (it != documents.end() && exchange.target == "/.well-known/autoconfig/mail/config-v1.1.xml")
      return HTTPReply{200, it->second, "text/xml"};
    return HTTPReply{404, "", "text/plain"};
  }};
  // Domains that tests use without a record here, such as bare.example.test and outlook.com, have
  // no mail exchanger to fall back on.
  DNSTestServer dns{R"({"records": [
        {"name": "down.example.test", "type": "MX", "preference": 5, "exchange": "mx.down.example.test"},
        {"name": "down2.example.test", "type": "MX", "preference": 5, "exchange": "mx.gone.example.test"},
        {"name": "plain.example.test", "type": "MX", "preference": 5, "exchange": "mx.plain.example.test"},
        {"name": "yahoo.com", "type": "MX", "preference": 1, "exchange": "mx.yahoo.example.test"},
        {"name": "viamx.example.test", "type": "MX", "preference": 1, "exchange": "mx.hosting.example.test"}]})"};
  // host -> reachable ports; every other probe is refused.
  std::map<std::string, std::set<std::int64_t>> reachable;
  // Keeps every probe as host:port in the order made. It grows over all discover calls of one
  // test, so an exact comparison also covers the calls before it.
  std::vector<std::string> probes;

  AccountDiscovery::Environment environment() {
    HTTPSession::Options options;
    options.caFile = TestCertificates::shared().caFile.string();
    // Both the domain and its autoconfig host are directed to the local server, real names such as
    // outlook.com included, so that these lookups stay on loopback. A new test domain has to be
    // added here as well.
    for (const char* domain : {"gmailhosted.example.test", "twoimap.example.test", "down.example.test",
                               "down2.example.test", "plain.example.test", "bare.example.test", "outlook.com",
                               "yahoo.com", "example.test", "localhost", "viamx.example.test"}) {
      options.connectTo.push_back(web.connectTo(domain));
      options.connectTo.push_back(web.connectTo(std::string("autoconfig.") + domain));
    }
    options.connectTo.push_back(web.connectTo("ispdb.test"));
    AccountDiscovery::Environment environment{
        HTTPSession(options), DNSService({.servers = dns.serverAddress()}), "https://ispdb.test/v1.1/", {}};
    // The asked-for host and port only decide which loopback port is tried. Indexing reachable
    // creates an empty set for an unknown host, which makes its probe a refused one. The lambda
    // uses the fixture, so the environment must not outlive it.
    environment.probe = [this](const std::string& host, std::int64_t port, std::chrono::milliseconds timeout) {
      probes.push_back(host + ":" + std::to_string(port));
      EXPECT_EQ(timeout, std::chrono::milliseconds(4000));
      bool up = reachable[host].contains(port);
      // The real probe, against a loopback port that answers or refuses.
      return AccountDiscovery::canConnect("127.0.0.1", up ? open.port : closed.port, timeout);
    };
    return environment;
  }
};

TEST_F(AccountDiscoveryTest, ConfigurationDocuments) {
  documents["gmailhosted.example.test"] =
      document("gmailhosted.example.test", server("incomingServer", "imap", "imap.gmail.com", 993, "SSL") +
                                               server("outgoingServer", "smtp", "smtp.gmail.com", 465, "SSL"));
  // The proposal expected from this document skips the POP3 entry and takes IMAP on 993 with TLS,
  // although the STARTTLS entry on 143 stands before it.
  documents["twoimap.example.test"] = document(
      "twoimap.example.test",
      server("incomingServer", "pop3", "pop.twoimap.example.test", 995, "SSL") +
          server("incomingServer", "imap", "imap.twoimap.example.test", 143, "STARTTLS") +
          server("incomingServer", "imap", "imap.twoimap.example.test", 993, "SSL", {"OAuth2", "password-cleartext"}) +
          server("outgoingServer", "smtp", "smtp.twoimap.example.test", 587, "STARTTLS", {"OAuth2"}));
  reachable["imap.twoimap.example.test"] = {993};

  // The blanks and tabs around the address are dropped, but the user name keeps its capitals.
  auto gmail = AccountDiscovery::discover(" \tMe@GmailHosted.example.test\t", environment());
  ASSERT_TRUE(gmail);
  EXPECT_EQ(gmail->provider, MailProvider::gmail);
  EXPECT_EQ(gmail->username, "Me@GmailHosted.example.test");
  EXPECT_EQ(gmail->source, "provider (alternate)");
  EXPECT_TRUE(probes.empty());  // a known provider needs no probe

  auto two = AccountDiscovery::discover("me@twoimap.example.test", environment());
  ASSERT_TRUE(two);
  EXPECT_EQ(*two,
            (DiscoveredSettings{MailProvider::generic, "Short twoimap.example.test", "imap.twoimap.example.test", 993,
                                ConnectionSecurity::tls, "smtp.twoimap.example.test", 587, ConnectionSecurity::startTLS,
                                "me@twoimap.example.test", false, true, "provider (alternate)", false}));
  // One probe in total: the IMAP host alone decides whether the proposal stands. The SMTP host is
  // missing from reachable and is never asked.
  EXPECT_EQ(probes, std::vector<std::string>{"imap.twoimap.example.test:993"});
}

// Both domains publish the same document, whose IMAP host refuses. Only the exchanger of the first
// one answers, so the first result comes from the exchanger and the second falls back to the
// document.
TEST_F(AccountDiscoveryTest, AnUnreachableProposalGivesWayToTheMailExchanger) {
  for (const char* domain : {"down.example.test", "down2.example.test"})
    documents[domain] = document(domain, server("incomingServer", "imap", "imap.down.example.test", 993, "SSL") +
                                             server("outgoingServer", "smtp", "smtp.down.example.test", 465, "SSL"));
  reachable["mx.down.example.test"] = {993, 465};

  auto guess = AccountDiscovery::discover("me@down.example.test", environment());
  ASSERT_TRUE(guess);
  // The whole document is dropped, not just its hosts: the name is the plain domain without "Short
  // ". As 465 answers on the exchanger, SMTP uses it with TLS, and the settings need the user's
  // confirmation.
  EXPECT_EQ(*guess, (DiscoveredSettings{MailProvider::generic, "down.example.test", "mx.down.example.test", 993,
                                        ConnectionSecurity::tls, "mx.down.example.test", 465, ConnectionSecurity::tls,
                                        "me@down.example.test", false, false, "MX", true}));

  auto kept = AccountDiscovery::discover("me@down2.example.test", environment());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->source, "provider (alternate)");  // the exchanger does not answer either
  EXPECT_EQ(kept->imapHost, "imap.down.example.test");
  EXPECT_FALSE(kept->needsConfirmation);
}

TEST_F(AccountDiscoveryTest, ADocumentOfTheMailExchangersDomainNeedsConfirmation) {
  // No document of its own: the lookup falls back to the registrable domain of the exchanger.
  documents["example.test"] =
      document("example.test", server("incomingServer", "imap", "imap.example.test", 993, "SSL") +
                                   server("outgoingServer", "smtp", "smtp.example.test", 465, "SSL"));
  reachable["imap.example.test"] = {993};
  // The exchanger mx.hosting.example.test leads to example.test, whose document is used. Its
  // source text equals that of a domain's own document, so needsConfirmation is what tells the two
  // apart.
  auto settings = AccountDiscovery::discover("me@viamx.example.test", environment());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->imapHost, "imap.example.test");
  EXPECT_EQ(settings->source, "provider (alternate)");
  EXPECT_TRUE(settings->needsConfirmation);
}

// Covers domains without a document. A preset such as Outlook's and the "mail." guess both report
// the source "guess"; the provider's own row shows in the host name and in requiresOAuth.
TEST_F(AccountDiscoveryTest, PresetsAndGuesses) {
  reachable["mx.plain.example.test"] = {993};
  // With these ports open, the exchanger wins over the hosts in Yahoo's preset row, because that
  // row is marked generic.
  reachable["mx.yahoo.example.test"] = {993, 465};
  struct Case {
    const char* email;
    const char* source;
    const char* imapHost;
    std::int64_t smtpPort;
    bool requiresOAuth;
  };
  const Case cases[] = {
      {"me@plain.example.test", "MX", "mx.plain.example.test", 587, false},  // 993 answers, 465 does not
      {"me@bare.example.test", "guess", "mail.bare.example.test", 587, false},
      {"me@outlook.com", "guess", "outlook.office365.com", 587, true},
      {"me@yahoo.com", "MX", "mx.yahoo.example.test", 465, false},  // Yahoo's preset is a generic guess
  };
  for (const auto& c : cases) {
    auto settings = AccountDiscovery::discover(c.email, environment());
    ASSERT_TRUE(settings) << c.email;
    EXPECT_EQ(settings->source, c.source) << c.email;
    EXPECT_EQ(settings->imapHost, c.imapHost) << c.email;
    EXPECT_EQ(settings->smtpPort, c.smtpPort) << c.email;
    EXPECT_EQ(settings->requiresOAuth, c.requiresOAuth) << c.email;
    // In these cases only settings taken from a mail exchanger ask for confirmation; guesses and
    // presets do not.
    EXPECT_EQ(settings->needsConfirmation, std::string(c.source) == "MX") << c.email;
  }
  EXPECT_FALSE(AccountDiscovery::discover("no at sign", environment()));
  EXPECT_FALSE(AccountDiscovery::discover("me@localhost", environment()));  // no preset, no MX
}

TEST(AccountDiscoveryProbes, PortsAndHosts) {
  Listener open{true};
  EXPECT_TRUE(AccountDiscovery::canConnect("127.0.0.1", open.port, std::chrono::milliseconds(2000)));
  // Ports outside 1 to 65535 have to fail. Cut to 16 bits, 65536 would become 0, so the range must
  // be checked before any narrowing.
  EXPECT_FALSE(AccountDiscovery::canConnect("127.0.0.1", 0, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(AccountDiscovery::canConnect("127.0.0.1", 65536, std::chrono::milliseconds(2000)));
  // Pins how a provider is recognised from a server's host name: letter case does not matter, and
  // mx.notgmail.com counts as Gmail, so the match does not need a label boundary. Names outside
  // the preset table, such as mx.yandex.net, are recognised too.
  const std::pair<const char*, MailProvider> hosts[] = {
      {"IMAP.GMAIL.COM", MailProvider::gmail},         {"mx.notgmail.com", MailProvider::gmail},
      {"outlook.example.test", MailProvider::outlook}, {"imap.mail.me.com", MailProvider::icloud},
      {"mx.yandex.net", MailProvider::yandex},         {"imap.example.test", MailProvider::generic},
  };
  for (const auto& [host, provider] : hosts) EXPECT_EQ(AccountDiscovery::provider(host), provider) << host;
}

// The probe resolves the host through the discovery's resolver and within its own time-out: a
// resolver that never answers ends the probe when its clock reaches the deadline.
TEST(AccountDiscoveryProbes, HostsAreResolvedWithinTheProbesDeadline) {
  Listener open{true};
  // Both address types of slow.example.test stay silent, so neither an IPv4 nor an IPv6 answer can
  // end the lookup early.
  DNSTestServer dns(R"({"records": [{"name": "up.example.test", "type": "A", "address": "127.0.0.1"}],
                        "silent": ["slow.example.test A", "slow.example.test AAAA"]})");
  const DNSService resolver({.servers = dns.serverAddress()});
  // The open port is the same in all three calls, so the difference lies in the name alone: one
  // that resolves to loopback, one without a record and one that is no valid host name.
  EXPECT_TRUE(AccountDiscovery::canConnect("up.example.test", open.port, std::chrono::milliseconds(4000), resolver));
  EXPECT_FALSE(AccountDiscovery::canConnect("nx.example.test", open.port, std::chrono::milliseconds(4000), resolver));
  EXPECT_FALSE(AccountDiscovery::canConnect("bad/name", open.port, std::chrono::milliseconds(4000), resolver));

  // A clock of the test's own: it stands still while the probe and the lookup take their
  // deadlines, then jumps past them. The probe returns at that jump, whatever the resolver does.
  const auto start = std::chrono::steady_clock::now();
  int reads = 0;
  DNSService::Options options{.servers = dns.serverAddress()};
  // Reads 1 and 2 return start, from which the deadlines are taken; read 3 and later ones return
  // start plus probeTimeout, which is the deadline itself. The lambda holds reads and start by
  // reference, so both must outlive the resolver.
  options.clock = [&] { return ++reads <= 2 ? start : start + AccountDiscovery::probeTimeout; };
  EXPECT_FALSE(AccountDiscovery::canConnect("slow.example.test", open.port, AccountDiscovery::probeTimeout,
                                            DNSService(options)));
  // At least one read after the two deadlines shows that the clock was consulted again; the upper
  // bound of four shows that the probe stops at the jump instead of polling on.
  EXPECT_GE(reads, 3);
  EXPECT_LE(reads, 4);

  // The same on the real clock with a short time-out.
  EXPECT_FALSE(AccountDiscovery::canConnect("slow.example.test", open.port, std::chrono::milliseconds(300), resolver));
}

}  // namespace
}  // namespace quenvale
