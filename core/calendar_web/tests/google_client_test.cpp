// The Google Calendar client against a loopback server speaking the Calendar API v3 wire format.

#include <gtest/gtest.h>

#include <atomic>

#include "core/caldav_client/caldav_error.hpp"
#include "core/calendar_web/google_calendar_client.hpp"
#include "core/calendar_web/tests/fake_api.hpp"

namespace quenvale::google_api {
namespace {

using testing::errorOf;

using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using nlohmann::json;
using testing::FakeAPI;

// Ends in a slash because calendar and event URLs are made by plain appending. The expected hrefs
// below are built from it too, so they follow if the path changes.
const std::string base = std::string(FakeAPI::origin) + "/calendar/v3/";
// Must stay below `base`, since namespace-scope objects in one file are initialised in order. The
// `@` stays unescaped in the path, while the `#` of another calendar id is expected as `%23`.
const std::string work = base + "calendars/work@example.test/";

// Each call makes a new client over the session that `api` holds, so no client state carries from
// one call to the next and only the server's request log builds up. `api` has to stay alive while
// the client is used, as its server gives the answers.
GoogleCalendarClient client(const FakeAPI& api, webcal::Limits limits = {}) {
  GoogleCalendarClient::Options options;
  options.base = base;
  options.calendar = Calendar{*TimeZone::named("Europe/Berlin"), 2};
  options.limits = limits;
  return GoogleCalendarClient("ya29.token", api.session, options);
}

// Start and end are the same instant. The tests that use this look only at ids and counts, so the
// length doesn't matter.
json timed(const std::string& id, const std::string& start) {
  return {{"id", id}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", start}}}};
}

TEST(GoogleCalendarClient, ListsCalendarsAndEventsPageByPage) {
  FakeAPI api([](const HTTPExchange& request) -> HTTPReply {
    const std::string& t = request.target;
    // The whole target is compared, so a changed or reordered query parameter falls through to the
    // 404 at the end.
    if (t == "/calendar/v3/users/me/calendarList?maxResults=250") {
      // The first entry has both names, and the override must win. Its colour has spaces around it
      // and lower-case digits, and is expected back as `#9FE1E7`. The hidden entry must be
      // dropped.
      return testing::json(200, R"({"items":[{"id":"work@example.test","summary":"Work","summaryOverride":"Mine",
        "backgroundColor":" #9fe1e7 ","accessRole":"owner"},{"id":"h","hidden":true}],"nextPageToken":"p/2"})");
    }
    // The token `p/2` from the first page has to come back percent-encoded, as `p%2F2`.
    if (t == "/calendar/v3/users/me/calendarList?maxResults=250&pageToken=p%2F2") {
      // This entry has no summary, so its id becomes the name, and its three-digit colour is
      // expected to give no colour at all. The deleted entry is dropped.
      return testing::json(200, R"({"items":[{"id":"holidays#x","backgroundColor":"#fff","accessRole":"reader"},
        {"id":"gone","deleted":true}]})");
    }
    // The `updated` time of this one-item query becomes the calendar's change tag.
    if (t == "/calendar/v3/calendars/work@example.test/events?maxResults=1&fields=updated") {
      return testing::json(200, R"({"updated":"2025-03-01T10:00:00.000Z"})");
    }
    // A failed change tag query must not fail the listing: the calendar is still returned, with no
    // tag.
    if (t.starts_with("/calendar/v3/calendars/holidays%23x/events?maxResults=1")) return testing::json(500, "");
    if (t.starts_with("/calendar/v3/calendars/work@example.test/events?singleEvents=true")) {
      if (t.find("pageToken=") == std::string::npos) {
        // Two occurrences of the series `r`, the second cancelled. With the single event on the
        // next page the server sends three items, of which two are expected.
        json page = {{"items",
                      {{{"id", "r_1"},
                        {"recurringEventId", "r"},
                        {"start", {{"date", "2025-05-01"}}},
                        {"end", {{"date", "2025-05-02"}}}},
                       {{"id", "r_2"}, {"recurringEventId", "r"}, {"status", "cancelled"}}}},
                     {"nextPageToken", "next"}};
        return testing::json(200, page.dump());
      }
      json page = {{"items", {timed("single", "2025-05-03T10:00:00+02:00")}}};
      return testing::json(200, page.dump());
    }
    return testing::json(404, "");
  });
  const auto calendars = client(api).calendars();
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0], (CalDAVCalendar{work, "Mine", "#9FE1E7", "2025-03-01T10:00:00.000Z", true}));
  // The `reader` role gives false in the last field, where `owner` gave true above.
  EXPECT_EQ(calendars[1],
            (CalDAVCalendar{base + "calendars/holidays%23x/", "holidays#x", std::nullopt, std::nullopt, false}));

  const auto from = instantFromSeconds(1740787200);  // 2025-03-01T00:00:00Z
  // 90 days from 1 March is 30 May, the `timeMax` expected below.
  const auto objects = client(api).objects(work, from, from + std::chrono::hours(24 * 90));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].href, work + "events/r_1");
  // The end date goes through unchanged: in both formats it is exclusive, so a one-day event on 1
  // May ends on 2 May.
  EXPECT_NE(objects[0].ics.find("DTEND;VALUE=DATE:20250502"), std::string::npos);
  // The line break is part of the match. Without it, `events/r` would also match a value that
  // wrongly named the occurrence, `events/r_1`.
  EXPECT_NE(objects[0].ics.find("X-PELWYN-SERIES:" + work + "events/r\r\n"), std::string::npos);
  EXPECT_EQ(objects[1].href, work + "events/single");

  const auto requests = api.server.requests();
  for (const auto& request : requests) EXPECT_EQ(request.headers.at("authorization"), "Bearer ya29.token");
  // The events listing made the last two requests, one for each page, so its first page is second
  // from the end, however many requests the calendar listing made.
  EXPECT_EQ(requests[requests.size() - 2].target,
            "/calendar/v3/calendars/work@example.test/events?singleEvents=true&timeMin=2025-03-01T00:00:00Z"
            "&timeMax=2025-05-30T00:00:00Z&maxResults=2500");
}

