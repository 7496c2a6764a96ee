/*
 * Drives CalDAVClient against scripted servers and checks both what it returns and which requests
 * it sent. Small helpers build the client and the multistatus bodies; a server test scripts its
 * answers, often by method or target, calls the client and then reads the recorded requests, by
 * index where their order matters. Where the password may go is checked as a plain rule, across
 * redirects between two servers, and with and without a challenge. The last test covers the URL
 * helpers and needs no server.
 */
#include "core/caldav_client/caldav_client.hpp"

#include <gtest/gtest.h>

#include "core/caldav_client/dav_url.hpp"
#include "core/caldav_client/tests/scripted_server.hpp"

namespace quenvale {
namespace {

using testing::ScriptedAnswer;
using testing::ScriptedRequest;
using testing::ScriptedServer;

// Matches the user and password that clientFor gives the client, so the two must change together.
const std::string basicAlice = "Basic YWxpY2U6c2VjcmV0";  // alice:secret

// The scope lists just the origin of this server, port included, so a second scripted server on
// another port lies outside it. With preemptive false the password waits for a challenge.
CalDAVClient clientFor(const ScriptedServer& server, bool preemptive = true) {
  CalDAVClient::CredentialScope scope{.origins = {*davurl::origin(server.url())}, .preemptive = preemptive};
  return CalDAVClient("alice", "secret", nullptr, scope);
}

// The root declares the prefixes d, c, cs and a. Expat rejects an undeclared prefix when it
// processes namespaces, so the snippets passed in must keep to these four. An empty argument makes
// a valid answer without responses.
std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
         "xmlns:cs=\"http://calendarserver.org/ns/\" xmlns:a=\"http://apple.com/ns/ical/\">" +
         responses + "</d:multistatus>";
}

// One response with a single propstat of status 200, so the reader keeps all its properties. Both
// arguments are inserted as they are and must already be escaped XML.
std::string response(const std::string& href, const std::string& props) {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
         "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Returns the CalDAVError that f throws, or nothing when f returns normally, so that one EXPECT_EQ
// covers both outcomes. An exception of another type passes through and fails the test.
template <class F>
std::optional<CalDAVError> caldavErrorOf(F&& f) {
  try {
    f();
  } catch (const CalDAVError& error) {
    return error;
  }
  return std::nullopt;
}

// Each case sends the same well-formed, empty multistatus, so only the status can make the
// difference. 401 and 403 both become unauthorized and 404 becomes notFound, while 412 and 500
// keep their number.
TEST(CalDAVClient, StatusRule) {
  const std::pair<int, std::optional<CalDAVError>> cases[] = {
      {207, std::nullopt},
      {401, CalDAVError::unauthorized()},
      {403, CalDAVError::unauthorized()},
      {404, CalDAVError::notFound()},
      {500, CalDAVError::http(500)},
      {412, CalDAVError::http(412)},
  };
  for (const auto& [status, expected] : cases) {
    ScriptedServer server([status](const ScriptedRequest&) { return ScriptedAnswer{status, {}, multistatus("")}; });
    EXPECT_EQ(caldavErrorOf([&] { clientFor(server).principal(server.url()); }), expected) << status;
  }
  EXPECT_EQ(CalDAVError::http(500).userDescription(), "The calendar server answered with an error (500).");
  EXPECT_EQ(CalDAVError::unauthorized().userDescription(), "The calendar server didn't accept the account's password.");
}

TEST(CalDAVClient, CalendarListRules) {
  const std::string body = multistatus(
      response("/home/", "<d:resourcetype><d:collection/></d:resourcetype><d:displayname>Home</d:displayname>") +
      response("/home/tasks/",
               "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
               "<c:supported-calendar-component-set><c:comp name=\"VTODO\"/></c:supported-calendar-component-set>") +
      response("/home/work/",
               "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>   </d:displayname>"
               "<a:calendar-color>#ff8800cc</a:calendar-color><cs:getctag>ctag-1 </cs:getctag>"
               "<d:current-user-privilege-set><d:privilege><d:read/></d:privilege></d:current-user-privilege-set>") +
      response("http://other.test/shared/",
               "<d:resourcetype><c:calendar/></d:resourcetype><d:displayname> Shared </d:displayname>"
               "<a:calendar-color>#abc</a:calendar-color>"
               "<d:current-user-privilege-set><d:privilege><d:bind/></d:privilege></d:current-user-privilege-set>"
               "<c:supported-calendar-component-set><c:comp name=\"vevent\"/></c:supported-calendar-component-set>") +
      response("/home/plain/",
               "<d:resourcetype><c:calendar/></d:resourcetype><a:calendar-color>ff8800</a:calendar-color>"
               "<cs:getctag/>"));
  // The handler holds body by reference, so body is declared before the server and outlives it.
  ScriptedServer server([&](const ScriptedRequest&) { return ScriptedAnswer{207, {}, body}; });
  const auto calendars = clientFor(server).calendars(server.url("/home/"));
  // Five responses give three calendars: /home/ lacks the calendar resource type, and /home/tasks/
  // supports only VTODO.
  ASSERT_EQ(calendars.size(), 3u);
  // The blank display name falls back to the last path segment, "work". The color loses its last
  // two digits and is put in upper case, the ctag keeps its trailing space, and a privilege set
  // with nothing but read makes the final flag false.
  EXPECT_EQ(calendars[0], (CalDAVCalendar{server.url("/home/work/"), "work", "#FF8800", "ctag-1 ", false}));
  // An absolute href to another host is kept. The name is trimmed, the three-digit color is
  // dropped, and bind alone makes the final flag true. The component written "vevent" counts
  // because the reader puts comp names in upper case.
  EXPECT_EQ(calendars[1], (CalDAVCalendar{"http://other.test/shared/", "Shared", std::nullopt, std::nullopt, true}));
  // A color without "#" is dropped. An empty getctag gives an empty string, whereas a missing one,
  // as in the entry before, gives nullopt. Without a privilege set the final flag is true.
  EXPECT_EQ(calendars[2], (CalDAVCalendar{server.url("/home/plain/"), "plain", std::nullopt, "", true}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PROPFIND");
  EXPECT_EQ(requests[0].header("Depth"), "1");
  EXPECT_EQ(requests[0].header("Authorization"), basicAlice);
  // Compares literal text, so reordering these two properties or renaming their prefixes in the
  // request body fails here.
  EXPECT_NE(requests[0].body.find("<cs:getctag/><a:calendar-color/>"), std::string::npos);
}

TEST(CalDAVClient, CredentialsStayWithTheirOrigin) {
  // A second server stands for another host: a redirect or an href to it must carry no password.
  ScriptedServer other([](const ScriptedRequest&) {
    return ScriptedAnswer{
        207, {}, multistatus(response("/p/", "<c:calendar-home-set><d:href>/h/</d:href></c:calendar-home-set>"))};
  });
  // Both kinds of redirect are scripted: the well-known path leads to /dav/ on this server through
  // a relative Location, and /away leads to the other server.
  ScriptedServer server([&](const ScriptedRequest& request) {
    if (request.target == "/.well-known/caldav") return ScriptedAnswer{301, {{"Location", "/dav/"}}, ""};
    if (request.target == "/dav/") {
      return ScriptedAnswer{
          207,
          {},
          multistatus(response("/dav/",
                               "<d:current-user-principal><d:href>principals/a/</d:href></d:current-user-principal>"))};
    }
    if (request.target == "/away") return ScriptedAnswer{307, {{"Location", other.url("/p/")}}, ""};
    return ScriptedAnswer{404, {}, ""};
  });
  const CalDAVClient client = clientFor(server);
  // The relative href is resolved against the URL after the redirect.
  EXPECT_EQ(client.principal(server.url("/.well-known/caldav")), server.url("/dav/principals/a/"));
  // The relative /h/ belongs to the server that gave the final answer, not to the one first asked.
  EXPECT_EQ(client.calendarHome(server.url("/away")), other.url("/h/"));
  // Asked directly this time, without a redirect; the origin still lies outside the scope.
  EXPECT_EQ(client.calendarHome(other.url("/p/")), other.url("/h/"));

  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), basicAlice);
  const auto elsewhere = other.requests();
  // One request came from the redirect and one from the direct call. The exact count also shows
  // that neither was repeated.
  ASSERT_EQ(elsewhere.size(), 2u);
  for (const auto& request : elsewhere) {
    EXPECT_FALSE(request.has("Authorization"));
    EXPECT_EQ(request.method, "PROPFIND");  // the redirect kept the method
  }
}

TEST(CalDAVClient, WhereCredentialsGo) {
  using Use = CalDAVClient::CredentialUse;
  // The members are the origins, the preemptive flag and a domain. Origins are written the way
  // davurl::origin writes them, with the default port spelled out.
  const CalDAVClient::CredentialScope linked{{"https://dav.corp.test:443"}, true, "corp.test"};
  const CalDAVClient::CredentialScope probe{{"https://corp.test:443"}, false, "corp.test"};
  const std::tuple<const CalDAVClient::CredentialScope*, const char*, Use> cases[] = {
      {&linked, "https://dav.corp.test/cal/", Use::always},
      {&linked, "https://DAV.corp.test:443/x", Use::always},
      {&linked, "http://dav.corp.test/cal/", Use::never},              // another scheme
      {&linked, "https://dav.corp.test:8443/cal/", Use::onChallenge},  // another port, in the domain
      {&linked, "https://caldav.corp.test/", Use::onChallenge},
      {&linked, "http://caldav.corp.test/", Use::never},  // in the domain, but not over TLS
      {&linked, "https://notcorp.test/", Use::never},     // a substring is no subdomain
      {&linked, "https://corp.test.evil.example/", Use::never},
      {&probe, "https://corp.test/.well-known/caldav", Use::onChallenge},
      {&probe, "https://other.example/", Use::never},
      {&probe, "not a url", Use::never},
  };
  for (const auto& [scope, url, use] : cases) EXPECT_EQ(CalDAVClient::credentialUse(*scope, url), use) << url;
}

// A 401 from a server that never got the password says nothing about the password. It therefore
// arrives as http(401) and not as unauthorized, whose text would tell the user that the password
// was not accepted. StatusRule has the opposite case, where the same status follows a request with
// credentials.
TEST(CalDAVClient, ARefusalWithoutCredentialsIsNoPasswordError) {
  ScriptedServer other([](const ScriptedRequest&) {
    return ScriptedAnswer{401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""};
  });
  ScriptedServer server([&](const ScriptedRequest&) {
    return ScriptedAnswer{302, {{"Location", other.url("/p/")}}, ""};
  });
  EXPECT_EQ(caldavErrorOf([&] { clientFor(server).principal(server.url()); }), CalDAVError::http(401));
  // A single request shows that the Basic challenge from the other origin did not bring out the
  // password.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has("Authorization"));
}

TEST(CalDAVClient, ProbesSendCredentialsOnlyWhenChallenged) {
  // The two rounds differ only in the WWW-Authenticate header of the 401. With it, a bare request
  // is followed by one with credentials; without it, the first refusal is final.
  for (const bool challenge : {true, false}) {
    ScriptedServer server([challenge](const ScriptedRequest& request) {
      if (!request.has("Authorization")) {
        ScriptedAnswer refused{401, {}, ""};
        if (challenge) refused.headers.emplace_back("WWW-Authenticate", "Basic realm=\"cal\"");
        return refused;
      }
      return ScriptedAnswer{
          207,
          {},
          multistatus(response("/", "<d:current-user-principal><d:href>/p/</d:href></d:current-user-principal>"))};
    });
    const CalDAVClient probe = clientFor(server, /*preemptive=*/false);
    if (challenge) {
      EXPECT_EQ(probe.principal(server.url()), server.url("/p/"));
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_FALSE(requests[0].has("Authorization"));
      EXPECT_EQ(requests[1].header("Authorization"), basicAlice);
    } else {
      // Without a Basic challenge the password is never sent, so the refusal is no password error.
      EXPECT_EQ(caldavErrorOf([&] { probe.principal(server.url()); }), CalDAVError::http(401));
      ASSERT_EQ(server.requests().size(), 1u);
    }
  }
}

TEST(CalDAVClient, WritesCarryTheirPreconditions) {
  // The first match wins, so the named targets must stand before the general answer for their
  // method.
  ScriptedServer server([](const ScriptedRequest& request) {
    if (request.method == "PUT" && request.target == "/c/new.ics") return ScriptedAnswer{201, {{"ETag", "\"e1\""}}, ""};
    if (request.method == "PUT" && request.target == "/c/taken.ics") return ScriptedAnswer{412, {}, ""};
    if (request.method == "PUT") return ScriptedAnswer{204, {}, ""};
    if (request.method == "MOVE") return ScriptedAnswer{201, {{"ETag", "\"e2\""}}, ""};
    if (request.method == "DELETE" && request.target == "/c/gone.ics") return ScriptedAnswer{404, {}, ""};
    if (request.method == "DELETE") return ScriptedAnswer{412, {}, ""};
    return ScriptedAnswer{500, {}, ""};
  });
  const CalDAVClient client = clientFor(server);
  // With true as the last argument the put may only create: it sends If-None-Match "*", which a
  // server refuses with 412 when the resource exists, as for taken.ics below.
  EXPECT_EQ(client.put("ICS", server.url("/c/new.ics"), std::nullopt, true), "\"e1\"");
  EXPECT_EQ(caldavErrorOf([&] { client.put("ICS", server.url("/c/taken.ics"), std::nullopt, true); }),
            CalDAVError::http(412));
  EXPECT_EQ(client.put("ICS", server.url("/c/old.ics"), "\"e0\"", false), std::nullopt);  // no ETag in the answer
  EXPECT_EQ(client.move(server.url("/c/old.ics"), server.url("/d/old.ics"), "\"e0\""), "\"e2\"");
  // A 404 on delete counts as success, since the resource is already gone.
  EXPECT_NO_THROW(client.remove(server.url("/c/gone.ics"), "\"e0\""));
  // A 412 stays an error: the resource no longer has the ETag the caller knew, and the caller has
  // to learn that it was not deleted.
  EXPECT_EQ(caldavErrorOf([&] { client.remove(server.url("/c/stale.ics"), "\"old\""); }), CalDAVError::http(412));

  // Indexes follow the calls above: 0 and 1 are the creating puts, 2 the update, 3 the move, 4 and
  // 5 the deletes. A new call in between shifts them.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].header("If-None-Match"), "*");
  EXPECT_FALSE(requests[0].has("If-Match"));
  EXPECT_EQ(requests[0].header("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(requests[0].body, "ICS");
  EXPECT_EQ(requests[2].header("If-Match"), "\"e0\"");
  EXPECT_FALSE(requests[2].has("If-None-Match"));
  EXPECT_EQ(requests[3].header("Destination"), server.url("/d/old.ics"));
  // "F" tells the server to fail rather than replace a resource already at the destination.
  EXPECT_EQ(requests[3].header("Overwrite"), "F");
  EXPECT_EQ(requests[3].header("If-Match"), "\"e0\"");
  EXPECT_EQ(requests[5].header("If-Match"), "\"old\"");
}

TEST(CalDAVClient, EventQueryAndObjects) {
  const std::string body = multistatus(
      response("/c/a.ics",
               "<d:getetag>\"a1\"</d:getetag><c:calendar-data>BEGIN:VCALENDAR&#13;\nEND:VCALENDAR</c:calendar-data>") +
      response("/c/empty.ics", "<d:getetag>\"x\"</d:getetag><c:calendar-data></c:calendar-data>") +
      response("/c/b.ics", "<c:calendar-data>B</c:calendar-data>"));
  ScriptedServer server([&](const ScriptedRequest&) { return ScriptedAnswer{207, {}, body}; });
  const Date from = Date{} + std::chrono::seconds(1740787200);  // 2025-03-01 00:00:00 UTC
  // March has 31 days, so the end of the range is midnight UTC on 1 April, as the time-range below
  // expects.
  const auto objects = clientFor(server).objects(server.url("/c/"), from, from + std::chrono::hours(24 * 31));
  // Three responses give two objects, because the one with empty calendar-data is left out.
  ASSERT_EQ(objects.size(), 2u);
  // The carriage return is sent as a character reference because an XML parser turns a literal CR
  // LF into a bare LF; only this way does "\r\n" reach the object.
  EXPECT_EQ(objects[0], (CalDAVObject{server.url("/c/a.ics"), "\"a1\"", "BEGIN:VCALENDAR\r\nEND:VCALENDAR"}));
  // Without a getetag the object is still returned, with no ETag.
  EXPECT_EQ(objects[1], (CalDAVObject{server.url("/c/b.ics"), std::nullopt, "B"}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "REPORT");
  EXPECT_NE(request.body.find("<c:time-range start=\"20250301T000000Z\" end=\"20250401T000000Z\"/>"),
            std::string::npos);
}

TEST(CalDAVClient, SchedulingCheck) {
  // A refusal means false, not an exception. The token is matched without regard to case and may
  // stand in a second DAV header; calendar-access alone is not enough.
  const std::pair<ScriptedAnswer, bool> cases[] = {
      {{401, {}, ""}, false},
      {{200, {{"DAV", "1, 2, access-control, Calendar-Auto-Schedule"}}, ""}, true},
      {{200, {{"DAV", "1, 2"}, {"DAV", "calendar-auto-schedule"}}, ""}, true},
      {{200, {{"DAV", "1, 2, calendar-access"}}, ""}, false},
  };
  for (const auto& [answer, expected] : cases) {
    // The handler refers to the entry in cases, which outlives the server of each round.
    ScriptedServer server([&answer = answer](const ScriptedRequest&) { return answer; });
    EXPECT_EQ(clientFor(server).schedulesInvitations(server.url("/c/")), expected);
    EXPECT_EQ(server.requests().at(0).method, "OPTIONS");
  }
  ScriptedServer sogo([](const ScriptedRequest&) {
    return ScriptedAnswer{200, {{"DAV", "calendar-auto-schedule"}}, ""};
  });
  // The header is one that gives true above, yet this path gives false, and the empty request list
  // shows that the answer is decided before anything is sent.
  EXPECT_FALSE(clientFor(sogo).schedulesInvitations(sogo.url("/SOGo/dav/alice/")));
  EXPECT_TRUE(sogo.requests().empty());
  // Nothing is expected to listen on port 1, so this covers a failed connection, which also has to
  // come out as false.
  EXPECT_FALSE(CalDAVClient("a", "b", nullptr, {}).schedulesInvitations("http://127.0.0.1:1/"));
}

TEST(CalDAVURL, ResolvingAndBuilding) {
  // The base's trailing slash matters: without it, "c/" would replace "b" instead of going below
  // it.
  EXPECT_EQ(davurl::resolve("http://h.test/a/b/", "c/"), "http://h.test/a/b/c/");
  EXPECT_EQ(davurl::resolve("http://h.test/a/b/", "/x"), "http://h.test/x");
  EXPECT_EQ(davurl::resolve("http://h.test/a/", "https://o.test:8443/y"), "https://o.test:8443/y");
  // An absolute URI, but not http or https, so it gives nothing.
  EXPECT_EQ(davurl::resolve("http://h.test/a/", "mailto:a@b.test"), std::nullopt);
  // Scheme and host are put in lower case and the default port is filled in, so different
  // spellings of one origin compare equal.
  EXPECT_EQ(davurl::origin("HTTPS://Host.Test/x"), "https://host.test:443");
  EXPECT_EQ(davurl::origin("http://host.test:8080"), "http://host.test:8080");
  EXPECT_EQ(davurl::origin("ftp://host.test/"), std::nullopt);
  // The missing slash is added and the space encoded; the next case shows that an existing slash
  // is not doubled.
  EXPECT_EQ(davurl::appendingPathComponent("http://h.test/cal", "a b.ics"), "http://h.test/cal/a%20b.ics");
  EXPECT_EQ(davurl::appendingPathComponent("http://h.test/cal/", "x.ics"), "http://h.test/cal/x.ics");
  // The trailing slash leaves an empty last segment, which is skipped in favor of "work".
  EXPECT_EQ(davurl::lastPathComponent("http://h.test/home/work/"), "work");
  EXPECT_EQ(davurl::lastPathComponent("http://h.test/a%40b/"), "a@b");
  EXPECT_EQ(davurl::lastPathComponent("http://h.test/"), "");
}

}  // namespace
}  // namespace quenvale
