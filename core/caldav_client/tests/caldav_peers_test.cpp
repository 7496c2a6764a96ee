// The CalDAV client against real servers on loopback: Radicale (with authentication, over HTTP and
// over TLS) and Xandikos (without authentication).

#include <gtest/gtest.h>

#include "core/caldav_client/caldav_client.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace {

using kestovar::testing::peers;
using namespace std::chrono_literals;

const std::string event1 =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:peer-event-1\r\n"
    "DTSTAMP:20250301T000000Z\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T100000Z\r\nSUMMARY:First\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

std::string withSummary(std::string ics, const std::string& summary) {
  const auto at = ics.find("SUMMARY:First");
  ics.replace(at, 13, "SUMMARY:" + summary);
  return ics;
}

// A fresh, empty calendar collection (MKCALENDAR is not part of the client).
void makeCalendar(const std::string& url, const std::optional<std::string>& authorization) {
  HTTPSession session;
  HTTPRequest request;
  request.url = url;
  if (authorization) request.headers.emplace_back("Authorization", *authorization);
  request.method = "DELETE";
  session.send(request);
  request.method = "MKCALENDAR";
  const auto answer = session.send(request);
  ASSERT_EQ(answer.status, 201) << url << " " << answer.body;
}

std::string radicaleURL(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peers().caldavPort) + path;
}

struct Server {
  const char* name;
  std::string base;
  std::string home;  // where the tests make their calendars
  CalDAVClient client;
  bool movesResources;
};

std::vector<Server> servers() {
  const auto& user = peers().pool.at(40);  // test41
  const std::string home = radicaleURL("/" + user.user.substr(0, user.user.find('@')) + "%40example.test/");
  const std::string xandikos = "http://127.0.0.1:" + std::to_string(peers().xandikosPort);
  return {
      {"radicale", radicaleURL("/"), home, CalDAVClient::forServer(user.user, user.password, nullptr, radicaleURL("/")),
       true},
      {"xandikos", xandikos + "/", xandikos + "/user/calendars/",
       CalDAVClient::forServer("", "", nullptr, xandikos + "/"), false},
  };
}

// Radicale's user test41@example.test with password testpw; Xandikos asks for nothing.
std::optional<std::string> authorizationFor(const Server& server) {
  if (std::string(server.name) != "radicale") return std::nullopt;
  EXPECT_EQ(peers().pool.at(40).user, "test41@example.test");
  return "Basic dGVzdDQxQGV4YW1wbGUudGVzdDp0ZXN0cHc=";
}

TEST(CalDAVPeers, PrincipalHomeAndCalendars) {
  for (const Server& server : servers()) {
    SCOPED_TRACE(server.name);
    const auto authorization = authorizationFor(server);
    makeCalendar(server.home + "a/", authorization);
    makeCalendar(server.home + "b/", authorization);

    const auto principal = server.client.principal(server.base);
    ASSERT_TRUE(principal);
    const auto home = server.client.calendarHome(*principal);
    ASSERT_TRUE(home);
    const auto calendars = server.client.calendars(*home);
    std::vector<std::string> hrefs;
    for (const auto& calendar : calendars) {
      hrefs.push_back(calendar.href);
      EXPECT_TRUE(calendar.isWritable) << calendar.href;
    }
    EXPECT_NE(std::find(hrefs.begin(), hrefs.end(), server.home + "a/"), hrefs.end());
    EXPECT_NE(std::find(hrefs.begin(), hrefs.end(), server.home + "b/"), hrefs.end());
  }
}

