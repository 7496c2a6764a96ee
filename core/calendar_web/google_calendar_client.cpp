/*
 * Turns calendar calls into Google Calendar REST requests and the JSON answers into CalDAV-style
 * records. Each call goes through request(), which hands any answer outside 200 to 299 to fail(),
 * so the code after it only sees successful bodies. Listings run through pages(), which follows
 * page tokens and passes each item to calendarEntry() or eventObject(). Writes build their JSON
 * with eventBody() or from the event just read, and the event Google sends back is converted by
 * writtenObject(). Calendar addresses end in a slash, because event addresses are made by
 * appending "events" to them.
 */
#include "core/calendar_web/google_calendar_client.hpp"

#include <algorithm>
#include <set>

#include "core/caldav_client/caldav_error.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/icalendar/text_helpers.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

namespace {

using nlohmann::json;
using webcal::Answer;

// A query value encoded as URL components encode one: RFC 3986 unreserved characters and ":" stay.
std::string queryValue(std::string_view value) { return webcal::encodedPathSegment(value, "!$&'()*+,;=@"); }

// An absent answer compares unequal to every string here, so a person without one, like a person
// with an unknown one, becomes NEEDS-ACTION.
std::string googlePartstat(const std::optional<std::string>& response) {
  if (response == "accepted") return "ACCEPTED";
  if (response == "declined") return "DECLINED";
  if (response == "tentative") return "TENTATIVE";
  return "NEEDS-ACTION";
}

// Serves organizers and attendees alike. Only the email is required: without it the person is left
// out, while a missing name stays empty.
std::optional<webcal::EventText::Person> googlePerson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto email = webcal::stringMember(value, "email");
  if (!email || email->empty()) return std::nullopt;
  return webcal::EventText::Person{webcal::stringMember(value, "displayName"), *email,
                                   googlePartstat(webcal::stringMember(value, "responseStatus"))};
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return ical::lowerChar(a) == ical::lowerChar(b); }) != text.end();
}

}  // namespace

// MARK: Errors

std::string GoogleCalendarClient::GoogleError::userDescription() const {
  // The switch has no default, so the return after it is reached only by a value outside the
  // enumeration. An api error with status 500 and message "Backend Error" reads "... (500):
  // Backend Error".
  switch (kind()) {
    case Kind::apiDisabled:
      return localized(
          "Google Calendar isn't switched on for Pelwyn yet (the Google Calendar API is disabled in its Google Cloud "
          "project).");
    case Kind::api:
      return localized("Google Calendar answered with an error (") + std::to_string(status()) + "): " + message();
    case Kind::needsPermission:
      return localized("Pelwyn needs permission to use this Google account's calendars.");
  }
  return {};
}

// MARK: Answers read

// The error of a failed answer (RFC 9110 status plus Google's error body).
void GoogleCalendarClient::fail(long status, std::string_view answerBody) {
  std::optional<std::string> message;
  std::vector<std::string> reasons;
  // With exceptions switched off, a body that is not JSON gives a discarded value, which is no
  // object. An HTML error page therefore skips the block below and still ends in a typed error
  // carrying the status text.
  const json body = json::parse(answerBody, nullptr, false);
  // The contains() test has to come before the subscript, since a const json must not be
  // subscripted with a key it lacks.
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const json& error = body["error"];
    message = webcal::stringMember(error, "message");
    if (error.contains("errors") && error["errors"].is_array()) {
      for (const auto& detail : error["errors"]) {
        if (auto reason = webcal::stringMember(detail, "reason")) reasons.push_back(*reason);
      }
    }
  }
  const std::string text = message.value_or(webcal::statusText(status));
  const auto hasReason = [&](std::string_view r) {
    return std::find(reasons.begin(), reasons.end(), r) != reasons.end();
  };
  // The 401 case leaves as the shared CalDAV error rather than a GoogleError, so handlers that
  // catch only GoogleError, such as the one in remove(), let it pass.
  if (status == 401) throw CalDAVError::unauthorized();
  // A 403 has several meanings, told apart by reason code or by message wording. The disabled API
  // is tested first, so it wins if both tests would match. A 403 matching neither falls through to
  // a plain api error with status 403.
  if (status == 403) {
    if (hasReason("accessNotConfigured") || text.find("has not been used") != std::string::npos ||
        text.find("is disabled") != std::string::npos) {
      throw GoogleError::apiDisabled(text);
    }
    if (hasReason("insufficientPermissions") || containsIgnoringCase(text, "insufficient")) {
      throw GoogleError::needsPermission();
    }
  }
  throw GoogleError::api(status, text);
}

