/*
 * Queries a DNS server on loopback through DNSRecords and checks filtering, order and failure of
 * SRV and MX lookups. One server and one DNSRecords object serve all the checks.
 */
#include "autoconfig/dns_records.hpp"

#include <gtest/gtest.h>

#include "autoconfig/url_error.hpp"
#include "testing/dns/dns_test_server.hpp"

namespace autoconfig {
namespace {

TEST(AutoconfigDNSRecords, ServiceAndMailExchangeRecordsFromALoopbackServer) {
  // The MX records are listed with the higher preference first, so that the order of the result
  // shows sorting. The "silent" entry makes the jmap query go unanswered.
  kestovar::testing::DNSTestServer dns(R"({"records": [
        {"name": "_imaps._tcp.example.test", "type": "SRV", "priority": 0, "weight": 5, "port": 993, "target": "imap.example.test"},
        {"name": "_submission._tcp.example.test", "type": "SRV", "priority": 0, "weight": 0, "port": 587, "target": "smtp.example.test"},
        {"name": "_imap._tcp.example.test", "type": "SRV", "priority": 0, "weight": 0, "port": 0, "target": "."},
        {"name": "example.test", "type": "MX", "preference": 20, "exchange": "mx2.example.test"},
        {"name": "example.test", "type": "MX", "preference": 10, "exchange": "mx1.example.test"}],
      "silent": ["_jmap._tcp.example.test SRV"]})");
  DNSRecords records(quenvale::DNSService({.servers = dns.serverAddress()}));

  // The record's fields run target, port, weight, priority, so 5 is the weight and 0 the priority.
  EXPECT_EQ(records.querySRV("me@example.test", Service::imaps),
            (std::vector<ServiceRecord>{{"imap.example.test", 993, 5, 0}}));
  EXPECT_TRUE(records.querySRV("me@example.test", Service::imap).empty());  // "." means not offered
  // smtp has no record in the zone and adds nothing; a missing record is not an error, unlike a
  // missing answer.
  EXPECT_EQ(records.querySRV("me@example.test", {Service::imaps, Service::submission, Service::smtp}),
            (std::vector<ServiceRecord>{{"imap.example.test", 993, 5, 0}, {"smtp.example.test", 587, 0, 0}}));
  // The vector type is spelled out because a bare {} could also initialise a single Service.
  EXPECT_TRUE(records.querySRV("me@example.test", std::vector<Service>{}).empty());
  // A query that gets no answer in time fails the whole call, records gathered before included.
  for (const auto& services :
       {std::vector<Service>{Service::jmap}, std::vector<Service>{Service::imaps, Service::jmap}}) {
    try {
      records.querySRV("me@example.test", services);
      ADD_FAILURE();
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::cannotFindHost);
    }
  }
  auto mx = records.queryMX("someone@example.test");
  ASSERT_EQ(mx.size(), 2u);
  // The lowest preference comes first, so mx1 with 10 precedes mx2 with 20.
  EXPECT_EQ(mx[0], (MailExchangeRecord{"mx1.example.test", 10}));
  EXPECT_TRUE(records.queryMX("nobody.test").empty());
  EXPECT_THROW(records.queryMX("me@"), URLError);
}

}  // namespace
}  // namespace autoconfig
