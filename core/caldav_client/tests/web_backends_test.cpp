// The calendar service's Google and Microsoft branches against loopback servers speaking the
// Calendar API v3 and Graph v1.0 wire formats: linking, sync, writes, answers, deleting a series
// through its marker, and the Graph tokens the service obtains and keeps in memory.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "core/caldav_client/tests/service_fixture.hpp"
#include "core/calendar_web/tests/fake_api.hpp"
#include "core/store/migrations.hpp"

namespace quenvale {
namespace {

using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using nlohmann::json;
using testing::FakeAPI;
using testing::ServiceFixture;

const std::string googleBase = std::string(FakeAPI::origin) + "/calendar/v3/";
const std::string graphBase = std::string(FakeAPI::origin) + "/v1.0/";

// Without a '?', find gives npos and substr returns the whole target: "/a?b=1" and "/a" both give
// "/a".
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// A Google account's one calendar "primary": a series "s" with two occurrences and a meeting.
struct FakeGoogle {
  // handle() holds this for the whole call, so each request reads and changes events as one step.
  std::mutex mutex;
  std::map<std::string, json> events;
  int created = 0;

  // Both occurrences name "s" as their series, but no event "s" is stored. The series exists only
  // through recurringEventId, so a GET of "s" would be a 404 while a DELETE of it works.
  FakeGoogle() {
    auto occurrence = [](const std::string& id, const std::string& day) {
      return json{{"id", id},
                  {"etag", "\"e-" + id + "\""},
                  {"recurringEventId", "s"},
                  {"summary", "Standup"},
                  {"start", {{"dateTime", day + "T09:00:00Z"}}},
                  {"end", {{"dateTime", day + "T09:15:00Z"}}}};
    };
    events["s_1"] = occurrence("s_1", "2026-12-21");
    events["s_2"] = occurrence("s_2", "2026-12-22");
    events["m"] = {{"id", "m"},
                   {"etag", "\"e-m\""},
                   {"summary", "Review"},
                   {"location", "Room 1"},
                   {"start", {{"dateTime", "2026-12-23T10:00:00Z"}}},
                   {"end", {{"dateTime", "2026-12-23T11:00:00Z"}}},
                   {"organizer", {{"email", "boss@example.test"}}},
                   {"attendees", {{{"email", "boss@example.test"}}, {{"email", "g@gmail.test"}, {"self", true}}}}};
  }

  HTTPReply handle(const HTTPExchange& request) {
    std::lock_guard lock(mutex);
    const std::string path = pathOf(request.target);
    const std::string eventsPath = "/calendar/v3/calendars/primary/events";
    if (path == "/calendar/v3/users/me/calendarList") {
      // testing::json is the helper that builds a reply; plain json is the nlohmann type.
      return testing::json(200, R"({"items":[{"id":"primary","summary":"G","accessRole":"owner"}]})");
    }
    if (path == eventsPath && request.method == "GET") {
      // Has to be tested before the full listing, which has the same path and method. The marker
      // joins the event count and the number created: "3-0" at first, "4-1" after one POST, "3-1"
      // after a deletion. A PATCH leaves it unchanged.
      if (request.target.find("fields=updated") != std::string::npos) {
        return testing::json(200,
                             json({{"updated", std::to_string(events.size()) + "-" + std::to_string(created)}}).dump());
      }
      json items = json::array();
      for (const auto& [id, event] : events) items.push_back(event);
      return testing::json(200, json({{"items", items}}).dump());
    }
    if (path == eventsPath && request.method == "POST") {
      json event = json::parse(request.body);
      // The server chooses the id: the first POST becomes "new1", whatever id the body carried.
      // The reply includes it, which is how the client learns the name.
      event["id"] = "new" + std::to_string(++created);
      events[event["id"]] = event;
      return testing::json(200, event.dump());
    }
    // Whatever gets this far is taken to be eventsPath, a slash and an id, so ".../events/s_1"
    // gives "s_1".
    const std::string id = path.substr(eventsPath.size() + 1);
    if (request.method == "DELETE") {
      const std::size_t before = events.size();
      // Deleting "s" removes s_1 and s_2 through their recurringEventId, while deleting "s_2"
      // removes that one alone. An event without the field reads as "" and matches only by its own
      // id.
      std::erase_if(events, [&](const auto& entry) {
        return entry.first == id || entry.second.value("recurringEventId", "") == id;
      });
      // An unchanged size means nothing matched, so deleting the same id twice gives 204 and then
      // 404.
      return testing::json(before == events.size() ? 404 : 204, "");
    }
    auto found = events.find(id);
    if (found == events.end()) return testing::json(404, "");
    if (request.method == "PATCH") {
      const json changes = json::parse(request.body);
      // Only the top-level fields that were sent are replaced, and an array such as attendees is
      // replaced whole. A field left out keeps its old value, so clearing one means sending it
      // empty.
      for (const auto& [key, value] : changes.items()) found->second[key] = value;
    }
    return testing::json(200, found->second.dump());
  }
};

// Joins the fake Google, test-supplied Graph and token handlers and a service wired to them.
// Member order matters: f needs api.session at construction, and api comes after the handlers it
// calls, so it is destroyed before them.
struct WebFixture {
  FakeGoogle google;
  std::vector<HTTPExchange> graphRequests;
  std::function<HTTPReply(const HTTPExchange&)> graph;
  std::function<HTTPReply(const HTTPExchange&)> token;
  // The handlers are looked up for every request, so a test can replace token or graph halfway
  // through. Both start empty, and calling an empty std::function throws, so a test that reaches
  // Graph must set them first.
  FakeAPI api{[this](const HTTPExchange& request) -> HTTPReply {
    if (request.target.starts_with("/calendar/v3/")) return google.handle(request);
    if (request.target == "/token") return token(request);
    return graph(request);
  }};
  // 57 years of 365 days, 499320 hours, after Date{}. It moves only when a test adds to it, which
  // makes token expiry exact to the second.
  Date clock = Date{} + std::chrono::hours(24 * 365 * 57);
  std::vector<std::string> forgotten;
  std::optional<OAuthTokens> googleTokens;
  ServiceFixture f{options(), api.session};

