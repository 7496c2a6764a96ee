/*
 * Runs the resolver against a local DNS server fed with JSON records, and checks the order of
 * results, the kinds of failure and the rules for names. The lookup methods throw DNSError, while
 * srv, txt and mx turn the same failures into an empty list. Tests of the fixture share one
 * server, started before the first and deleted after the last, and reach it through resolvers made
 * by service(). The test of unusual targets starts a server of its own, so its records stay out of
 * the shared set.
 */
#include "core/support/dns_lookup.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testing/dns/dns_test_server.hpp"

namespace quenvale {
namespace {

using namespace std::chrono_literals;
using kestovar::testing::DNSTestServer;

// Returns the kind of the DNSError that the lookup throws, and checks on the way that it has a
// description for the user. When nothing is thrown, ADD_FAILURE has already failed the test; the
// transport kind is then returned only because a value is needed.
DNSError::Kind failureKind(const std::function<void()>& lookup) {
  try {
    lookup();
  } catch (const DNSError& error) {
    EXPECT_FALSE(error.userDescription().empty());
    return error.kind();
  }
  ADD_FAILURE() << "no DNSError";
  return DNSError::Kind::transport;
}

// Joins the JSON as plain text without escaping, so a name or target must not contain a quote or
// backslash. ("x.test", 1, 2, 3, "y.test") gives {"name": "x.test", "type": "SRV", "priority": 1,
// "weight": 2, "port": 3, "target": "y.test"}.
std::string srvRecord(const std::string& name, int priority, int weight, int port, const std::string& target) {
  return R"({"name": ")" + name + R"(", "type": "SRV", "priority": )" + std::to_string(priority) + R"(, "weight": )" +
         std::to_string(weight) + R"(, "port": )" + std::to_string(port) + R"(, "target": ")" + target + R"("})";
}

class DNSLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The records are listed out of their expected order, with priorities 10, 10, 0 and
    // preferences 20, 10, so a resolver that did not sort would fail.
    std::string records = srvRecord("_caldavs._tcp.example.test", 10, 5, 8001, "a.example.test") + "," +
                          srvRecord("_caldavs._tcp.example.test", 10, 20, 8002, "b.example.test") + "," +
                          srvRecord("_caldavs._tcp.example.test", 0, 0, 8443, "c.example.test.") + "," +
                          srvRecord("_caldavs._tcp.none.test", 0, 0, 0, ".") + "," +
                          R"({"name": "_caldavs._tcp.example.test", "type": "TXT", "strings": ["path=/dav", "x=1"]},
                             {"name": "_caldavs._tcp.example.test", "type": "TXT", "strings": ["second"]},
                             {"name": "example.test", "type": "MX", "preference": 20, "exchange": "mx2.example.test"},
                             {"name": "example.test", "type": "MX", "preference": 10, "exchange": "mx1.example.test"},
                             {"name": "nomail.test", "type": "MX", "preference": 0, "exchange": "."})";
    // Each record has its own priority, which makes the order of all 200 predictable.
    for (int i = 0; i < 200; ++i) {
      records += "," + srvRecord("_caldavs._tcp.many.test", i, 0, 443, "host" + std::to_string(i) + ".many.test");
    }
    server = new DNSTestServer(R"({"records": [)" + records + R"(],
        "rcodes": {"_caldavs._tcp.broken.test SRV": "SERVFAIL", "refused.test MX": "REFUSED"},
        "silent": ["_caldavs._tcp.slow.test SRV"]})");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Static, so the captureless lambdas passed to failureKind can call it. It reads the server
  // pointer, which is set only between suite set-up and tear-down.
  static DNSService service(std::size_t maxRecords = 64) {
    return DNSService({.servers = server->serverAddress(), .maxRecords = maxRecords});
  }
  static inline DNSTestServer* server = nullptr;
};

