// The calendar service against Radicale over TLS, found through SRV records of a loopback DNS
// server: linking, sync by change tags, listing, relinking a moved server.

#include <gtest/gtest.h>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/caldav_client/tests/service_fixture.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace {

using kestovar::testing::DNSTestServer;
using kestovar::testing::peers;
using testing::ServiceFixture;
using namespace std::chrono_literals;

std::string event(const std::string& uid, const std::string& summary, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20250301T000000Z\r\nDTSTART:" + "20260310T090000Z\r\nDTEND:20260310T100000Z\r\n" + extra +
         "SUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct PeerFixture {
  std::string user;  // testNN@example.test
  std::string tlsBase = "https://localhost:" + std::to_string(peers().caldavsPort) + "/";
  DNSTestServer dns;
  std::shared_ptr<const HTTPSession> session =
      std::make_shared<const HTTPSession>(HTTPSession::Options{.caFile = peers().caFile.string()});
  std::unique_ptr<ServiceFixture> f;
  CalDAVClient direct;

  explicit PeerFixture(int poolIndex)
      : user(peers().pool.at(poolIndex).user),
        dns(R"({"records": [{"name": "_caldavs._tcp.localhost", "type": "SRV", "port": )" +
            std::to_string(peers().caldavsPort) + R"(, "target": "localhost"}]})"),
        direct(CalDAVClient::forServer(user, "testpw", session, tlsBase)) {
    CalDAVService::Options options = ServiceFixture::makeOptions();
    options.discovery.dns = DNSService({.servers = dns.serverAddress()});
    f = std::make_unique<ServiceFixture>(options, session);
    f->secrets[user + "@"] = "testpw";  // user name "@" empty IMAP host
  }

  std::string home() const { return tlsBase + user.substr(0, user.find('@')) + "%40example.test/"; }

  void makeCalendar(const std::string& name) {
    HTTPRequest request;
    request.url = home() + name + "/";
    request.headers.emplace_back("Authorization", "Basic " + std::string(user == "test45@example.test"
                                                                             ? "dGVzdDQ1QGV4YW1wbGUudGVzdDp0ZXN0cHc="
                                                                             : "dGVzdDQ2QGV4YW1wbGUudGVzdDp0ZXN0cHc="));
    request.method = "DELETE";
    session->send(request);
    request.method = "MKCALENDAR";
    ASSERT_EQ(session->send(request).status, 201);
  }

  Account account() { return f->addAccount(user.substr(0, user.find('@')) + "@localhost", user, ""); }
};

TEST(CalDAVServicePeers, LinkSyncAndListThroughDNS) {
  PeerFixture p(44);  // test45
  ASSERT_EQ(p.user, "test45@example.test");
  p.makeCalendar("work");
  p.makeCalendar("home");
  const std::string work = p.home() + "work/";
  p.direct.put(event("one", "Standup", "RRULE:FREQ=DAILY;COUNT=3\r\n"), work + "one.ics", std::nullopt, true);
  const auto twoTag = p.direct.put(event("two", "Review"), work + "two.ics", std::nullopt, true);

  const Account account = p.account();
  std::vector<std::string> offered;
  const auto result = p.f->run(p.f->service->link(account, [&](const std::vector<std::string>& titles) {
    offered = titles;
    return std::nullopt;
  }));
  EXPECT_EQ(result.kind, CalDAVService::LinkResult::Kind::added);
  EXPECT_EQ(result.calendarCount, 2);
  std::sort(offered.begin(), offered.end());
  // Radicale names a collection without a display name by its path.
  EXPECT_EQ(offered, (std::vector<std::string>{"test45@example.test/home", "test45@example.test/work"}));
  EXPECT_TRUE(p.f->service->isLinked(*account.id));
  const auto stored = p.f->db->calDAVAccount(*account.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->server, p.tlsBase);
  EXPECT_EQ(p.f->db->calDAVEvents(std::nullopt).size(), 2u);

  const auto accounts = p.f->service->calendarAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].detail, "localhost \u00B7 test45@localhost");
  const Instant from = instantFromSeconds(1772323200);  // 2026-03-01
  auto events = p.f->run(p.f->service->events(from, from + std::chrono::duration<double>(31 * 86400.0), std::nullopt));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].title, "Review");  // same start as the first Standup, ordered by title
  EXPECT_EQ(events[1].title, "Standup");
  EXPECT_TRUE(events[1].isRecurring);

  // Nothing changed: no calendar is fetched again.
  EXPECT_FALSE(p.f->run(p.f->service->syncAll()));
  // A change on the server moves the change tag; the next sync stores the new text.
  p.direct.put(event("two", "Review moved"), work + "two.ics", twoTag, false);
  EXPECT_TRUE(p.f->run(p.f->service->syncAll()));
  events = p.f->run(p.f->service->events(from, from + std::chrono::duration<double>(31 * 86400.0), std::nullopt));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.title == "Review moved"; }));

  // A calendar removed on the server loses its row and its events.
  HTTPRequest remove;
  remove.method = "DELETE";
  remove.url = work;
  remove.headers.emplace_back("Authorization", "Basic dGVzdDQ1QGV4YW1wbGUudGVzdDp0ZXN0cHc=");
  ASSERT_LT(p.session->send(remove).status, 300);
  p.f->run(p.f->service->syncAll());
  EXPECT_EQ(p.f->db->calDAVCalendars().size(), 1u);
  EXPECT_TRUE(p.f->db->calDAVEvents(std::nullopt).empty());

  // Linking again replaces the account row; the check may keep the calendars off.
  const auto again = p.f->run(p.f->service->link(account, [](const auto&) { return std::string("On device"); }));
  EXPECT_EQ(again.kind, CalDAVService::LinkResult::Kind::alreadyOnDevice);
  EXPECT_EQ(again.existing, "On device");
  p.f->service->unlink(*account.id);
  EXPECT_FALSE(p.f->service->isLinked(*account.id));
}