TEST(CalDAVPeers, WritesWithEntityTagsNeverOverwriteAStaleCopy) {
  for (const Server& server : servers()) {
    SCOPED_TRACE(server.name);
    const auto authorization = authorizationFor(server);
    const std::string a = server.home + "wa/", b = server.home + "wb/";
    makeCalendar(a, authorization);
    makeCalendar(b, authorization);
    const CalDAVClient& client = server.client;
    const std::string url = *davurl::appendingPathComponent(a, "peer-event-1.ics");

    const auto created = client.put(event1, url, std::nullopt, true);
    ASSERT_TRUE(created);
    try {
      client.put(event1, url, std::nullopt, true);
      ADD_FAILURE() << "created twice";
    } catch (const CalDAVError& error) {
      EXPECT_EQ(error, CalDAVError::http(412));
    }
    const auto replaced = client.put(withSummary(event1, "Second"), url, created, false);
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *created);
    try {
      client.put(withSummary(event1, "Stale"), url, created, false);
      ADD_FAILURE() << "a stale entity tag overwrote the event";
    } catch (const CalDAVError& error) {
      EXPECT_EQ(error, CalDAVError::http(412));
    }

    const Date from = Date{} + 1740787200s;  // 2025-03-01
    auto objects = client.objects(a, from, from + 24h * 31);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].href, url);
    EXPECT_NE(objects[0].ics.find("SUMMARY:Second"), std::string::npos);
    EXPECT_TRUE(client.objects(a, from + 24h * 31, from + 24h * 62).empty());  // outside the window

    // Move into the other calendar. Radicale 3.1 moves but does not look at If-Match on MOVE;
    // Xandikos does not move at all (405).
    std::string moved = url;
    if (server.movesResources) {
      moved = *davurl::appendingPathComponent(b, "peer-event-1.ics");
      client.move(url, moved, objects[0].etag);
      EXPECT_TRUE(client.objects(a, from, from + 24h * 31).empty());
      objects = client.objects(b, from, from + 24h * 31);
      ASSERT_EQ(objects.size(), 1u);
      EXPECT_EQ(objects[0].href, moved);
    } else {
      try {
        client.move(url, *davurl::appendingPathComponent(b, "peer-event-1.ics"), objects[0].etag);
        ADD_FAILURE() << "moved";
      } catch (const CalDAVError& error) {
        EXPECT_EQ(error, CalDAVError::http(405));
      }
    }

    try {
      client.remove(moved, created);
      ADD_FAILURE() << "deleted with a stale entity tag";
    } catch (const CalDAVError& error) {
      EXPECT_EQ(error, CalDAVError::http(412));
    }
    client.remove(moved, objects[0].etag);
    EXPECT_TRUE(client.objects(server.movesResources ? b : a, from, from + 24h * 31).empty());
    EXPECT_NO_THROW(client.remove(moved, std::nullopt));  // already gone
  }
}

TEST(CalDAVPeers, WellKnownPathAndWrongPassword) {
  const std::string xandikos = "http://127.0.0.1:" + std::to_string(peers().xandikosPort);
  const auto client = CalDAVClient::forServer("", "", nullptr, xandikos);
  EXPECT_EQ(client.principal(xandikos + "/.well-known/caldav"), xandikos + "/user/");

  const auto wrong = CalDAVClient::forServer("test42@example.test", "wrong", nullptr, radicaleURL("/"));
  try {
    wrong.principal(radicaleURL("/"));
    ADD_FAILURE();
  } catch (const CalDAVError& error) {
    EXPECT_EQ(error, CalDAVError::unauthorized());
  }
  EXPECT_FALSE(CalDAVClient::forServer("test42@example.test", "testpw", nullptr, radicaleURL("/"))
                   .schedulesInvitations(radicaleURL("/")));
}

TEST(CalDAVPeers, DiscoveryThroughServiceRecordsOverTLS) {
  // The account's address is at "localhost", whose DNS (loopback, this test's zone) names the TLS
  // Radicale; the server certificate names localhost.
  const int port = peers().caldavsPort;
  kestovar::testing::DNSTestServer dns(R"({"records": [
      {"name": "_caldavs._tcp.localhost", "type": "SRV", "priority": 0, "port": 9, "target": "evil.test"},
      {"name": "_caldavs._tcp.localhost", "type": "SRV", "priority": 1, "port": )" +
                                       std::to_string(port) + R"(, "target": "localhost"},
      {"name": "_caldavs._tcp.localhost", "type": "TXT", "strings": ["path=/"]}]})");
  auto session = std::make_shared<const HTTPSession>(HTTPSession::Options{.caFile = peers().caFile.string()});
  const CalDAVClient::DiscoveryOptions options{.dns = DNSService({.servers = dns.serverAddress()}),
                                               .confirmedHosts = {}};

  const CalDAVClient client("test42@example.test", "testpw", session, {});
  const auto found = client.discover("test42@localhost", "", options);
  ASSERT_TRUE(found);
  const std::string server = "https://localhost:" + std::to_string(port) + "/";
  EXPECT_EQ(found->server, server);
  EXPECT_EQ(found->principal, server + "test42%40example.test/");
  EXPECT_EQ(found->home, server + "test42%40example.test/");

  const CalDAVClient wrong("test42@example.test", "wrong", session, {});
  try {
    wrong.discover("test42@localhost", "", options);
    ADD_FAILURE();
  } catch (const CalDAVError& error) {
    EXPECT_EQ(error, CalDAVError::unauthorized());
  }
}

}  // namespace
}  // namespace quenvale