TEST_F(DNSLookup, ServicesAreOrderedByPriorityThenWeightAndTheRootMeansNone) {
  const auto services = service().lookupSRV("_caldavs._tcp.example.test", 3s);
  // Priority 0 comes first; within priority 10 the larger weight, 20, precedes 5. The final dot of
  // "c.example.test." is gone from the result.
  const std::vector<DNSService::Service> expected = {
      {"c.example.test", 8443, 0, 0}, {"b.example.test", 8002, 10, 20}, {"a.example.test", 8001, 10, 5}};
  EXPECT_EQ(services, expected);
  // Letter case and a final dot in the queried name make no difference.
  EXPECT_EQ(service().srv("_caldavs._tcp.EXAMPLE.test.", 3s), expected);
  EXPECT_TRUE(service().lookupSRV("_caldavs._tcp.none.test", 3s).empty());
}

TEST_F(DNSLookup, TextRecordsKeepTheirStringsInOrder) {
  const auto records = service().lookupTXT("_caldavs._tcp.example.test", 3s);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"path=/dav", "x=1"}));
  EXPECT_EQ(records[1], (std::vector<std::string>{"second"}));
  // The short form joins the strings of all records into one list, so the boundary between the two
  // records is lost.
  EXPECT_EQ(service().txt("_caldavs._tcp.example.test", 3s), (std::vector<std::string>{"path=/dav", "x=1", "second"}));
}

TEST_F(DNSLookup, MailExchangersAreOrderedByPreferenceAndNullMXIsLeftOut) {
  const auto exchangers = service().lookupMX("example.test", 3s);
  EXPECT_EQ(exchangers, (std::vector<DNSService::MailExchanger>{{"mx1.example.test", 10}, {"mx2.example.test", 20}}));
  EXPECT_EQ(service().mx("example.test", 3s), (std::vector<std::string>{"mx1.example.test", "mx2.example.test"}));
  // A lone "." as exchange says the domain takes no mail; the result is an empty list, not an
  // error.
  EXPECT_TRUE(service().lookupMX("nomail.test", 3s).empty());
}

// A target is a host name or no server: c-ares hands a byte outside printable ASCII over as a
// "\DDD" escape and a dot inside a label as "\.", and a "/" would end the host of a URL built
// from the name. Such records are left out as they stand, never unescaped or repaired.
TEST(DNSLookupTargets, TargetsThatAreNotHostNamesAreLeftOut) {
  // A target given as an array lists its labels, so "evil.test" is a single label with a dot
  // inside. Only the SRV record with port 5 and the MX record with preference 2 are host names
  // throughout.
  DNSTestServer dns(R"({"records": [
      {"name": "_caldavs._tcp.t.test", "type": "SRV", "priority": 0, "port": 1, "target": ["dav\u00e9", "t", "test"]},
      {"name": "_caldavs._tcp.t.test", "type": "SRV", "priority": 1, "port": 2, "target": ["evil.test", "t", "test"]},
      {"name": "_caldavs._tcp.t.test", "type": "SRV", "priority": 2, "port": 3, "target": "mx-host.test/x.t.test"},
      {"name": "_caldavs._tcp.t.test", "type": "SRV", "priority": 3, "port": 4, "target": ["a b", "t", "test"]},
      {"name": "_caldavs._tcp.t.test", "type": "SRV", "priority": 4, "port": 5, "target": "dav-1.T.test"},
      {"name": "t.test", "type": "MX", "preference": 0, "exchange": ["mx\u00ff", "t", "test"]},
      {"name": "t.test", "type": "MX", "preference": 1, "exchange": "mx.t.test?x"},
      {"name": "t.test", "type": "MX", "preference": 2, "exchange": "mx.t.test"}]})");
  const DNSService resolver({.servers = dns.serverAddress()});
  // The target keeps its upper-case letter, and the weight missing from the record reads as 0.
  EXPECT_EQ(resolver.lookupSRV("_caldavs._tcp.t.test", 3s),
            (std::vector<DNSService::Service>{{"dav-1.T.test", 5, 4, 0}}));
  EXPECT_EQ(resolver.mx("t.test", 3s), std::vector<std::string>{"mx.t.test"});

  for (const char* name : {"a.b", "a-b.c1", "x"}) EXPECT_TRUE(isHostName(name)) << name;
  // Stricter than the check on names to look up, which accepts underscores and a final dot because
  // service names such as "_caldavs._tcp" need them.
  for (const char* name :
       {"", ".", "a.", ".a", "a..b", "a/b", "a#b", "a?b", "a_b", "a\\233b", "a b", "a:1", "[::1]", "caf\xc3\xa9.test"})
    EXPECT_FALSE(isHostName(name)) << name;
  const std::string label(63, 'a');
  // Three labels of 63, three dots and 61 letters make 189 + 3 + 61 = 253, the longest name
  // accepted; one more letter is refused.
  EXPECT_TRUE(isHostName(label + "." + label + "." + label + "." + std::string(61, 'b')));  // 253 characters
  EXPECT_FALSE(isHostName(label + "." + label + "." + label + "." + std::string(62, 'b')));
  EXPECT_FALSE(isHostName(std::string(64, 'a')));
}