// A missing "items" gives an empty page, which may still carry a token for the next one. An
// "items" that is present but not an array, null included, is a bad response.
GoogleCalendarClient::Page GoogleCalendarClient::listingPage(std::string_view body) {
  json page = webcal::parseJSON(body);
  if (!page.is_object()) throw CalDAVError::badResponse();
  Page result;
  if (auto items = page.find("items"); items != page.end()) {
    if (!items->is_array()) throw CalDAVError::badResponse();
    result.items.reserve(items->size());
    // The items are moved out of the parsed page, which is why it is not const. "nextPageToken" is
    // a separate member and can still be read afterwards.
    for (auto& item : *items) result.items.push_back(std::move(item));
  }
  result.nextPageToken = webcal::stringMember(page, "nextPageToken");
  return result;
}

std::optional<CalDAVCalendar> GoogleCalendarClient::calendarEntry(const json& item, std::string_view base) {
  // The id is demanded before the hidden and deleted flags are looked at, so even a hidden entry
  // without an id throws.
  const std::string id = webcal::requiredString(item, "id");
  if (webcal::boolMember(item, "hidden").value_or(false) || webcal::boolMember(item, "deleted").value_or(false)) {
    return std::nullopt;
  }
  // "/", "#" and "?" are named for encoding too, because inside an id they would split or end the
  // path. With the default base, the id "primary" gives ".../calendar/v3/calendars/primary/".
  const std::string href = std::string(base) + "calendars/" + webcal::encodedPathSegment(id, "/#?") + "/";
  if (!davurl::parse(href)) return std::nullopt;
  CalDAVCalendar calendar;
  calendar.href = href;
  // The user's own name for the calendar comes first, then its general name, then the id, so the
  // title falls back to something present.
  calendar.title =
      webcal::stringMember(item, "summaryOverride").value_or(webcal::stringMember(item, "summary").value_or(id));
  // Needs "#" and at least six more characters, and keeps just the first seven in upper case:
  // "#9fe1e7ff" becomes "#9FE1E7". Other values leave the colour unset, and the calendar is still
  // listed.
  if (auto color = webcal::stringMember(item, "backgroundColor")) {
    const std::string text = webcal::trimmed(*color);
    if (text.starts_with('#') && text.size() > 6) calendar.colorHex = ical::upper(text.substr(0, 7));
  }
  const auto role = webcal::stringMember(item, "accessRole");
  // A missing role matches neither string, so the calendar counts as read-only, as it does for
  // "reader".
  calendar.isWritable = role == "owner" || role == "writer";
  return calendar;
}

std::optional<std::string> GoogleCalendarClient::changeTag(std::string_view body) {
  return webcal::stringMember(webcal::parseJSON(body), "updated");
}

// MARK: Requests

GoogleCalendarClient::GoogleCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session,
                                           Options options)
    : transport_(std::move(options.base), std::move(accessToken), std::move(session), {}, options.limits),
      calendar_(std::move(options.calendar)) {}

GoogleCalendarClient::GoogleCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session)
    : GoogleCalendarClient(std::move(accessToken), std::move(session), Options{}) {}

// Returns only answers with a status from 200 to 299. fail() never returns, so callers need no
// status check of their own.
Answer GoogleCalendarClient::request(std::string_view method, const std::string& url, const json* body,
                                     std::vector<std::pair<std::string, std::string>> headers) const {
  Answer answer = transport_.send(method, url, body, std::move(headers));
  if (answer.status < 200 || answer.status > 299) fail(answer.status, answer.body);
  return answer;
}

// The url must not have a query yet, since the first pair is always joined with "?". Two pairs on
// "x/events" give "x/events?maxResults=1&fields=updated". Values are encoded but names are not, so
// names must be plain literals.
std::string GoogleCalendarClient::withQuery(const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& query) {
  std::string text = url;
  char separator = '?';
  for (const auto& [name, value] : query) {
    text += separator + name + "=" + queryValue(value);
    separator = '&';
  }
  return text;
}

