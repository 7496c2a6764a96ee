/*
 * Turns calls on calendars and events into blocking Graph requests, and Graph's JSON into
 * CalDAV-style records. A listing goes through pages, which requests a page, has listingPage take
 * it apart and hands each item to a callback that converts it. A write builds its JSON with
 * eventBody, sends it through request and reads the answer back through writtenObject. An answer
 * outside 2xx ends in fail, which throws, so code after a request can count on success. The const
 * methods share the transport and the user's calendar, and the hrefs they build are the ones that
 * later calls take.
 */
#include "core/calendar_web/microsoft_calendar_client.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/caldav_client/caldav_error.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

namespace {

using nlohmann::json;
using webcal::Answer;

// Characters to be escaped in an id when it becomes a path segment: "AA/b==" turns into
// "AA%2Fb%3D%3D". Left as it is, a "/" would split the id into two segments and a "?" or "#" would
// end the path.
constexpr std::string_view idReserved = "/#?=+";

// An organizer counts as having accepted. A missing status, a missing response or a value not
// listed here falls through to NEEDS-ACTION.
std::string graphPartstat(const json& person) {
  std::optional<std::string> response;
  if (person.contains("status")) response = webcal::stringMember(person["status"], "response");
  if (response == "accepted" || response == "organizer") return "ACCEPTED";
  if (response == "declined") return "DECLINED";
  if (response == "tentativelyAccepted") return "TENTATIVE";
  return "NEEDS-ACTION";
}

// A person without an emailAddress object is dropped, but one with a name and no address comes
// back with an empty address. The conversion tests expect such a person to be absent from the
// finished iCalendar text.
std::optional<webcal::EventText::Person> graphPerson(const json& value) {
  if (!value.is_object() || !value.contains("emailAddress") || !value["emailAddress"].is_object()) return std::nullopt;
  const json& address = value["emailAddress"];
  return webcal::EventText::Person{webcal::stringMember(address, "name"),
                                   webcal::stringMember(address, "address").value_or(""), graphPartstat(value)};
}

std::optional<std::string> namedColor(const std::optional<std::string>& name) {
  static const std::map<std::string, std::string, std::less<>> colors{
      {"lightBlue", "#5B9BD5"}, {"lightGreen", "#70AD47"},  {"lightOrange", "#ED7D31"},
      {"lightGray", "#A5A5A5"}, {"lightYellow", "#FFC000"}, {"lightTeal", "#4BACC6"},
      {"lightPink", "#E96DA4"}, {"lightBrown", "#A0785A"},  {"lightRed", "#E74856"}};
  if (!name) return std::nullopt;
  const auto found = colors.find(*name);
  // A name outside the table gives no color instead of a substitute, so the calendar's colorHex
  // stays unset.
  if (found == colors.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> calendarColor(const json& item) {
  if (auto hex = webcal::stringMember(item, "hexColor"); hex && !hex->empty()) {
    const std::string text = webcal::trimmed(*hex);
    // Cuts the value to "#" and six characters, so "#5b9bd5ff" becomes "#5B9BD5". A shorter value,
    // or one without "#", falls through to the named color.
    if (text.starts_with('#') && text.size() >= 7) return ical::upper(text.substr(0, 7));
  }
  return namedColor(webcal::stringMember(item, "color"));
}

// Writes wall-clock time in the calendar's own zone, with no offset; the zone has to travel beside
// it, as eventBody does. With `midnight` set the date is kept and the time zeroed: 23:59 on 26
// October gives "2025-10-26T00:00:00". That also holds for a day whose first moment is 01:00.
std::string localText(Instant instant, const Calendar& calendar, bool midnight) {
  const auto f = calendar.fields(instant);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(f.year), f.month, f.day,
                midnight ? 0 : f.hour, midnight ? 0 : f.minute, midnight ? 0 : f.second);
  return text;
}

// Line breaks as one form and no white space at the ends: Graph's preview of a body differs from
// the text the user saw in nothing else.
std::string comparable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the second half of a "\r\n" pair, so it counts as one break: "a\r\nb" and "a\rb"
      // both give "a\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  const auto first = out.find_first_not_of(" \t\n");
  // Text of nothing but white space ends here; substr with npos as its start would throw.
  if (first == std::string::npos) return {};
  // Both positions are inclusive, hence the + 1: in "  ab " they are 2 and 3, a length of 2.
  return out.substr(first, out.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

// MARK: Errors

std::string MicrosoftCalendarClient::MicrosoftError::userDescription() const {
  // This case comes first because needsPermission carries status 0 and an empty message, which the
  // general text below would print.
  if (kind() == Kind::needsPermission)
    return localized("Pelwyn needs permission to use this Microsoft account's calendars.");
  return localized("Outlook Calendar answered with an error (") + std::to_string(status()) + "): " + message();
}

// MARK: Answers read

void MicrosoftCalendarClient::fail(long status, std::string_view answerBody) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object. An HTML error page therefore still leads to an error by status and not to a parse
  // error.
  const json body = json::parse(answerBody, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    code = webcal::stringMember(body["error"], "code");
    message = webcal::stringMember(body["error"], "message");
  }
  // Decided by the status alone, before the codes are looked at, so a 401 with an unreadable body
  // is reported the same way.
  if (status == 401) throw CalDAVError::unauthorized();
  // A 403 asks for permission just for these two codes. With another code, or none, it becomes an
  // ordinary API error that keeps its status.
  if (status == 403 && (code == "ErrorAccessDenied" || code == "Authorization_RequestDenied")) {
    throw MicrosoftError::needsPermission();
  }
  throw MicrosoftError::api(status, message.value_or(webcal::statusText(status)));
}

MicrosoftCalendarClient::Page MicrosoftCalendarClient::listingPage(std::string_view body) {
  json page = webcal::parseJSON(body);
  if (!page.is_object() || !page.contains("value") || !page["value"].is_array()) throw CalDAVError::badResponse();
  Page result;
  result.items.reserve(page["value"].size());
  // Moves the elements out of the page's array. The page object itself stays whole, so the next
  // link can still be read from it afterwards.
  for (auto& item : page["value"]) result.items.push_back(std::move(item));
  // No link means the last page: pages stops when this is empty.
  result.nextLink = webcal::stringMember(page, "@odata.nextLink");
  return result;
}

std::optional<CalDAVCalendar> MicrosoftCalendarClient::calendarEntry(const json& item, std::string_view base) {
  const std::string id = webcal::requiredString(item, "id");
  // The slash at the end matters: objects, create and the marker read in calendars append
  // "calendarView?…" or "events" straight to this href.
  const std::string href = std::string(base) + "me/calendars/" + webcal::encodedPathSegment(id, idReserved) + "/";
  if (!davurl::parse(href)) return std::nullopt;
  CalDAVCalendar calendar;
  calendar.href = href;
  calendar.title = webcal::stringMember(item, "name").value_or(localized("Calendar"));
  calendar.colorHex = calendarColor(item);
  // Without a "canEdit" flag the calendar is taken as read-only.
  calendar.isWritable = webcal::boolMember(item, "canEdit").value_or(false);
  return calendar;
}

// Joins count and time, as in "12-2025-05-01T10:00:00Z", because neither is enough alone. Deleting
// an older event leaves the newest time as it was but lowers the count; editing an event leaves
// the count but moves the time. An empty calendar gives "0-".
std::optional<std::string> MicrosoftCalendarClient::changeTag(std::string_view body) {
  const json marker = webcal::parseJSON(body);
  if (!marker.is_object() || !marker.contains("value") || !marker["value"].is_array()) return std::nullopt;
  std::string tag = std::to_string(marker.contains("@odata.count") && marker["@odata.count"].is_number_integer()
                                       ? marker["@odata.count"].get<long long>()
                                       : 0) +
                    "-";
  // The first item is the newest because the request in calendars sorts by lastModifiedDateTime,
  // descending, and asks for one item. Another order there would make the tag miss changes.
  if (!marker["value"].empty()) tag += webcal::stringMember(marker["value"][0], "lastModifiedDateTime").value_or("");
  return tag;
}

// MARK: Requests

MicrosoftCalendarClient::MicrosoftCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session,
                                                 Options options)
    : transport_(std::move(options.base), std::move(accessToken), std::move(session),
                 {{"Prefer", "outlook.timezone=\"UTC\""}, {"ConsistencyLevel", "eventual"}}, options.limits),
      calendar_(std::move(options.calendar)) {}

MicrosoftCalendarClient::MicrosoftCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session)
    : MicrosoftCalendarClient(std::move(accessToken), std::move(session), Options{}) {}

