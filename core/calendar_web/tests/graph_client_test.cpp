// The Microsoft Graph calendar client against a loopback server speaking Graph v1.0's wire format.

#include <gtest/gtest.h>

#include "core/caldav_client/caldav_error.hpp"
#include "core/calendar_web/microsoft_calendar_client.hpp"
#include "core/calendar_web/tests/fake_api.hpp"

namespace quenvale::graph_api {
namespace {

using testing::errorOf;

using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using nlohmann::json;
using testing::FakeAPI;

// The server's next links are built from this too, which puts them on the origin that the client
// accepts.
const std::string base = std::string(FakeAPI::origin) + "/v1.0/";

// Limits are left at their defaults here. As each call makes a new client, what a test sees over
// several calls comes from the server and the session.
MicrosoftCalendarClient client(const FakeAPI& api) {
  MicrosoftCalendarClient::Options options;
  options.base = base;
  options.calendar = Calendar{*TimeZone::named("Europe/Berlin"), 2};
  return MicrosoftCalendarClient("eyJ.token", api.session, options);
}

TEST(MicrosoftCalendarClient, ListsCalendarsThroughNextLinksWithTheirChangeTags) {
  FakeAPI api([](const HTTPExchange& request) -> HTTPReply {
    const std::string& t = request.target;
    if (t == "/v1.0/me/calendars?$top=100") {
      // The id has three characters that can't go into a path segment as they are. `A/+=` must
      // become `A%2F%2B%3D` in the href and in later requests, or the slash would split the
      // segment.
      return testing::json(
          200, json({{"value", {{{"id", "A/+="}, {"name", "Work"}, {"hexColor", " #a1b2c3 "}, {"canEdit", true}}}},
                     {"@odata.nextLink", base + "me/calendars?$top=100&$skip=1"}})
                   .dump());
    }
    // The next link is requested exactly as the server gave it, with its own query and nothing
    // added.
    if (t == "/v1.0/me/calendars?$top=100&$skip=1") {
      // `#abc` isn't accepted as a colour, so the named colour `lightTeal` decides and gives
      // `#4BACC6`. `auto` stands for no particular colour and gives none.
      return testing::json(200,
                           R"({"value":[{"id":"B","hexColor":"#abc","color":"lightTeal"},{"id":"C","color":"auto"}]})");
    }
    // The change tag joins the event count and the latest change time, here
    // `42-2025-03-01T10:00:00Z`. The count makes a deletion show even if the latest time stays the
    // same.
    if (t.starts_with("/v1.0/me/calendars/A%2F%2B%3D/events?$top=1&$count=true")) {
      return testing::json(200, R"({"@odata.count":42,"value":[{"lastModifiedDateTime":"2025-03-01T10:00:00Z"}]})");
    }
    // An empty calendar still gets a tag: with no count and no event in the answer it is `0-`.
    if (t.starts_with("/v1.0/me/calendars/B/events?")) return testing::json(200, R"({"value":[]})");
    // Calendar C's tag query ends here. The calendar must still be listed, only without a tag.
    return testing::json(500, "");
  });
  const auto calendars = client(api).calendars();
  ASSERT_EQ(calendars.size(), 3u);
  EXPECT_EQ(calendars[0],
            (CalDAVCalendar{base + "me/calendars/A%2F%2B%3D/", "Work", "#A1B2C3", "42-2025-03-01T10:00:00Z", true}));
  // This entry has neither `name` nor `canEdit`, so it gets the default name and counts as
  // read-only.
  EXPECT_EQ(calendars[1], (CalDAVCalendar{base + "me/calendars/B/", "Calendar", "#4BACC6", "0-", false}));
  EXPECT_EQ(calendars[2].colorHex, std::nullopt);
  EXPECT_EQ(calendars[2].ctag, std::nullopt);
  // The Prefer header asks Graph to give event times in UTC. It has to be on followed next links
  // as well, so the check covers the whole log.
  for (const auto& request : api.server.requests()) {
    EXPECT_EQ(request.headers.at("authorization"), "Bearer eyJ.token");
    EXPECT_EQ(request.headers.at("prefer"), "outlook.timezone=\"UTC\"");
    EXPECT_EQ(request.headers.at("consistencylevel"), "eventual");
  }
}

// A next link is followed with the bearer token, so only on the API's own origin.
TEST(MicrosoftCalendarClient, NextLinkToAnotherOriginIsNotFollowed) {
  // Another host, another scheme, another port, and text that is no URL. All four must end in the
  // same error.
  for (const std::string link : {"https://collector.example.test/v1.0/me/calendars?$skip=1",
                                 "http://calendar.example.test/v1.0/me/calendars?$skip=1",
                                 "https://calendar.example.test:444/v1.0/me/calendars?$skip=1", "not a url"}) {
    SCOPED_TRACE(link);
    // A new server for each link, so that the count below covers one listing only.
    FakeAPI api([&](const HTTPExchange&) {
      // The link comes with a valid but empty page, so the link is the only thing that can make
      // the call fail.
      return testing::json(200, json({{"value", json::array()}, {"@odata.nextLink", link}}).dump());
    });
    const auto error = errorOf<webcal::WebCalendarError>(
        [&] { client(api).objects(base + "me/calendars/A/", instantFromSeconds(0), instantFromSeconds(1)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), webcal::WebCalendarError::Kind::foreignURL);
    // Only the first page was asked for. The listing then fails as a whole and doesn't return what
    // it had so far, as a shortened list could be taken for a complete one.
    EXPECT_EQ(api.server.requests().size(), 1u);
  }
}

TEST(MicrosoftCalendarClient, CalendarViewPagesSkipCancelledOccurrences) {
  FakeAPI api([](const HTTPExchange& request) -> HTTPReply {
    // The times carry seven decimals, as Graph writes them, and the zone stands in a field of its
    // own.
    auto event = [](const std::string& id, bool cancelled) {
      return json{{"id", id},
                  {"isCancelled", cancelled},
                  {"seriesMasterId", "S"},
                  {"start", {{"dateTime", "2025-03-03T09:00:00.0000000"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2025-03-03T10:00:00.0000000"}, {"timeZone", "UTC"}}}};
    };
    // The first request has no skip token and gets the page with the link; the request that
    // follows the link gets the last page.
    if (request.target.find("skiptoken") == std::string::npos) {
      return testing::json(200, json({{"value", {event("o1", false), event("o2", true)}},
                                      {"@odata.nextLink", base + "me/calendars/A/calendarView?$skiptoken=x"}})
                                    .dump());
    }
    return testing::json(200, json({{"value", {event("o3", false)}}}).dump());
  });
  // The window is 1 to 2 March, yet the events are on 3 March and are still expected back. The
  // client leaves the choice of events to the server and doesn't filter by time itself.
  const auto objects =
      client(api).objects(base + "me/calendars/A/", instantFromSeconds(1740787200), instantFromSeconds(1740873600));
  ASSERT_EQ(objects.size(), 2u);
  // An event's href is directly under `me/events/`, without the calendar it was listed from.
  // Updates, answers and deletions use this form.
  EXPECT_EQ(objects[0].href, base + "me/events/o1");
  EXPECT_EQ(objects[1].href, base + "me/events/o3");
  // The fields asked for include `bodyPreview` but not `body`, which is why an update has to read
  // the event again first.
  EXPECT_EQ(api.server.requests()[0].target,
            "/v1.0/me/calendars/A/calendarView?startDateTime=2025-03-01T00:00:00Z&endDateTime=2025-03-02T00:00:00Z"
            "&$top=500&$select=id,subject,bodyPreview,webLink,isAllDay,isCancelled,start,end,location,organizer,"
            "attendees,seriesMasterId");
}

// The list call gives only a preview of the body. An edit that leaves the notes as shown must not
// write the preview back over the full body; an edit of the notes replaces the body; clearing the
// notes or the location clears them.
TEST(MicrosoftCalendarClient, EditingKeepsTheFullBody) {
  const std::string preview = "Agenda: budget, hiring and the";
  // Stays the same throughout, since PATCH answers are made from a copy. Each of the three updates
  // below is therefore compared with this same body and preview.
  json stored = {
      {"id", "ev"},
      {"subject", "Review"},
      {"bodyPreview", preview},
      {"body", {{"contentType", "html"}, {"content", "<p>Agenda: budget, hiring and the long rest</p>"}}},
      {"location", {{"displayName", "Room 1"}}},
      {"attendees",
       {{{"type", "optional"}, {"status", {{"response", "accepted"}}}, {"emailAddress", {{"address", "Opt@x.test"}}}}}},
      {"start", {{"dateTime", "2025-03-03T09:00:00"}, {"timeZone", "UTC"}}},
      {"end", {{"dateTime", "2025-03-03T10:00:00"}, {"timeZone", "UTC"}}}};
  FakeAPI api([&](const HTTPExchange& request) -> HTTPReply {
    if (request.method == "GET") return testing::json(200, stored.dump());
    return testing::json(200, testing::patched(stored, request.body));
  });
  const std::string href = base + "me/events/ev";
  CalendarStore::NewEvent event;
  event.title = "Review (moved)";
  event.start = instantFromSeconds(1741000000);
  event.end = event.start + std::chrono::hours(1);
  event.location = "Room 1";
  // The added line break must not count as an edit, so notes that differ from the preview only by
  // it still leave the body alone.
  event.notes = preview + "\r\n";
  event.attendees = {EmailAddress("opt@x.test"), EmailAddress("new@x.test")};

  // The calendar argument has no effect: the targets checked below come from the href alone.
  client(api).update(event, href, "ignored");
  auto requests = api.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // The read asks for just what the update compares or keeps: the body, its preview and the
  // attendees.
  EXPECT_EQ(requests[0].target, "/v1.0/me/events/ev?$select=body,bodyPreview,attendees");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target, "/v1.0/me/events/ev");
  const json first = json::parse(requests[1].body);
  // The key must be missing, not empty. A PATCH leaves out-of-body fields alone, while an empty
  // body would wipe the notes.
  EXPECT_FALSE(first.contains("body"));
  // An attendee who stays keeps their kind; a new one is required.
  EXPECT_EQ(first["attendees"][0]["type"], "optional");
  EXPECT_EQ(first["attendees"][1]["type"], "required");

  // These notes differ from the preview, so the body is sent, as plain text in place of the stored
  // HTML.
  event.notes = "New agenda";
  event.location = std::nullopt;
  client(api).update(event, href, "ignored");
  json sent = json::parse(api.server.requests().back().body);
  EXPECT_EQ(sent["body"], json({{"contentType", "text"}, {"content", "New agenda"}}));
  // A location that isn't set is sent as an empty name, because leaving the key out would keep
  // `Room 1`.
  EXPECT_EQ(sent["location"], json({{"displayName", ""}}));

  // Unset notes differ from the stored preview as well, so they count as an edit and clear the
  // body.
  event.notes = std::nullopt;
  client(api).update(event, href, "ignored");
  sent = json::parse(api.server.requests().back().body);
  EXPECT_EQ(sent["body"]["content"], "");
}

TEST(MicrosoftCalendarClient, AnswersDeletesAndErrors) {
  // The end of the target picks the answer, so each event name used below stands for one outcome.
  FakeAPI api([](const HTTPExchange& request) -> HTTPReply {
    const std::string& t = request.target;
    // Status 202 with an empty body is a success, so the client must not try to read JSON from it.
    if (t.ends_with("/tentativelyAccept")) return testing::json(202, "");
    if (t.ends_with("/gone")) return testing::json(404, R"({"error":{"code":"ErrorItemNotFound","message":"x"}})");
    if (t.ends_with("/stale"))
      return testing::json(412, R"({"error":{"code":"ErrorIrresolvableConflict","message":"changed"}})");
    if (t.ends_with("/expired")) return testing::json(401, R"({"error":{"code":"InvalidAuthenticationToken"}})");
    if (t.ends_with("/denied")) return testing::json(403, R"({"error":{"code":"ErrorAccessDenied","message":"no"}})");
    if (t.ends_with("/busy"))
      return testing::json(429, R"({"error":{"code":"TooManyRequests","message":"slow down"}})",
                           {{"Retry-After", "5"}});
    return testing::json(500, "");
  });
  client(api).respond(Invitation::Response::tentative, base + "me/events/ev");
  const auto answer = api.server.requests().back();
  EXPECT_EQ(answer.method, "POST");
  // The answer is part of the path, and the body only asks for the organizer to be told. Unlike
  // the Google client, this one sends no guest list.
  EXPECT_EQ(answer.target, "/v1.0/me/events/ev/tentativelyAccept");
  EXPECT_EQ(json::parse(answer.body), json({{"sendResponse", true}}));

  using MicrosoftError = MicrosoftCalendarClient::MicrosoftError;
  // An event that can't be found counts as deleted, so removing it twice does no harm.
  EXPECT_NO_THROW(client(api).remove(base + "me/events/gone", std::nullopt));
  // The weak etag goes into If-Match unchanged, with its `W/` and quotes, and the error carries
  // the message from the server's JSON.
  EXPECT_EQ(errorOf<MicrosoftError>([&] { client(api).remove(base + "me/events/stale", "W/\"1\""); }),
            MicrosoftError::api(412, "changed"));
  EXPECT_EQ(api.server.requests().back().headers.at("if-match"), "W/\"1\"");
  // An expired token gives the same CalDAVError as in the Google client, so callers can handle
  // both alike. A 403 is kept apart as a missing permission.
  EXPECT_EQ(errorOf<CalDAVError>([&] { client(api).remove(base + "me/events/expired", std::nullopt); }),
            CalDAVError::unauthorized());
  EXPECT_EQ(errorOf<MicrosoftError>([&] { client(api).remove(base + "me/events/denied", std::nullopt); }),
            MicrosoftError::needsPermission());
  // All calls in this test share one server, so the count is taken just before the call and
  // compared with it afterwards.
  const std::size_t before = api.server.requests().size();
  EXPECT_EQ(errorOf<MicrosoftError>([&] { client(api).remove(base + "me/events/busy", std::nullopt); }),
            MicrosoftError::api(429, "slow down"));
  EXPECT_EQ(api.server.requests().size(), before + 1);  // not retried
  // No suffix matches, so the answer is a 500 without a body, and the message falls back to the
  // status's standard phrase.
  EXPECT_EQ(errorOf<MicrosoftError>([&] { client(api).remove(base + "me/events/other", std::nullopt); }),
            MicrosoftError::api(500, "Internal Server Error"));
}

}  // namespace
}  // namespace quenvale::graph_api