// The definition can stay in this source file because calendars() and objects(), which instantiate
// it, are here as well. Items are visited as their page arrives, so if a later page throws, the
// visitor has already seen the earlier ones.
template <class Visit>
void GoogleCalendarClient::pages(const std::string& url, const std::vector<std::pair<std::string, std::string>>& query,
                                 std::size_t itemLimit, Visit visit) const {
  webcal::ListingBudget budget(transport_.limits(), itemLimit);
  std::optional<std::string> pageToken;
  std::set<std::string> tokensSeen;
  do {
    budget.nextPage();
    // Copied afresh on each round, so that a request carries one pageToken at most instead of
    // collecting those of earlier pages.
    auto pageQuery = query;
    if (pageToken) pageQuery.emplace_back("pageToken", *pageToken);
    Page page = listingPage(request("GET", withQuery(url, pageQuery)).body);
    budget.addItems(page.items.size());
    for (const auto& item : page.items) visit(item);
    pageToken = std::move(page.nextPageToken);
    // A server that hands out the same token again would keep the loop going for ever.
    if (pageToken && !tokensSeen.insert(*pageToken).second) throw CalDAVError::badResponse();
  } while (pageToken);
}

std::vector<CalDAVCalendar> GoogleCalendarClient::calendars() const {
  std::vector<CalDAVCalendar> result;
  pages(transport_.base() + "users/me/calendarList", {{"maxResults", "250"}}, transport_.limits().calendars,
        [&](const json& item) {
          if (auto calendar = calendarEntry(item, transport_.base())) result.push_back(std::move(*calendar));
        });
  // Change tags are read after the whole listing, with one extra request per calendar: ten
  // calendars cost ten more. The query asks for the "updated" field alone to keep the answers
  // small.
  for (auto& calendar : result) {
    try {
      calendar.ctag = changeTag(
          request("GET", withQuery(calendar.href + "events", {{"maxResults", "1"}, {"fields", "updated"}})).body);
    } catch (const std::exception&) {
      // A calendar without a change tag is read in full at the next sync; the listing stands.
    }
  }
  return result;
}

std::vector<CalDAVObject> GoogleCalendarClient::objects(std::string_view calendarHref, Instant from, Instant to) const {
  std::vector<CalDAVObject> result;
  // Taken once, so that all the objects of one listing carry the same stamp even when it spans
  // several pages.
  const Instant stamp = webcal::now();
  pages(std::string(calendarHref) + "events",
        {{"singleEvents", "true"},
         {"timeMin", webcal::isoUTC(from)},
         {"timeMax", webcal::isoUTC(to)},
         {"maxResults", "2500"}},
        transport_.limits().events, [&](const json& item) {
          // Called for its exception, not its result. eventObject() would quietly skip an item
          // without an id, whereas here it fails the whole listing.
          webcal::requiredString(item, "id");
          if (auto object = eventObject(item, calendarHref, calendar_, stamp)) result.push_back(std::move(*object));
        });
  return result;
}

// Converts the answer to a write. eventObject() may give nothing, for example for a cancelled
// event, and callers must return an object, so that becomes a bad response. The server has already
// accepted the write by then, so this error does not mean that nothing changed.
CalDAVObject GoogleCalendarClient::writtenObject(const Answer& answer, std::string_view calendarHref) const {
  auto object = eventObject(webcal::parseJSON(answer.body), calendarHref, calendar_, webcal::now());
  if (!object) throw CalDAVError::badResponse();
  return *object;
}

CalDAVObject GoogleCalendarClient::create(const CalendarStore::NewEvent& event, std::string_view calendarHref) const {
  const json body = eventBody(event, calendar_, false);
  const Answer answer =
      request("POST", withQuery(std::string(calendarHref) + "events", {{"sendUpdates", "all"}}), &body);
  return writtenObject(answer, calendarHref);
}