// An unknown name and a known name without the requested type give the same empty list, so a
// caller cannot tell them apart.
TEST_F(DNSLookup, MissingNamesAndTypesAreEmptyAnswers) {
  EXPECT_TRUE(service().lookupSRV("_caldavs._tcp.unknown.test", 3s).empty());  // NXDOMAIN
  EXPECT_TRUE(service().lookupTXT("example.test", 3s).empty());                // the name has only MX
  EXPECT_TRUE(service().lookupMX("_caldavs._tcp.example.test", 3s).empty());
}

TEST_F(DNSLookup, FailuresAreTypedAndTheNeverFailingFormsGiveNothing) {
  // SERVFAIL and REFUSED both arrive as serverFailure.
  EXPECT_EQ(failureKind([] { service().lookupSRV("_caldavs._tcp.broken.test", 3s); }), DNSError::Kind::serverFailure);
  EXPECT_EQ(failureKind([] { service().lookupMX("refused.test", 3s); }), DNSError::Kind::serverFailure);
  // The server never answers this name, so the short limit is what ends the lookup.
  EXPECT_EQ(failureKind([] { service().lookupSRV("_caldavs._tcp.slow.test", 300ms); }), DNSError::Kind::timedOut);
  EXPECT_TRUE(service().srv("_caldavs._tcp.broken.test", 3s).empty());
  EXPECT_TRUE(service().srv("_caldavs._tcp.slow.test", 300ms).empty());
  EXPECT_EQ(failureKind([] { DNSService({.servers = "not a server"}).lookupMX("example.test", 1s); }),
            DNSError::Kind::badServer);
}

TEST_F(DNSLookup, LongAnswersComeOverTCPAndAreBoundedByTheRecordCap) {
  // 200 records do not fit a UDP datagram: the truncated answer is asked again over TCP.
  const auto all = service(500).lookupSRV("_caldavs._tcp.many.test", 3s);
  // Asserted because front() and back() must not be called on an empty vector.
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().host, "host0.many.test");
  EXPECT_EQ(all.back().host, "host199.many.test");
  // Going over the cap is an error and not a shortened list: with 200 records and a cap of 64, the
  // caller gets none of them.
  EXPECT_EQ(failureKind([] { service(64).lookupSRV("_caldavs._tcp.many.test", 3s); }), DNSError::Kind::tooLarge);
}

TEST(DNSLookupNames, OnlyPlainDomainNamesAreLookedUp) {
  // A label may have 63 characters but not 64, and non-ASCII letters are refused, not converted.
  const std::pair<std::string, bool> cases[] = {
      {"example.com", true},
      {"_caldavs._tcp.example.com", true},
      {"example.com.", true},
      {"a-b.c", true},
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {"a b.com", false},
      {"a\\.b.com", false},
      {"exämple.com", false},
      {std::string(64, 'a') + ".com", false},
      {std::string(63, 'a') + ".com", true},
      {std::string(254, 'a'), false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(isValidLookupName(name), valid) << name;
  EXPECT_EQ(failureKind([] { DNSService().lookupSRV("a b.test", 1s); }), DNSError::Kind::badName);
}

}  // namespace
}  // namespace quenvale