// The one way to the network for this class. A null `body` stands for a request without one, and a
// status outside 200 to 299 leaves through fail, so a returned answer is a success.
Answer MicrosoftCalendarClient::request(std::string_view method, const std::string& url, const json* body,
                                        std::vector<std::pair<std::string, std::string>> headers) const {
  Answer answer = transport_.send(method, url, body, std::move(headers));
  if (answer.status < 200 || answer.status > 299) fail(answer.status, answer.body);
  return answer;
}

// Items are visited in the server's order, a page at a time, before the next page is requested. An
// error on a later page leaves by exception, so calendars and objects return a whole list or none.
template <class Visit>
void MicrosoftCalendarClient::pages(std::string url, std::size_t itemLimit, Visit visit) const {
  webcal::ListingBudget budget(transport_.limits(), itemLimit);
  std::set<std::string> seen;
  while (true) {
    // Counted before the request, as the items are counted before they are visited, so the limits
    // apply ahead of the work they bound.
    budget.nextPage();
    Page page = listingPage(request("GET", url).body);
    budget.addItems(page.items.size());
    for (const auto& item : page.items) visit(item);
    auto next = std::move(page.nextLink);
    if (!next) return;
    // The link is followed with the bearer token: only on the API's own origin, and never twice.
    transport_.requireOwnURL(*next);
    // insert reports false for a link already followed, which turns a ring of pages into an error
    // instead of an endless loop.
    if (!seen.insert(*next).second) throw CalDAVError::badResponse();
    url = std::move(*next);
  }
}