CalDAVObject GoogleCalendarClient::update(const CalendarStore::NewEvent& event, std::string_view eventHref,
                                          std::string_view calendarHref) const {
  json body = eventBody(event, calendar_, true);
  // The current event is read before the PATCH because Google replaces an array as a whole.
  // Sending only the new guest list would lose the answers of guests who stay, so their current
  // entries, matched by email, are merged in first.
  const json current = webcal::parseJSON(request("GET", std::string(eventHref)).body);
  if (current.is_object() && current.contains("attendees")) {
    body["attendees"] = webcal::keepingAttendees(body["attendees"], current["attendees"],
                                                 [](const json& a) { return webcal::stringMember(a, "email"); }, {});
  }
  const Answer answer = request(
      "PATCH", withQuery(std::string(eventHref), {{"sendUpdates", event.notifyAttendees ? "all" : "none"}}), &body);
  return writtenObject(answer, calendarHref);
}

void GoogleCalendarClient::remove(std::string_view eventHref, const std::optional<std::string>& ifMatch) const {
  std::vector<std::pair<std::string, std::string>> headers;
  if (ifMatch) headers.emplace_back("If-Match", *ifMatch);
  try {
    request("DELETE", std::string(eventHref), nullptr, std::move(headers));
  } catch (const GoogleError& error) {
    // Gone already (404 or 410) is the result the caller wanted. Other failures are rethrown,
    // among them 412, the standard answer when the If-Match tag no longer fits.
    if (error.kind() == GoogleError::Kind::api && (error.status() == 404 || error.status() == 410)) return;
    throw;
  }
}

CalDAVObject GoogleCalendarClient::respond(Invitation::Response response, std::string_view eventHref,
                                           std::string_view calendarHref) const {
  json event = webcal::parseJSON(request("GET", std::string(eventHref)).body);
  if (!event.is_object() || event.empty() || !event.contains("attendees") || !event["attendees"].is_array()) {
    throw CalDAVError::badResponse();
  }
  // A reference into the event, so the change below edits the list in place. The full list is sent
  // back, other guests included, because the PATCH replaces it.
  json& attendees = event["attendees"];
  const char* status = response == Invitation::Response::accepted    ? "accepted"
                       : response == Invitation::Response::tentative ? "tentative"
                                                                     : "declined";
  for (auto& attendee : attendees) {
    // Thrown before any PATCH is sent, so a malformed list changes nothing on the server.
    if (!attendee.is_object()) throw CalDAVError::badResponse();
    if (webcal::boolMember(attendee, "self").value_or(false)) attendee["responseStatus"] = status;
  }
  const json body = {{"attendees", attendees}};
  const Answer answer = request("PATCH", withQuery(std::string(eventHref), {{"sendUpdates", "all"}}), &body);
  return writtenObject(answer, calendarHref);
}

// MARK: Conversions

std::optional<std::pair<Instant, bool>> GoogleCalendarClient::instant(const json& when, const Calendar& calendar) {
  if (!when.is_object()) return std::nullopt;
  // Once "dateTime" is read as a string it decides the outcome: if it cannot be parsed, the result
  // is nothing, without a try at "date".
  if (auto dateTime = webcal::stringMember(when, "dateTime")) {
    auto value = webcal::parseRFC3339(*dateTime);
    if (!value) return std::nullopt;
    return std::pair{*value, false};
  }
  if (auto date = webcal::stringMember(when, "date")) {
    auto value = webcal::parseDay(*date, calendar);
    if (!value) return std::nullopt;
    return std::pair{*value, true};
  }
  return std::nullopt;
}