  CalDAVService::Options options() {
    CalDAVService::Options options = ServiceFixture::makeOptions();
    options.web.googleBase = googleBase;
    options.web.graphBase = graphBase;
    // This callback and the clock below read the fixture's members when called, so changes made
    // after construction reach the service.
    options.web.tokens = [this](const Account&) { return googleTokens; };
    options.web.forgetTokens = [this](const std::string& key) { forgotten.push_back(key); };
    OAuthProvider microsoft;
    microsoft.name = "Microsoft";
    microsoft.clientId = "client-1";
    microsoft.tokenURL = std::string(FakeAPI::origin) + "/token";
    options.web.microsoftProvider = microsoft;
    options.web.now = [this] { return clock; };
    return options;
  }

  // Returns a copy of the first stored event whose href has this ending, as it is at the time of
  // the call. Include the slash: "/events/m" cannot match an id that merely ends in "m".
  std::optional<CalDAVEventRecord> row(const std::string& hrefEnd) {
    for (auto& row : f.db->calDAVEvents(std::nullopt)) {
      if (row.href.ends_with(hrefEnd)) return row;
    }
    return std::nullopt;
  }
  // A row with id 3 gives "caldav:3". The event must be stored, because the optional is
  // dereferenced unchecked.
  std::string eventId(const std::string& hrefEnd) { return "caldav:" + std::to_string(*row(hrefEnd)->id); }
};

// The steps build on one another: later ones rely on the rows, ids and entity tags that earlier
// ones left in the store and in the fake.
TEST(CalDAVServiceGoogle, LinksSyncsWritesAnswersAndDeletesSeries) {
  WebFixture w;
  const Account account =
      w.f.addAccount("g@gmail.test", "g@gmail.test", "imap.gmail.test", AuthType::oauth2, MailProvider::gmail);
  using Kind = CalDAVService::LinkResult::Kind;
  // Tokens without the calendar scope reach nothing.
  w.googleTokens = OAuthTokens{"ya29", "r", Date{}, std::nullopt, std::vector<std::string>{"https://mail.google.com/"}};
  EXPECT_EQ(w.f.run(w.f.service->link(account, nullptr)).kind, Kind::needsAccess);
  // The refusal is decided from the scope list alone, before any request is sent.
  EXPECT_TRUE(w.api.server.requests().empty());

  w.googleTokens->scopes->push_back(GoogleCalendarClient::scope);
  const auto linked = w.f.run(w.f.service->link(account, nullptr));
  ASSERT_EQ(linked.kind, Kind::added);
  EXPECT_EQ(w.f.db->calDAVAccounts()[0].server, migrations::googleCalendarServer);
  // link() has already synced: the two occurrences and the meeting are stored without a separate
  // sync call.
  ASSERT_EQ(w.f.db->calDAVEvents(std::nullopt).size(), 3u);
  const std::string calendarId = "caldav:" + std::to_string(*w.f.db->calDAVCalendars()[0].id);

  // Answering stores the event as Google returns it; Google tells the organizer.
  EXPECT_TRUE(w.f.run(w.f.service->respond(w.eventId("/events/m"), Invitation::Response::accepted, {"g@gmail.test"})));
  EXPECT_NE(w.row("/events/m")->ics.find("PARTSTAT=ACCEPTED:mailto:g@gmail.test"), std::string::npos);

  // A change that clears the location clears it at Google.
  CalendarStore::NewEvent edit;
  // location stays unset on purpose; the checks below depend on it.
  edit.title = "Review";
  edit.start = instantFromSeconds(1797933600);
  edit.end = edit.start + std::chrono::hours(1);
  edit.attendees = {EmailAddress("boss@example.test"), EmailAddress("g@gmail.test")};
  const auto delivery = w.f.run(w.f.service->update(w.eventId("/events/m"), edit));
  EXPECT_EQ(delivery.kind, CalDAVService::InvitationDelivery::Kind::server);
  // The key has to be present with an empty value. Were it missing, the lookup would give null,
  // which does not equal "", and the fake would keep "Room 1".
  EXPECT_EQ(json::parse(w.api.server.requests().back().body)["location"], "");
  EXPECT_EQ(w.row("/events/m")->ics.find("LOCATION"), std::string::npos);

  CalendarStore::NewEvent added;
  added.title = "Lunch";
  added.start = instantFromSeconds(1797933600);
  added.end = added.start + std::chrono::hours(1);
  // No attendees, so there is nobody to notify and the kind is none, where the update above gave
  // server.
  EXPECT_EQ(w.f.run(w.f.service->add(added, calendarId)).kind, CalDAVService::InvitationDelivery::Kind::none);
  // The row carries the id from the fake's reply, so the event was stored as returned.
  EXPECT_TRUE(w.row("/events/new1"));

  // One occurrence goes alone, with its entity tag as precondition.
  EXPECT_FALSE(w.f.run(
      w.f.service->deleteEvent(w.eventId("/events/s_1"), CalendarStore::DeleteScope::thisEvent, true, {}, false)));
  auto last = w.api.server.requests().back();
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_EQ(pathOf(last.target), "/calendar/v3/calendars/primary/events/s_1");
  // The quotes are part of the entity tag and must be sent back unchanged.
  EXPECT_EQ(last.headers.at("if-match"), "\"e-s_1\"");
  EXPECT_FALSE(w.row("/events/s_1"));
  // Its sibling in the series must survive; the next step starts from it.
  ASSERT_TRUE(w.row("/events/s_2"));

  // The whole series goes through its master, once, and every stored occurrence of it with it.
  const std::size_t before = w.api.server.requests().size();
  EXPECT_FALSE(
      w.f.run(w.f.service->deleteEvent(w.eventId("/events/s_2"), CalendarStore::DeleteScope::all, true, {}, false)));
  const auto requests = w.api.server.requests();
  // Exactly one more request: no lookup of the master first and no DELETE per occurrence.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(pathOf(requests.back().target), "/calendar/v3/calendars/primary/events/s");
  // The tag at hand belongs to s_2, not to the series "s", so no precondition is sent.
  EXPECT_EQ(requests.back().headers.count("if-match"), 0u);
  EXPECT_FALSE(w.row("/events/s_2"));
  // The meeting names no series and must outlive the deletion.
  EXPECT_TRUE(w.row("/events/m"));
  for (const auto& request : requests) EXPECT_EQ(request.headers.at("authorization"), "Bearer ya29");
}

TEST(CalDAVServiceMicrosoft, GraphTokensAreObtainedReusedAndDropped) {
  WebFixture w;
  const Account account = w.f.addAccount("o@outlook.test", "o@outlook.test", "outlook.office365.com", AuthType::oauth2,
                                         MailProvider::outlook);
  // Only the refresh token in this secret leads to Graph: "refresh-1" turns up in the token
  // request below, while "mail-token" is never expected at Graph.
  w.f.secrets[account.credentialKey()] =
      OAuthTokens{"mail-token", "refresh-1", w.clock, std::nullopt, std::nullopt}.jsonText();
  std::vector<std::string> forms;
  std::set<std::string> revoked;
  // Numbers the tokens, so a name such as "graph-3" also shows how many token requests were
  // answered so far.
  int issued = 0;
  w.token = [&](const HTTPExchange& request) {
    forms.push_back(request.body);
    return testing::json(200,
                         json({{"access_token", "graph-" + std::to_string(++issued)}, {"expires_in", 3600}}).dump());
  };
  w.graph = [&](const HTTPExchange& request) -> HTTPReply {
    w.graphRequests.push_back(request);
    // Tested before the paths, so a revoked token is refused everywhere. The set holds whole
    // header values, "Bearer " included.
    if (revoked.contains(request.headers.at("authorization"))) return testing::json(401, "");
    if (pathOf(request.target) == "/v1.0/me/calendars") {
      return testing::json(200, R"({"value":[{"id":"c1","name":"Cal","canEdit":true}]})");
    }
    if (request.target.ends_with("/accept")) return testing::json(202, "");
    return testing::json(200, R"({"value":[{"id":"inv","start":{"dateTime":"2026-12-23T10:00:00","timeZone":"UTC"},
      "end":{"dateTime":"2026-12-23T11:00:00","timeZone":"UTC"},"organizer":{"emailAddress":{"address":"boss@x.test"}},
      "attendees":[{"emailAddress":{"address":"O@outlook.test"}}]}]})");
  };

  ASSERT_TRUE(w.f.run(w.f.service->microsoftClient(account)));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0],
            "grant_type=refresh_token&refresh_token=refresh-1&client_id=client-1&scope=https%3A%2F%2Fgraph.microsoft."
            "com%2FCalendars.ReadWrite%20offline_access");
  EXPECT_EQ(w.f.service->graphTokens().at(account.credentialKey()).accessToken, "graph-1");
  // Reused while two minutes or more remain; the keychain never gets them.
  w.clock += std::chrono::seconds(3600 - 120);
  // The token lasts 3600 seconds and 3480 have passed, so exactly 120 remain, which is still
  // enough to reuse it.
  ASSERT_TRUE(w.f.run(w.f.service->microsoftClient(account)));
  EXPECT_EQ(forms.size(), 1u);
  // Now 119 seconds remain, one below the limit, and the next call fetches graph-2.
  w.clock += std::chrono::seconds(1);
  ASSERT_TRUE(w.f.run(w.f.service->microsoftClient(account)));
  EXPECT_EQ(forms.size(), 2u);
  // The refreshed tokens live in the service's memory; the stored secret must not have been
  // rewritten with them.
  EXPECT_EQ(w.f.secrets[account.credentialKey()].find("graph-"), std::string::npos);

  // The user granted access again: the resolver's cache and the Graph token are dropped.
  w.f.run(w.f.service->tokensChanged(account));
  // One call of tokensChanged clears both places: the resolver is told the credential key once,
  // and the service empties its own map.
  EXPECT_EQ(w.forgotten, std::vector<std::string>{account.credentialKey()});
  EXPECT_TRUE(w.f.service->graphTokens().empty());

  ASSERT_EQ(w.f.run(w.f.service->link(account, nullptr)).kind, CalDAVService::LinkResult::Kind::added);
  ASSERT_TRUE(w.row("/me/events/inv"));
  // graph-2 was dropped although it had not expired, so linking had to fetch a third token.
  EXPECT_EQ(w.f.service->graphTokens().at(account.credentialKey()).accessToken, "graph-3");

  // A token Graph refuses before its expiry (revoked) is dropped, so the next use gets another.
  revoked.insert("Bearer graph-3");
  const CalDAVAccountRecord record = w.f.db->calDAVAccounts()[0];
  // The clock has not moved since graph-3 was issued, so the refusal alone explains why it is
  // dropped. This sync still fails; it does not try again with a new token.
  EXPECT_FALSE(w.f.run(w.f.service->sync(record)));
  EXPECT_TRUE(w.f.service->graphTokens().empty());
  // With the map empty, the second sync asks for a token and gets graph-4, which is not revoked.
  w.f.run(w.f.service->sync(record));
  EXPECT_EQ(w.f.service->graphTokens().at(account.credentialKey()).accessToken, "graph-4");

  // Graph answers without the event: the stored copy records the answer.
  EXPECT_TRUE(
      w.f.run(w.f.service->respond(w.eventId("/me/events/inv"), Invitation::Response::accepted, {"o@outlook.test"})));
  // The answer has to be the last request: its 202 has no body, and no fetch of the event follows.
  EXPECT_EQ(w.graphRequests.back().target, "/v1.0/me/events/inv/accept");
  EXPECT_NE(w.row("/me/events/inv")->ics.find("PARTSTAT=ACCEPTED"), std::string::npos);

  // Consent missing or the grant gone: no client, and linking asks for access.
  w.f.run(w.f.service->tokensChanged(account));
  // tokensChanged had to run first: with graph-4 still in memory the token endpoint would not be
  // asked and this reply never seen.
  w.token = [](const HTTPExchange&) {
    return testing::json(400,
                         R"({"error":"invalid_grant","error_description":"AADSTS65001: The user has not consented"})");
  };
  // invalid_grant gives an empty result and not an exception, so callers can tell a need for
  // consent from a failure.
  EXPECT_FALSE(w.f.run(w.f.service->microsoftClient(account)));
  // Other failures of the token request are thrown.
  w.token = [](const HTTPExchange&) { return testing::json(400, R"({"error":"invalid_client"})"); };
  // The refused request above left no token in memory, so this call asks again. The exception
  // reaches the test through the future in run().
  EXPECT_THROW(w.f.run(w.f.service->microsoftClient(account)), OAuthError);
}

}  // namespace
}  // namespace quenvale