TEST(CalDAVServicePeers, RelinkWhenDNSNamesAnotherHost) {
  PeerFixture p(45);  // test46
  ASSERT_EQ(p.user, "test46@example.test");
  p.makeCalendar("cal");
  const Account account = p.account();
  // Stored under the address; DNS of the mail domain now names "localhost".
  const std::string oldServer = "https://127.0.0.1:" + std::to_string(peers().caldavsPort) + "/";
  p.f->db->saveCalDAV(*account.id, "Mine", {oldServer, oldServer, oldServer, {}});
  const auto record = *p.f->db->calDAVAccount(*account.id);

  const auto moved = p.f->run(p.f->service->relinkIfMoved(record, account));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->server, p.tlsBase);
  EXPECT_EQ(moved->title, "Mine");
  EXPECT_EQ(p.f->db->calDAVCalendars().size(), 1u);
  // Checked once per account while the service lives.
  EXPECT_FALSE(p.f->run(p.f->service->relinkIfMoved(record, account)));

  // The stored host named again by DNS (in other letter case): no relink.
  PeerFixture q(45);
  const Account same = q.account();
  q.f->db->saveCalDAV(*same.id, "Mine", {"https://LOCALHOST:1/", "https://localhost:1/", "https://localhost:1/", {}});
  EXPECT_FALSE(q.f->run(q.f->service->relinkIfMoved(*q.f->db->calDAVAccount(*same.id), same)));
}

}  // namespace
}  // namespace quenvale

namespace quenvale {
namespace {

// Xandikos as a second opinion: sync, then writes with entity tags through the service.
TEST(CalDAVServicePeers, XandikosSyncAndWrites) {
  const std::string base = "http://127.0.0.1:" + std::to_string(peers().xandikosPort);
  const std::string calendarURL = base + "/user/calendars/service/";
  HTTPRequest request;
  request.url = calendarURL;
  request.method = "DELETE";
  HTTPSession().send(request);
  request.method = "MKCALENDAR";
  ASSERT_EQ(HTTPSession().send(request).status, 201);
  const auto direct = CalDAVClient::forServer("", "", nullptr, base);
  direct.put(event("x1", "From elsewhere"), calendarURL + "x1.ics", std::nullopt, true);

  ServiceFixture f;
  const Account account = f.addAccount("x@localhost", "x", "");
  f.secrets[account.credentialKey()] = "unused";
  f.db->saveCalDAV(*account.id, "Xandikos", {base + "/", base + "/user/", base + "/user/calendars/", {}});
  EXPECT_TRUE(f.run(f.service->syncAll()));
  std::int64_t calendarRow = 0;
  for (const auto& calendar : f.db->calDAVCalendars()) {
    if (calendar.href == calendarURL) calendarRow = *calendar.id;
  }
  ASSERT_NE(calendarRow, 0);
  auto rows = f.db->calDAVEvents(std::vector{calendarRow});
  ASSERT_EQ(rows.size(), 1u);

  CalendarStore::NewEvent added("Added here", instantFromSeconds(1773133200), instantFromSeconds(1773136800), false,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                CalendarStore::Repeat::never);
  EXPECT_EQ(f.run(f.service->add(added, "caldav:" + std::to_string(calendarRow))).kind,
            CalDAVService::InvitationDelivery::Kind::none);
  rows = f.db->calDAVEvents(std::vector{calendarRow});
  ASSERT_EQ(rows.size(), 2u);

  // The event changed elsewhere after our sync: our edit is refused, the other change stays.
  const auto& theirs = rows[0].ics.find("From elsewhere") != std::string::npos ? rows[0] : rows[1];
  direct.put(event("x1", "Changed elsewhere"), theirs.href, theirs.etag, false);
  CalendarStore::NewEvent edit = added;
  edit.title = "Ours";
  try {
    f.run(f.service->update("caldav:" + std::to_string(*theirs.id), edit));
    ADD_FAILURE() << "stale entity tag overwrote the event";
  } catch (const CalDAVError& error) {
    EXPECT_EQ(error, CalDAVError::http(412));
  }
  // After a sync the edit goes through.
  f.run(f.service->syncAll());
  for (const auto& row : f.db->calDAVEvents(std::vector{calendarRow})) {
    if (row.ics.find("Changed elsewhere") == std::string::npos) continue;
    f.run(f.service->update("caldav:" + std::to_string(*row.id), edit));
    EXPECT_FALSE(f.run(f.service->deleteEvent("caldav:" + std::to_string(*row.id), CalendarStore::DeleteScope::all,
                                              false, {}, false)));
  }
  EXPECT_EQ(f.db->calDAVEvents(std::vector{calendarRow}).size(), 1u);
}

}  // namespace
}  // namespace quenvale