std::optional<CalDAVObject> GoogleCalendarClient::eventObject(const json& event, std::string_view calendarHref,
                                                              const Calendar& calendar, Instant now) {
  const auto id = webcal::stringMember(event, "id");
  // Skipped events give nothing rather than an error, so one cancelled or unusable event does not
  // stop a listing.
  if (!id || !webcal::isPlainId(*id) || webcal::stringMember(event, "status") == "cancelled") return std::nullopt;
  if (!event.contains("start") || !event.contains("end")) return std::nullopt;
  const auto start = instant(event["start"], calendar);
  const auto end = instant(event["end"], calendar);
  if (!start || !end) return std::nullopt;
  const std::string href = std::string(calendarHref) + "events/" + webcal::encodedPathSegment(*id, "/#?");
  if (!davurl::parse(href)) return std::nullopt;

  webcal::EventText text;
  text.uid = *id;
  // The start alone decides whether the event is all-day; the flag that came with the end is not
  // consulted.
  text.isAllDay = start->second;
  text.start = start->first;
  text.end = end->first;
  text.title = webcal::stringMember(event, "summary").value_or(localized("(No title)"));
  text.location = webcal::stringMember(event, "location");
  text.description = webcal::stringMember(event, "description");
  // An unparseable link is dropped and the event kept, unlike the event's own address above,
  // without which there is no object.
  if (auto link = webcal::stringMember(event, "htmlLink"); link && davurl::parse(*link)) text.url = link;
  if (event.contains("organizer")) {
    if (auto organizer = googlePerson(event["organizer"])) text.organizer = organizer;
  }
  if (event.contains("attendees") && event["attendees"].is_array()) {
    for (const auto& attendee : event["attendees"]) {
      if (auto entry = googlePerson(attendee)) text.attendees.push_back(std::move(*entry));
    }
  }
  // Present on occurrences of a repeating event. The address is built in the same way as the
  // event's own, so it names the series' master in the same calendar. If the id or address is
  // unusable, the occurrence is kept without it.
  if (auto series = webcal::stringMember(event, "recurringEventId"); series && webcal::isPlainId(*series)) {
    const std::string url = std::string(calendarHref) + "events/" + webcal::encodedPathSegment(*series, "/#?");
    if (davurl::parse(url)) text.seriesURL = url;
  }
  return CalDAVObject{href, webcal::stringMember(event, "etag"), webcal::icsText(text, calendar, now)};
}

// A key left out of a PATCH keeps its value at Google, so what is omitted matters. An update
// without alerts leaves the reminders alone, and one that does not repeat sends no "recurrence".
json GoogleCalendarClient::eventBody(const CalendarStore::NewEvent& event, const Calendar& calendar, bool forUpdate) {
  json body = json::object();
  body["summary"] = event.title;
  const std::string location = event.location.value_or("");
  // A new event simply omits an empty location. An update has to send "", or the old text would
  // survive; the description follows the same rule.
  if (!location.empty() || forUpdate) body["location"] = location;
  const std::string description = webcal::notesWithURL(event);
  if (!description.empty() || forUpdate) body["description"] = description;
  if (event.isAllDay) {
    body["start"] = {{"date", webcal::dayText(event.start, calendar)}};
    // Google's all-day end date is exclusive: an event on 3 May alone is sent with start 3 May and
    // end 4 May.
    body["end"] = {{"date", webcal::dayText(webcal::allDayExclusiveEnd(event.start, event.end, calendar), calendar)}};
  } else {
    const std::string zone = calendar.timeZone.identifier();
    // The instant is already exact in UTC. The zone is named as well because Google expands
    // repeating events in it, keeping their local time across clock changes.
    body["start"] = {{"dateTime", webcal::isoUTC(event.start)}, {"timeZone", zone}};
    // An end before the start is raised to the start, giving an event of zero length rather than a
    // negative one.
    body["end"] = {{"dateTime", webcal::isoUTC(std::max(event.start, event.end))}, {"timeZone", zone}};
  }
  if (event.repeats != CalendarStore::Repeat::never) {
    std::string frequency = ical::upper(CalendarStore::rawValue(event.repeats));
    body["recurrence"] = json::array({"RRULE:FREQ=" + frequency});
  }
  // Unset alerts write nothing, while an empty list writes no overrides with the defaults off,
  // which means no reminders at all.
  if (event.alerts) {
    // The set drops duplicates and sorts ascending, so the limit below keeps the shortest lead
    // times: 60, 10, 10, 5, 30, 120 and 1440 become 5, 10, 30, 60 and 120.
    std::set<int> distinct(event.alerts->begin(), event.alerts->end());
    json overrides = json::array();
    for (const int minutes : distinct) {
      if (overrides.size() == 5) break;
      overrides.push_back({{"method", "popup"}, {"minutes", minutes}});
    }
    body["reminders"] = {{"useDefault", false}, {"overrides", overrides}};
  }
  json attendees = json::array();
  for (const auto& attendee : event.attendees) {
    json entry = {{"email", attendee.address}};
    if (attendee.name && !attendee.name->empty()) entry["displayName"] = *attendee.name;
    attendees.push_back(std::move(entry));
  }
  // Written even when empty, so that an update which removes the last guest clears the list at
  // Google. update() also relies on the key being there when it merges.
  body["attendees"] = std::move(attendees);
  return body;
}

}  // namespace quenvale