// What a server sends never costs more than the limits: pages, items and bytes are counted, and a
// page token handed out twice ends the listing.
TEST(GoogleCalendarClient, ListingsAreCapped) {
  // Atomic because the handler changes it while the test's own thread waits in a client call. It
  // is declared before the server, so it outlives the handler that refers to it.
  std::atomic<int> served = 0;
  FakeAPI api([&](const HTTPExchange& request) -> HTTPReply {
    ++served;
    // Each page is empty and has a new token, so neither the item limit nor a repeated token can
    // end this listing, only the page limit.
    if (request.target.find("/endless/") != std::string::npos) {
      return testing::json(200, json({{"items", json::array()}, {"nextPageToken", std::to_string(served)}}).dump());
    }
    if (request.target.find("/loop/") != std::string::npos) {
      return testing::json(200, R"({"items":[],"nextPageToken":"same"})");
    }
    // Each page repeats the ids `e0` to `e39`, and they still count again. Such a page is a little
    // under 4,000 bytes, so it just passes the 4,096-byte limit set below; more items or longer
    // fields would bring up the wrong error.
    if (request.target.find("/crowded/") != std::string::npos) {
      json items = json::array();
      for (int i = 0; i < 40; ++i) items.push_back(timed("e" + std::to_string(i), "2025-05-01T10:00:00Z"));
      return testing::json(200, json({{"items", items}, {"nextPageToken", std::to_string(served)}}).dump());
    }
    // Any other calendar name gets here. The id alone, at 5,000 characters, is over the byte
    // limit.
    return testing::json(200, R"({"items":[{"id":")" + std::string(5000, 'x') + R"("}]})");
  });
  webcal::Limits limits;
  limits.pages = 5;
  limits.events = 100;
  limits.bodyBytes = 4096;
  using Kind = webcal::WebCalendarError::Kind;
  // The time window is empty, which doesn't matter because the handler never looks at it.
  const auto t = instantFromSeconds(0);
  // Gives nullopt if nothing is thrown. An exception of an unrelated type isn't caught here and
  // fails the test.
  auto kindOf = [&](const std::string& calendar) {
    auto error = errorOf<webcal::WebCalendarError>(
        [&] { client(api, limits).objects(base + "calendars/" + calendar + "/", t, t); });
    return error ? std::optional(error->kind()) : std::nullopt;
  };
  served = 0;
  EXPECT_EQ(kindOf("endless"), Kind::tooManyPages);
  // The limit of 5 is the number of pages fetched: the error comes without a sixth request.
  EXPECT_EQ(served, 5);
  served = 0;
  EXPECT_EQ(kindOf("crowded"), Kind::tooManyItems);
  // 40 and 80 items are within the limit of 100, and the third page makes 120. That is below the
  // page limit of 5, so the item limit is what ends it.
  EXPECT_EQ(served, 3);
  EXPECT_EQ(kindOf("big"), Kind::answerTooLarge);
  served = 0;
  // A repeated token is reported as a CalDAVError, so `kindOf` can't be used here. The repeat
  // shows on the second page, hence two requests.
  EXPECT_TRUE(errorOf<CalDAVError>([&] { client(api, limits).objects(base + "calendars/loop/", t, t); }));
  EXPECT_EQ(served, 2);
}