// Used for an event's own href and for its series' master, so both have the same form and can be
// compared or requested alike.
std::string MicrosoftCalendarClient::eventHref(std::string_view id) const {
  return transport_.base() + "me/events/" + webcal::encodedPathSegment(id, idReserved);
}

std::vector<CalDAVCalendar> MicrosoftCalendarClient::calendars() const {
  std::vector<CalDAVCalendar> result;
  pages(transport_.base() + "me/calendars?$top=100", transport_.limits().calendars, [&](const json& item) {
    if (auto calendar = calendarEntry(item, transport_.base())) result.push_back(std::move(*calendar));
  });
  // The second round sends one more request for each calendar found, after the listing is
  // complete.
  for (auto& calendar : result) {
    // The try stands inside the loop, so a failed marker read costs this calendar its tag and the
    // others still get theirs.
    try {
      if (auto tag = changeTag(
              request("GET",
                      calendar.href +
                          "events?$top=1&$count=true&$select=lastModifiedDateTime&$orderby=lastModifiedDateTime%20desc")
                  .body)) {
        calendar.ctag = std::move(*tag);
      }
    } catch (const std::exception&) {
      // A calendar without a change tag is read in full at the next sync; the listing stands.
    }
  }
  return result;
}

std::vector<CalDAVObject> MicrosoftCalendarClient::objects(std::string_view calendarHref, Instant from,
                                                           Instant to) const {
  // `calendarHref` must end in a slash, as calendarEntry writes it. 500 is the size of a page, not
  // of the result: further events come through the next links.
  const std::string url = std::string(calendarHref) + "calendarView?startDateTime=" + webcal::isoUTC(from) +
                          "&endDateTime=" + webcal::isoUTC(to) +
                          "&$top=500&$select=id,subject,bodyPreview,webLink,isAllDay,isCancelled,start,end,location,"
                          "organizer,attendees,seriesMasterId";
  std::vector<CalDAVObject> result;
  // Taken once, so all objects of a listing carry the same stamp.
  const Instant stamp = webcal::now();
  pages(url, transport_.limits().events, [&](const json& item) {
    // Called for its exception alone. eventObject would quietly skip an item without an id, and
    // the list would then look complete while lacking an event.
    webcal::requiredString(item, "id");
    for (const char* key : {"start", "end"}) {
      // The same strictness for a start or end that is present but has no "dateTime". An item with
      // no start or end at all passes here and is skipped by eventObject.
      if (item.contains(key)) webcal::requiredString(item[key], "dateTime");
    }
    if (auto object = eventObject(item, stamp)) result.push_back(std::move(*object));
  });
  return result;
}

