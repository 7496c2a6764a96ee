// The first sync of a 10,000-event calendar from Google Calendar (4 pages of 2,500) and from
// Microsoft Graph (20 pages of 500), served by a loopback HTTPS server, beside a plain HTTPS read
// of the same pages in the same run. Each measurement runs in a child process of its own, so its
// peak memory is its own: the figure is the child's peak resident size above that of a child that
// does nothing. Times are the median of five runs.
//
//   web_calendar_sync_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/calendar_web/google_calendar_client.hpp"
#include "core/calendar_web/microsoft_calendar_client.hpp"
#include "testing/https/https_server.hpp"

namespace {

using namespace quenvale;
using nlohmann::json;

// Both page builders cut this count into pages, and main compares what each client returns with
// it.
constexpr int kEvents = 10000;
constexpr int kSeries = 500;  // occurrences of repeating events, with their master's id
// Also written out as maxResults=2500 in the query of googlePages; change the two together. The
// same holds for kGraphPage and $top=500 in graphPages.
constexpr int kGooglePage = 2500;
constexpr int kGraphPage = 500;
constexpr double kStart = 1767225600;  // 2026-01-01T00:00:00Z

// Keeps the first ten characters of the ISO text, the YYYY-MM-DD part.
std::string isoDay(double seconds) { return webcal::isoUTC(instantFromSeconds(seconds)).substr(0, 10); }

json googleEvent(int i) {
  // Spreads the events over the 365 days from kStart, at 08:00 to 16:00 UTC. Event 1 starts on
  // 2026-01-02 at 09:00, and event 365 is back on the first day. Each start lies inside the range
  // main asks for, so the full count is expected back.
  const double start = kStart + (i % 365) * 86400.0 + (8 + i % 9) * 3600.0;
  json event = {{"id", "ev" + std::to_string(i)},
                {"etag", "\"" + std::to_string(3000000000LL + i) + "\""},
                {"status", "confirmed"},
                {"htmlLink", "https://calendar.example.test/event?eid=" + std::to_string(i)},
                {"summary", "Planning meeting number " + std::to_string(i)},
                {"description", std::string(160, 'd') + " agenda, notes; and more"},
                {"location", "Room " + std::to_string(i % 40)},
                {"organizer", {{"email", "organizer" + std::to_string(i % 7) + "@example.test"}}}};
  // Every tenth event is all-day and carries dates alone. The end is the day after the last one:
  // event 10 runs from 2026-01-11 to 2026-01-12.
  if (i % 10 == 0) {
    event["start"] = {{"date", isoDay(start)}};
    event["end"] = {{"date", isoDay(start + 86400)}};
  } else {
    event["start"] = {{"dateTime", webcal::isoUTC(instantFromSeconds(start))}, {"timeZone", "Europe/Berlin"}};
    event["end"] = {{"dateTime", webcal::isoUTC(instantFromSeconds(start + 3600))}, {"timeZone", "Europe/Berlin"}};
  }
  // The first 500 events share 25 series ids, 20 occurrences to each.
  if (i < kSeries) event["recurringEventId"] = "series" + std::to_string(i % 25);
  json attendees = json::array();
  // Zero to five attendees, by index. With none, the key is left out here, while graphEvent sends
  // an empty array.
  for (int a = 0; a < i % 6; ++a) {
    attendees.push_back({{"email", "person" + std::to_string(a) + "@example.test"},
                         {"displayName", "Person " + std::to_string(a)},
                         {"responseStatus", a % 2 ? "accepted" : "needsAction"}});
  }
  if (!attendees.empty()) event["attendees"] = attendees;
  return event;
}

json graphEvent(int i) {
  const double start = kStart + (i % 365) * 86400.0 + (8 + i % 9) * 3600.0;
  const bool allDay = i % 10 == 0;
  // All-day times are cut down to midnight UTC, since the start carries an hour: event 10 falls at
  // 09:00 on 11 January and is sent as 00:00 that day, its end as 00:00 on the 12th. The text
  // keeps its first 19 characters, up to the seconds, then gets seven fraction digits; the zone
  // stands in its own field instead of a trailing Z.
  auto when = [&](double seconds) {
    std::string text = webcal::isoUTC(instantFromSeconds(allDay ? std::floor(seconds / 86400) * 86400 : seconds));
    return json{{"dateTime", text.substr(0, 19) + ".0000000"}, {"timeZone", "UTC"}};
  };
  json event = {{"@odata.etag", "W/\"DwAAABYAAA" + std::to_string(i) + "\""},
                {"id", "AAMkAGI2TG93AAA" + std::to_string(i) + "=="},
                {"subject", "Planning meeting number " + std::to_string(i)},
                {"bodyPreview", std::string(160, 'd') + " agenda, notes; and more"},
                {"webLink", "https://outlook.example.test/owa/?itemid=" + std::to_string(i)},
                {"isAllDay", allDay},
                {"isCancelled", false},
                {"start", when(start)},
                {"end", when(start + (allDay ? 86400 : 3600))},
                {"location", {{"displayName", "Room " + std::to_string(i % 40)}}},
                {"organizer", {{"emailAddress", {{"name", "Organizer"}, {"address", "organizer@example.test"}}}}}};
  if (i < kSeries) event["seriesMasterId"] = "AAMkSeries" + std::to_string(i % 25);
  json attendees = json::array();
  for (int a = 0; a < i % 6; ++a) {
    attendees.push_back(
        {{"type", "required"},
         {"status", {{"response", a % 2 ? "accepted" : "none"}}},
         {"emailAddress",
          {{"name", "Person " + std::to_string(a)}, {"address", "person" + std::to_string(a) + "@example.test"}}}});
  }
  event["attendees"] = attendees;
  return event;
}

// One service's answers, serialized before any timing starts, so building the JSON is not part of
// a measurement.
struct Pages {
  std::map<std::string, std::string> byTarget;  // path and query as requested
  std::vector<std::string> urls;                // in order, for the plain read
};

Pages googlePages(const std::string& origin) {
  Pages pages;
  const std::string path = "/calendar/v3/calendars/primary/events";
  // The server looks up the whole request target as text, so parameter order, escaping and time
  // format must equal what the client sends. A difference of one character gets the 404 reply.
  const std::string query =
      "?singleEvents=true&timeMin=2026-01-01T00:00:00Z&timeMax=2027-01-01T00:00:00Z&maxResults=2500";
  for (int page = 0; page * kGooglePage < kEvents; ++page) {
    json items = json::array();
    for (int i = page * kGooglePage; i < std::min(kEvents, (page + 1) * kGooglePage); ++i)
      items.push_back(googleEvent(i));
    json body = {{"kind", "calendar#events"}, {"items", items}};
    // Each page but the last names its successor. Page 0 hands out token1, which is the pageToken
    // in the target of page 1; page 3 has no token, and that ends the listing.
    if ((page + 1) * kGooglePage < kEvents) body["nextPageToken"] = "token" + std::to_string(page + 1);
    const std::string target = path + query + (page ? "&pageToken=token" + std::to_string(page) : "");
    pages.byTarget[target] = body.dump();
    pages.urls.push_back(origin + target);
  }
  return pages;
}

Pages graphPages(const std::string& origin) {
  Pages pages;
  const std::string first =
      "/v1.0/me/calendars/C1/calendarView?startDateTime=2026-01-01T00:00:00Z&endDateTime=2027-01-01T00:00:00Z"
      "&$top=500&$select=id,subject,bodyPreview,webLink,isAllDay,isCancelled,start,end,location,organizer,"
      "attendees,seriesMasterId";
  for (int page = 0; page * kGraphPage < kEvents; ++page) {
    json items = json::array();
    for (int i = page * kGraphPage; i < std::min(kEvents, (page + 1) * kGraphPage); ++i) items.push_back(graphEvent(i));
    json body = {{"value", items}};
    const std::string next = "/v1.0/me/calendars/C1/calendarView?$skiptoken=" + std::to_string(page + 1);
    // The link is a full URL, and without the origin it equals the key stored for the next page.
    // Page 19 is the last and carries none.
    if ((page + 1) * kGraphPage < kEvents) body["@odata.nextLink"] = origin + next;
    const std::string target = page ? "/v1.0/me/calendars/C1/calendarView?$skiptoken=" + std::to_string(page) : first;
    pages.byTarget[target] = body.dump();
    pages.urls.push_back(origin + target);
  }
  return pages;
}

// Stays all zero when the pipe cannot be made; for a sync, the zero event count then makes main
// return 1.
struct Figures {
  // The third of five sorted times.
  double medianSeconds = 0;
  std::size_t events = 0;
  // Taken from ru_maxrss, which Linux gives in kilobytes. It includes the memory the child has
  // from its parent, so only the difference from the baseline child means anything.
  long peakKB = 0;
};

// Runs `work` five times in a child process; its result is the number of events it read.
Figures measure(const std::function<std::size_t()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // The child starts as a copy of this process, pages and session included. What `work` changes in
  // them is gone when the child exits, so one measurement leaves nothing behind for the next.
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::vector<double> seconds;
    std::size_t events = 0;
    for (int run = 0; run < 5; ++run) {
      const auto begin = std::chrono::steady_clock::now();
      // Overwritten in each run; the count reported is that of the fifth.
      events = work();
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // The count travels as a double so that one small array holds both values; whole numbers of
    // this size are exact in it.
    const double result[2] = {seconds[2], static_cast<double>(events)};
    (void)!write(fds[1], result, sizeof result);
    // Leaves without running the parent's exit handlers or flushing its copied output buffers,
    // which would print pending text twice.
    _exit(0);
  }
  // The parent must drop its own write end before reading. If the child dies without writing, read
  // then sees the end of the pipe and the zeros stay; with the end still open it would block for
  // good.
  close(fds[1]);
  double result[2] = {0, 0};
  (void)!read(fds[0], result, sizeof result);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  // Reaps this one child and takes its usage alone. RUSAGE_CHILDREN would give the largest peak
  // among all the children so far.
  wait4(child, &status, 0, &usage);
  return {result[0], static_cast<std::size_t>(result[1]), usage.ru_maxrss};
}

}  // namespace

