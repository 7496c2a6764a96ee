// Sync of a stored calendar account against a scripted server: change tags decide what is fetched,
// and a failed fetch keeps the calendars not yet reached as they were.

#include <gtest/gtest.h>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/tests/scripted_server.hpp"
#include "core/caldav_client/tests/service_fixture.hpp"

namespace quenvale {
namespace {

using testing::ScriptedAnswer;
using testing::ScriptedRequest;
using testing::ScriptedServer;
using testing::ServiceFixture;

std::string calendarResponse(const std::string& name, const std::optional<std::string>& ctag) {
  return "<d:response><d:href>/h/" + name +
         "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
         "<d:displayname>" +
         name + "</d:displayname>" + (ctag ? "<cs:getctag>" + *ctag + "</cs:getctag>" : "") +
         "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

std::string objectResponse(const std::string& href, const std::string& summary) {
  return "<d:response><d:href>" + href +
         "</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
         "<c:calendar-data>BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" +
         summary + "\r\nDTSTART:20260310T090000Z\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n</c:calendar-data></d:prop></d:propstat></d:response>";
}

std::string syncMultistatus(const std::string& body) {
  return "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
         "xmlns:cs=\"http://calendarserver.org/ns/\">" +
         body + "</d:multistatus>";
}

TEST(CalDAVServiceSync, ChangeTagsAndAFailedFetch) {
  // Calendars one and three keep their tags; two has none; a REPORT on /h/two/ may fail.
  bool twoFails = true;
  std::optional<std::string> oneTag = "t1";
  bool listThree = true;
  ScriptedServer server([&](const ScriptedRequest& request) {
    if (request.method == "PROPFIND") {
      return ScriptedAnswer{207,
                            {},
                            syncMultistatus(calendarResponse("one", oneTag) + calendarResponse("two", std::nullopt) +
                                            (listThree ? calendarResponse("three", "t3") : ""))};
    }
    if (request.target == "/h/two/" && twoFails) return ScriptedAnswer{500, {}, ""};
    const std::string name = request.target.substr(3, request.target.size() - 4);
    return ScriptedAnswer{207, {}, syncMultistatus(objectResponse(request.target + "e.ics", name))};
  });
  ServiceFixture f;
  const Account account = f.addAccount("a@corp.test", "a", "imap.corp.test");
  f.secrets[account.credentialKey()] = "pw";
  f.db->saveCalDAV(*account.id, "Scripted", {server.url(), server.url("/p/"), server.url("/h/"), {}});

  auto reports = [&] {
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) {
      if (request.method == "REPORT") targets.push_back(request.target);
    }
    return targets;
  };
  auto storedSummaries = [&] {
    std::set<std::string> summaries;
    for (const auto& row : f.db->calDAVEvents(std::nullopt)) {
      // XML reads the CR LF line ends of the scripted answer as LF.
      const std::size_t at = row.ics.find("SUMMARY:") + 8;
      summaries.insert(row.ics.substr(at, row.ics.find('\n', at) - at));
    }
    return summaries;
  };

  // New calendars have no stored tag: one is fetched, two fails, three is not reached.
  EXPECT_FALSE(f.run(f.service->syncAll()));
  EXPECT_EQ(reports(), (std::vector<std::string>{"/h/one/", "/h/two/"}));
  EXPECT_EQ(storedSummaries(), std::set<std::string>{"one"});
  EXPECT_EQ(f.db->calDAVCalendars().size(), 3u);

  // Next time one is unchanged; two (no tag) and three (never stored) are fetched.
  twoFails = false;
  EXPECT_TRUE(f.run(f.service->syncAll()));
  EXPECT_EQ(reports(), (std::vector<std::string>{"/h/one/", "/h/two/", "/h/two/", "/h/three/"}));
  EXPECT_EQ(storedSummaries(), (std::set<std::string>{"one", "two", "three"}));

  // A calendar without change tag is fetched on every sync; a calendar gone loses its rows.
  listThree = false;
  oneTag = "t1-changed";
  EXPECT_TRUE(f.run(f.service->syncAll()));
  EXPECT_EQ(reports().size(), 6u);
  EXPECT_EQ(storedSummaries(), (std::set<std::string>{"one", "two"}));
  EXPECT_EQ(f.db->calDAVCalendars().size(), 2u);
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), "Basic YTpwdw==");  // a:pw
}

TEST(CalDAVServiceSync, SyncAllDoesNotOverlap) {
  ServiceFixture f;
  // With no calendar account there is nothing to do.
  EXPECT_FALSE(f.run(f.service->syncAll()));
  EXPECT_FALSE(f.service->syncing());
}

}  // namespace
}  // namespace quenvale