CalDAVObject MicrosoftCalendarClient::writtenObject(const Answer& answer) const {
  auto object = eventObject(webcal::parseJSON(answer.body), webcal::now());
  // A listing may skip an event it cannot convert; a write has to return one. The server has
  // already accepted the change when this is thrown.
  if (!object) throw CalDAVError::badResponse();
  return *object;
}

CalDAVObject MicrosoftCalendarClient::create(const CalendarStore::NewEvent& event,
                                             std::string_view calendarHref) const {
  json body = eventBody(event, calendar_, false);
  // eventBody leaves the reminder keys out when alerts are unset, which is right for a change. For
  // a new event that would leave the choice to the server, so the reminder is switched off
  // outright.
  if (!event.alerts) body["isReminderOn"] = false;
  return writtenObject(request("POST", std::string(calendarHref) + "events", &body));
}

// Builds the full body first, then reads the event's current state and takes out or corrects what
// the user did not change, and last sends the rest. Keys missing from a PATCH keep their values at
// the server.
CalDAVObject MicrosoftCalendarClient::update(const CalendarStore::NewEvent& event, std::string_view eventHref,
                                             std::string_view) const {
  json body = eventBody(event, calendar_, true);
  // The stored description is Graph's preview of the body (a short plain-text cut). Writing it back
  // would replace a long or formatted body by its first lines, so the body is sent only when the
  // user changed the text.
  const json current =
      webcal::parseJSON(request("GET", std::string(eventHref) + "?$select=body,bodyPreview,attendees").body);
  if (current.is_object() && current.contains("attendees")) {
    // Attendees who stay keep their kind (optional, resource); Graph keeps their answers itself.
    body["attendees"] = webcal::keepingAttendees(
        body["attendees"], current["attendees"],
        [](const json& a) {
          // Attendees are matched by address. An entry without one gives no key to match by.
          return a.contains("emailAddress") ? webcal::stringMember(a["emailAddress"], "address") : std::nullopt;
        },
        {"type"});
  }
  const auto preview = webcal::stringMember(current, "bodyPreview").value_or("");
  std::optional<std::string> fullText;
  // Just a plain-text body can be compared with the notes in full. For an HTML body `fullText`
  // stays empty and the preview alone decides.
  if (current.contains("body") && webcal::stringMember(current["body"], "contentType") == "text") {
    fullText = webcal::stringMember(current["body"], "content");
  }
  const std::string wanted = comparable(webcal::notesWithURL(event));
  // With the preview "Agenda", the notes "Agenda\r\n" compare equal and the body is left out.
  // Emptied notes differ from that preview, so an empty body is sent and clears the text.
  if (wanted == comparable(preview) || (fullText && wanted == comparable(*fullText))) body.erase("body");
  return writtenObject(request("PATCH", std::string(eventHref), &body));
}

void MicrosoftCalendarClient::remove(std::string_view eventHref, const std::optional<std::string>& ifMatch) const {
  std::vector<std::pair<std::string, std::string>> headers;
  if (ifMatch) headers.emplace_back("If-Match", *ifMatch);
  try {
    request("DELETE", std::string(eventHref), nullptr, std::move(headers));
  } catch (const MicrosoftError& error) {
    // An event already gone is what the caller wanted, so 404 and 410 count as success. Other
    // failures are passed on, among them a 412 when `ifMatch` no longer fits.
    if (error.kind() == MicrosoftError::Kind::api && (error.status() == 404 || error.status() == 410)) return;
    throw;
  }
}