TEST(GoogleCalendarClient, ErrorsAreClassifiedAndNothingIsRetried) {
  struct Case {
    int status;
    std::string body;
    std::optional<GoogleCalendarClient::GoogleError> google;  // else CalDAVError::unauthorized
  };
  using GoogleError = GoogleCalendarClient::GoogleError;
  // Status 403 has several meanings, told apart by the `reason`, or by the message where there is
  // no reason, as in the third case. A rate limit stays a plain API error and must not be taken
  // for a missing permission. With an empty body, the message is the status's standard phrase.
  const Case cases[] = {
      {401, R"({"error":{"message":"Invalid Credentials"}})", std::nullopt},
      {403, R"({"error":{"message":"x","errors":[{"reason":"accessNotConfigured"}]}})", GoogleError::apiDisabled("x")},
      {403, R"({"error":{"message":"Calendar API has not been used in project 1"}})",
       GoogleError::apiDisabled("Calendar API has not been used in project 1")},
      {403, R"({"error":{"message":"x","errors":[{"reason":"insufficientPermissions"}]}})",
       GoogleError::needsPermission()},
      {403, R"({"error":{"message":"Rate Limit Exceeded","errors":[{"reason":"rateLimitExceeded"}]}})",
       GoogleError::api(403, "Rate Limit Exceeded")},
      {429, R"({"error":{"message":"Too many"}})", GoogleError::api(429, "Too many")},
      {500, "", GoogleError::api(500, "Internal Server Error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new server for each case lets the request count below start from zero. Retry-After is sent
    // every time, to show that even an explicit invitation to retry isn't taken up.
    FakeAPI api([&](const HTTPExchange&) { return testing::json(c.status, c.body, {{"Retry-After", "1"}}); });
    auto run = [&] { client(api).objects(work, instantFromSeconds(0), instantFromSeconds(1)); };
    if (c.google) {
      EXPECT_EQ(errorOf<GoogleError>(run), c.google);
    } else {
      EXPECT_EQ(errorOf<CalDAVError>(run), CalDAVError::unauthorized());
    }
    EXPECT_EQ(api.server.requests().size(), 1u);
  }
  EXPECT_EQ(GoogleError::api(403, "m").userDescription(), "Google Calendar answered with an error (403): m");
}

TEST(GoogleCalendarClient, WritesDeletesAndAnswers) {
  // PATCH answers are made from a copy, so this never changes. The reply to the invitation further
  // down therefore starts from all three guests again, not from the list that the update sent.
  json stored = {{"id", "ev"},
                 {"etag", "\"2\""},
                 {"start", {{"dateTime", "2025-05-01T10:00:00Z"}}},
                 {"end", {{"dateTime", "2025-05-01T11:00:00Z"}}},
                 {"location", "Room 1"},
                 {"description", "Old notes"},
                 {"extra", {{"kept", true}}},
                 {"attendees",
                  {{{"email", "a@x.test"}},
                   {{"email", "me@x.test"}, {"self", true}, {"comment", "hi"}},
                   {{"email", "c@x.test"}, {"responseStatus", "accepted"}}}}};
  FakeAPI api([&](const HTTPExchange& request) -> HTTPReply {
    if (request.method == "DELETE") {
      if (request.target.ends_with("/gone")) return testing::json(410, "");
      return testing::json(412, R"({"error":{"message":"Precondition Failed"}})");
    }
    if (request.method == "GET") return testing::json(200, stored.dump());
    return testing::json(200, testing::patched(stored, request.body));
  });
  const std::string href = work + "events/ev";
  CalendarStore::NewEvent event;
  event.title = "Changed";
  event.start = instantFromSeconds(1746093600);
  event.end = event.start + std::chrono::hours(1);
  // The location is empty and the notes are not set at all. Both must end up cleared.
  event.location = "";
  event.notifyAttendees = false;
  // Guests who stay keep what Google holds of them (answer, comment); a new guest is added bare.
  event.attendees = {EmailAddress("C@x.test"), EmailAddress("d@x.test")};
  const auto updated = client(api).update(event, href, work);
  auto requests = api.server.requests();
  // An update reads the event before it patches it, as the new guest list is built from the stored
  // entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target, "/calendar/v3/calendars/work@example.test/events/ev?sendUpdates=none");
  const json sent = json::parse(requests[1].body);
  // Both fields are sent as empty strings, since a PATCH leaves a field alone when its key is
  // missing.
  EXPECT_EQ(sent["location"], "");
  EXPECT_EQ(sent["description"], "");
  EXPECT_EQ(sent["attendees"],
            json::parse(R"([{"email":"c@x.test","responseStatus":"accepted"},{"email":"d@x.test"}])"));
  EXPECT_EQ(updated.ics.find("LOCATION"), std::string::npos);
  EXPECT_EQ(updated.ics.find("DESCRIPTION"), std::string::npos);

  const auto answered = client(api).respond(Invitation::Response::tentative, href, work);
  requests = api.server.requests();
  const json patch = json::parse(requests.back().body);
  // Only the guest list is sent, but it is sent whole, because a patched array replaces the stored
  // one.
  EXPECT_EQ(patch.size(), 1u);
  EXPECT_FALSE(patch["attendees"][0].contains("responseStatus"));
  // The user's own entry is the one marked `self`. Its answer is set and its comment kept, while
  // the other guests go back as they were, including the first, who has no answer yet.
  EXPECT_EQ(patch["attendees"][1],
            json({{"email", "me@x.test"}, {"self", true}, {"comment", "hi"}, {"responseStatus", "tentative"}}));
  EXPECT_EQ(patch["attendees"][2]["responseStatus"], "accepted");
  EXPECT_NE(answered.ics.find("PARTSTAT=TENTATIVE:mailto:me@x.test"), std::string::npos);

  // Status 410 means the event is already deleted, so the removal counts as done.
  EXPECT_NO_THROW(client(api).remove(work + "events/gone", std::nullopt));
  // The etag goes into If-Match with its quotes. A 412 is thrown as an error, so a delete based on
  // an outdated copy doesn't pass for a success.
  EXPECT_EQ(errorOf<GoogleCalendarClient::GoogleError>([&] { client(api).remove(href, "\"1\""); }),
            GoogleCalendarClient::GoogleError::api(412, "Precondition Failed"));
  EXPECT_EQ(api.server.requests().back().headers.at("if-match"), "\"1\"");
}

// The bearer token goes to the API's origin only: a calendar or event URL that names another host,
// scheme or port fails before anything is sent.
TEST(GoogleCalendarClient, TokenStaysOnTheAPIOrigin) {
  // This server would answer each request with success, so an error can only come from the client.
  FakeAPI api([](const HTTPExchange&) { return testing::json(200, R"({"items":[]})"); });
  // These differ from the API's origin in host, scheme, port and user info, in that order. In the
  // last one the API's host is only the part before the `@`; the real host follows it, so
  // comparing the start of the string would not be enough.
  for (const std::string url : {"https://elsewhere.example.test/calendar/v3/calendars/a/",
                                "http://calendar.example.test/calendar/v3/calendars/a/",
                                "https://calendar.example.test:8443/calendar/v3/calendars/a/",
                                "https://calendar.example.test@elsewhere.example.test/calendar/v3/calendars/a/"}) {
    SCOPED_TRACE(url);
    // Checking the kind matters: a failed connection to a host that doesn't exist would be an
    // error as well, but only after the client had tried to reach it.
    EXPECT_EQ(errorOf<webcal::WebCalendarError>(
                  [&] { client(api).objects(url, instantFromSeconds(0), instantFromSeconds(1)); }),
              webcal::WebCalendarError(webcal::WebCalendarError::Kind::foreignURL));
    EXPECT_TRUE(errorOf<webcal::WebCalendarError>([&] { client(api).remove(url + "events/x", std::nullopt); }));
  }
  EXPECT_TRUE(api.server.requests().empty());
}

}  // namespace
}  // namespace quenvale::google_api