int main() {
  const std::string origin = "https://calendar.example.test";
  const Pages google = googlePages(origin);
  const Pages graph = graphPages(origin);
  std::size_t bytes = 0;
  for (const auto* pages : {&google, &graph}) {
    for (const auto& [target, body] : pages->byTarget) bytes += body.size();
  }
  // The handler holds references to both page sets, so they are declared before the server and
  // outlive it.
  kestovar::testing::HTTPSTestServer server([&](const kestovar::testing::HTTPExchange& request) {
    for (const auto* pages : {&google, &graph}) {
      if (auto found = pages->byTarget.find(request.target); found != pages->byTarget.end()) {
        return kestovar::testing::HTTPReply{200, found->second};
      }
    }
    return kestovar::testing::HTTPReply{404, "{}"};
  });
  // The session trusts the test certificate authority and takes connections for the made-up host
  // name to the loopback server, so the URLs need no name lookup. The body limit is far above the
  // size of a 2,500-event page.
  const auto session = std::make_shared<const HTTPSession>(
      HTTPSession::Options{.caFile = kestovar::testing::TestCertificates::shared().caFile.string(),
                           .maxBodyBytes = 64 * 1024 * 1024,
                           .connectTo = {server.connectTo("calendar.example.test")}});
  const Calendar calendar{*TimeZone::named("Europe/Berlin"), 2};
  const Instant from = instantFromSeconds(kStart);
  // Day 365 after kStart is 2027-01-01T00:00:00Z. Both bounds are also spelled out in the page
  // targets, so moving them here alone makes the lookups miss.
  const Instant to = instantFromSeconds(kStart + 365 * 86400.0);

  // The returned function refers to the page set and does not copy it. It counts pages that came
  // back with a body, 4 or 20, not events, which is why the plain rows below are given kEvents.
  auto plain = [&](const Pages& pages) {
    return [&] {
      std::size_t read = 0;
      for (const auto& url : pages.urls) {
        HTTPRequest request;
        request.url = url;
        request.headers = {{"Authorization", "Bearer token"}};
        read += session->send(request).body.size() > 0 ? 1 : 0;
      }
      return read;
    };
  };
  // The child that does nothing; row subtracts its peak from the others.
  const Figures baseline = measure([] { return std::size_t{0}; });
  const Figures googlePlain = measure(plain(google));
  const Figures googleSync = measure([&] {
    // A new client for each run, so no run starts from what an earlier client had stored in
    // itself.
    GoogleCalendarClient client("token", session, {origin + "/calendar/v3/", calendar, {}});
    return client.objects(origin + "/calendar/v3/calendars/primary/", from, to).size();
  });
  const Figures graphPlain = measure(plain(graph));
  const Figures graphSync = measure([&] {
    MicrosoftCalendarClient client("token", session, {origin + "/v1.0/", calendar, {}});
    return client.objects(origin + "/v1.0/me/calendars/C1/", from, to).size();
  });

  std::printf("pages served: %zu bytes of JSON for 2 x %d events\n", bytes, kEvents);
  std::printf("%-34s %10s %12s %14s\n", "first sync", "median s", "events/s", "peak MB above");
  auto row = [&](const char* name, const Figures& f, std::size_t events) {
    std::printf("%-34s %10.3f %12.0f %14.1f\n", name, f.medianSeconds, events / f.medianSeconds,
                (f.peakKB - baseline.peakKB) / 1024.0);
  };
  row("Google: plain HTTPS read (4 pages)", googlePlain, kEvents);
  row("Google: client objects()", googleSync, googleSync.events);
  row("Graph: plain HTTPS read (20 pages)", graphPlain, kEvents);
  row("Graph: client objects()", graphSync, graphSync.events);
  // Success needs the full count from both clients, so a listing that stops before its last page
  // fails the run instead of passing as a fast one.
  return googleSync.events == kEvents && graphSync.events == kEvents ? 0 : 1;
}