void MicrosoftCalendarClient::respond(Invitation::Response response, std::string_view eventHref) const {
  // Whatever is neither accepted nor tentative is sent as a decline, so a value added to Response
  // needs its own branch here.
  const char* action = response == Invitation::Response::accepted    ? "accept"
                       : response == Invitation::Response::tentative ? "tentativelyAccept"
                                                                     : "decline";
  const json body = {{"sendResponse", true}};
  request("POST", std::string(eventHref) + "/" + action, &body);
}

// MARK: Conversions

std::optional<Instant> MicrosoftCalendarClient::instant(const json& when, bool isAllDay, const Calendar& calendar) {
  const auto dateTime = webcal::stringMember(when, "dateTime");
  // 19 is the length of "2025-03-01T10:00:00". The check also covers both substr calls below;
  // "July first" is rejected here.
  if (!dateTime || dateTime->size() < 19) return std::nullopt;
  // The zone is ignored for all-day events. Midnight UTC on 1 May, read as an instant, would be
  // 20:00 on 30 April in Santiago and move the event by a day.
  if (isAllDay) return webcal::parseDay(std::string_view(*dateTime).substr(0, 10), calendar);
  const auto zoneName = webcal::stringMember(when, "timeZone");
  std::optional<TimeZone> zone;
  if (zoneName) zone = CalendarObject::timeZone(*zoneName);
  // An absent or unknown zone name is read as UTC, which is also the zone the Prefer header asks
  // Graph to answer in.
  const Calendar inZone = calendar.withTimeZone(zone.value_or(TimeZone::utc()));
  // The wall-clock time read as if it were UTC, then placed in its zone.
  const auto asUTC = webcal::parseRFC3339(dateTime->substr(0, 19) + "Z");
  if (!asUTC) return std::nullopt;
  // "2025-07-01T10:00:00.0000000" loses its fraction and is read as 10:00 UTC; placed in a zone
  // two hours ahead, it becomes 08:00 UTC.
  return inZone.timeZone.instantFromLocalSeconds(secondsOf(*asUTC));
}

std::optional<CalDAVObject> MicrosoftCalendarClient::eventObject(const json& event, Instant now) const {
  const auto id = webcal::stringMember(event, "id");
  // The id becomes a UID line below, so one that is empty or holds a line break is turned away
  // before it can reach the text.
  if (!id || !webcal::isPlainId(*id) || webcal::boolMember(event, "isCancelled").value_or(false)) return std::nullopt;
  if (!event.contains("start") || !event.contains("end")) return std::nullopt;
  const bool allDay = webcal::boolMember(event, "isAllDay").value_or(false);
  const auto start = instant(event["start"], allDay, calendar_);
  const auto end = instant(event["end"], allDay, calendar_);
  if (!start || !end) return std::nullopt;
  const std::string href = eventHref(*id);
  if (!davurl::parse(href)) return std::nullopt;

  webcal::EventText text;
  // The UID keeps the raw id, while the href holds it percent-encoded.
  text.uid = *id;
  text.isAllDay = allDay;
  text.start = *start;
  text.end = *end;
  text.title = webcal::stringMember(event, "subject").value_or(localized("(No title)"));
  if (event.contains("location")) text.location = webcal::stringMember(event["location"], "displayName");
  text.description = webcal::stringMember(event, "bodyPreview");
  // A link that does not parse as a URL is left out; the event itself stays.
  if (auto link = webcal::stringMember(event, "webLink"); link && davurl::parse(*link)) text.url = link;
  if (event.contains("organizer")) text.organizer = graphPerson(event["organizer"]);
  if (event.contains("attendees") && event["attendees"].is_array()) {
    for (const auto& attendee : event["attendees"]) {
      if (auto entry = graphPerson(attendee)) text.attendees.push_back(std::move(*entry));
    }
  }
  // An unusable series id costs the event its series marker and nothing more.
  if (auto series = webcal::stringMember(event, "seriesMasterId"); series && webcal::isPlainId(*series)) {
    const std::string url = eventHref(*series);
    if (davurl::parse(url)) text.seriesURL = url;
  }
  return CalDAVObject{href, webcal::stringMember(event, "@odata.etag"), webcal::icsText(text, calendar_, now)};
}

std::optional<json> MicrosoftCalendarClient::recurrencePattern(CalendarStore::Repeat repeat, Instant start,
                                                               const Calendar& calendar) {
  static constexpr const char* weekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                             "thursday", "friday", "saturday"};
  // Day and month are read in the user's zone. Near midnight the UTC date could name the
  // neighboring day.
  const auto f = calendar.fields(start);
  switch (repeat) {
    case CalendarStore::Repeat::never:
      return std::nullopt;
    case CalendarStore::Repeat::daily:
      return json{{"type", "daily"}, {"interval", 1}};
    case CalendarStore::Repeat::weekly:
      // weekday counts from 1 for Sunday, hence the - 1: Wednesday is 4 and picks index 3. The
      // inner braces make the value an array, even with one day in it.
      return json{{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {weekdays[calendar.weekday(start) - 1]}}};
    case CalendarStore::Repeat::monthly:
      return json{{"type", "absoluteMonthly"}, {"interval", 1}, {"dayOfMonth", f.day}};
    case CalendarStore::Repeat::yearly:
      return json{{"type", "absoluteYearly"}, {"interval", 1}, {"dayOfMonth", f.day}, {"month", f.month}};
  }
  return std::nullopt;
}

json MicrosoftCalendarClient::eventBody(const CalendarStore::NewEvent& event, const Calendar& calendar,
                                        bool forUpdate) {
  const std::string zone = calendar.timeZone.identifier();
  // An end before the start collapses onto the start, so 09:00 to 08:00 is sent as 09:00 to 09:00.
  Instant end = std::max(event.start, event.end);
  // Graph takes the end of an all-day event as the first day after it: 26 October to 23:59 that
  // day ends on the 27th.
  if (event.isAllDay) end = webcal::allDayExclusiveEnd(event.start, event.end, calendar);
  json body = json::object();
  body["subject"] = event.title;
  // Sends local time with the zone's name and not UTC, so that a repeating event keeps its hour
  // when daylight-saving time changes.
  body["start"] = {{"dateTime", localText(event.start, calendar, event.isAllDay)}, {"timeZone", zone}};
  body["end"] = {{"dateTime", localText(end, calendar, event.isAllDay)}, {"timeZone", zone}};
  body["isAllDay"] = event.isAllDay;
  const std::string text = webcal::notesWithURL(event);
  if (!text.empty() || forUpdate) body["body"] = {{"contentType", "text"}, {"content", text}};
  const std::string location = event.location.value_or("");
  if (!location.empty() || forUpdate) body["location"] = {{"displayName", location}};
  // Alerts have three states: unset writes no reminder key, an empty list switches the reminder
  // off, and a filled list switches it on.
  if (event.alerts && !event.alerts->empty()) {
    body["isReminderOn"] = true;
    // One number has to stand for the whole list, and the largest is the earliest reminder: 10, 30
    // and 1440 give 1440.
    body["reminderMinutesBeforeStart"] = *std::max_element(event.alerts->begin(), event.alerts->end());
  } else if (event.alerts) {
    body["isReminderOn"] = false;
  }
  // A non-repeating event writes no "recurrence" key, so on a change the server keeps the pattern
  // it has. Start date and pattern come from the same calendar and so agree on the day.
  if (auto pattern = recurrencePattern(event.repeats, event.start, calendar)) {
    body["recurrence"] = {{"pattern", *pattern},
                          {"range", {{"type", "noEnd"}, {"startDate", webcal::dayText(event.start, calendar)}}}};
  }
  json attendees = json::array();
  for (const auto& attendee : event.attendees) {
    json address = {{"address", attendee.address}};
    if (attendee.name && !attendee.name->empty()) address["name"] = *attendee.name;
    // A new attendee is "required"; update afterwards restores the kind of those who were already
    // there.
    attendees.push_back({{"emailAddress", address}, {"type", "required"}});
  }
  // Written even when empty, so that a change which removed the last attendee empties the list at
  // the server.
  body["attendees"] = std::move(attendees);
  return body;
}

}  // namespace quenvale
