/*
 * Carries requests to one web API and turns its answers into checked values, instants and
 * iCalendar text. BearerTransport::send checks the URL before the token joins the request and
 * measures the body before handing it back, without judging the status. The body can then go
 * through parseJSON and the member readers, which turn a missing or wrongly typed member into an
 * absent value or a bad-response error. The time helpers convert between text and Instant, with
 * the calendar's zone deciding day boundaries. ListingBudget keeps the only counters that change
 * between calls: nextPage comes before a page's request, addItems after its items are read.
 */
#include "core/calendar_web/web_calendar.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "core/caldav_client/caldav_error.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"
#include "core/support/localized.hpp"

namespace quenvale::webcal {

// MARK: Errors

WebCalendarError::WebCalendarError(Kind kind) : std::runtime_error(englishText(kind)), kind_(kind) {}

// The constructor hands this result to std::runtime_error, so it must not be null; the empty
// string at the end covers a value outside the enum.
const char* WebCalendarError::englishText(Kind kind) {
  switch (kind) {
    case Kind::foreignURL:
      return "The calendar service pointed Pelwyn to another server, so Pelwyn stopped instead of sending it the "
             "account's sign-in.";
    case Kind::tooManyPages:
      return "The calendar service kept sending more pages than Pelwyn reads for one calendar.";
    case Kind::tooManyItems:
      return "The calendar holds more events or calendars than Pelwyn reads at once.";
    case Kind::answerTooLarge:
      return "The calendar service sent an answer larger than Pelwyn reads.";
  }
  return "";
}

// Translates at the time of the call, while what() keeps the English text taken at construction.
std::string WebCalendarError::userDescription() const { return localized(englishText(kind_)); }

// MARK: Transport

BearerTransport::BearerTransport(std::string base, std::string accessToken, std::shared_ptr<const HTTPSession> session,
                                 std::vector<std::pair<std::string, std::string>> fixedHeaders, Limits limits)
    : base_(std::move(base)),
      origin_(davurl::origin(base_).value_or("")),
      accessToken_(std::move(accessToken)),
      session_(session ? std::move(session) : std::make_shared<const HTTPSession>()),
      fixedHeaders_(std::move(fixedHeaders)),
      limits_(limits) {}

// origin_ is empty when the base yields no origin, and then every URL is refused. The scheme is
// tested on its own, so an http base refuses even its own URLs.
bool BearerTransport::isOwnURL(std::string_view url) const {
  const auto parts = davurl::parse(url);
  return parts && parts->scheme == "https" && !origin_.empty() && davurl::origin(*parts) == origin_;
}

void BearerTransport::requireOwnURL(std::string_view url) const {
  if (!isOwnURL(url)) throw WebCalendarError(WebCalendarError::Kind::foreignURL);
}

Answer BearerTransport::send(std::string_view method, std::string_view url, const nlohmann::json* body,
                             std::vector<std::pair<std::string, std::string>> extraHeaders) const {
  // Must stay ahead of the rest: below this line the token is copied into a request for this URL.
  requireOwnURL(url);
  HTTPRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.timeout = std::chrono::seconds(30);
  request.httpsOnly = true;
  request.headers.emplace_back("Authorization", "Bearer " + accessToken_);
  request.headers.emplace_back("Cache-Control", "no-cache");
  // Headers are appended, not merged, so a name that is already in the list goes in a second time
  // instead of overriding the first.
  for (const auto& header : fixedHeaders_) request.headers.push_back(header);
  for (auto& header : extraHeaders) request.headers.push_back(std::move(header));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Invalid UTF-8 in a string is written as U+FFFD; with the default strict handler dump would
    // throw a JSON exception, which callers of send are not told to expect.
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  HTTPResponse response = session_->send(request);
  if (response.status < 100) throw CalDAVError::badResponse();
  // The session cuts a body at its own cap: a body that reached it is as unusable as one over ours.
  const std::size_t sessionCap = session_->options().maxBodyBytes;
  // A body of exactly limits_.bodyBytes passes this first test, while one of exactly the session's
  // cap fails the second, since its tail may be gone. A session cap of 0 turns the second test
  // off.
  if (response.body.size() > limits_.bodyBytes || (sessionCap > 0 && response.body.size() >= sessionCap)) {
    throw WebCalendarError(WebCalendarError::Kind::answerTooLarge);
  }
  return {response.status, std::move(response.body), std::move(response.headers)};
}

void ListingBudget::nextPage() {
  // Counts first, then compares: with a limit of 200 the 200th call passes and the 201st throws,
  // so that page is not requested.
  if (++pagesSeen_ > pages_) throw WebCalendarError(WebCalendarError::Kind::tooManyPages);
}

void ListingBudget::addItems(std::size_t count) {
  // The sum runs across pages and is never reset, so each listing needs a budget of its own.
  // Reaching the limit exactly is still allowed.
  itemsSeen_ += count;
  if (itemsSeen_ > items_) throw WebCalendarError(WebCalendarError::Kind::tooManyItems);
}

// MARK: JSON

nlohmann::json parseJSON(std::string_view body) {
  // The false turns exceptions off, so bad input comes back as a discarded value, which the next
  // line turns into the error callers handle.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) throw CalDAVError::badResponse();
  return value;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  // Lets callers pass any JSON value, such as an array or null, without testing it first. A member
  // that is JSON null also counts as absent.
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Nothing is converted: the text "true" or the number 1 is absent, which callers can tell apart
// from false.
std::optional<bool> boolMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// An empty string passes, so an id needs isPlainId as well.
std::string requiredString(const nlohmann::json& object, const char* key) {
  auto value = stringMember(object, key);
  if (!value) throw CalDAVError::badResponse();
  return *value;
}

bool isPlainId(std::string_view id) {
  // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 letters, would be
  // negative there and count as control characters.
  return !id.empty() &&
         std::none_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // For " a b " the first kept index is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain;
  // inner white space stays.
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string statusText(long status) {
  static const std::map<long, const char*> texts{{400, "Bad Request"},
                                                 {401, "Unauthorized"},
                                                 {403, "Forbidden"},
                                                 {404, "Not Found"},
                                                 {405, "Method Not Allowed"},
                                                 {409, "Conflict"},
                                                 {410, "Gone"},
                                                 {412, "Precondition Failed"},
                                                 {413, "Payload Too Large"},
                                                 {429, "Too Many Requests"},
                                                 {500, "Internal Server Error"},
                                                 {501, "Not Implemented"},
                                                 {502, "Bad Gateway"},
                                                 {503, "Service Unavailable"},
                                                 {504, "Gateway Timeout"}};
  const auto found = texts.find(status);
  // Codes outside the table, including successes such as 200, get the fallback.
  return found == texts.end() ? "Unknown Status" : found->second;
}

// MARK: Times

std::string isoUTC(Instant instant) {
  const auto f = TimeZone::utc().local(instant);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(f.year), f.month, f.day,
                f.hour, f.minute, f.second);
  return text;
}

namespace {

// Takes exactly `count` ASCII digits, so signs and spaces are refused. There is no overflow check;
// callers ask for 2 or 4 digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Callers may pass positions beyond the text, because the bounds are tested here before any
  // character is read.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "yyyy-MM-dd" at `at`.
std::optional<LocalDateTime> dayFields(std::string_view text, std::size_t at) {
  const auto year = digits(text, at, 4);
  const auto month = digits(text, at + 5, 2);
  const auto day = digits(text, at + 8, 2);
  // The order protects the indexing: once the day's digits were found, the text reaches at least
  // `at + 10`, so both separators can be read.
  if (!year || !month || !day || text[at + 4] != '-' || text[at + 7] != '-') return std::nullopt;
  // The month is checked before daysInMonth receives it. 2025-02-29 is refused here, as that month
  // has 28 days.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
  return LocalDateTime{*year, *month, *day, 0, 0, 0};
}

}  // namespace

std::optional<Instant> parseRFC3339(std::string_view text) {
  // The shortest accepted form, "2025-03-01T08:00:00Z", has 20 characters; this length also makes
  // the fixed positions 10, 13 and 16 readable.
  if (text.size() < 20) return std::nullopt;
  auto fields = dayFields(text, 0);
  if (!fields || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
  // A leap second is accepted and simply added up, so 23:59:60 gives the same instant as 00:00:00
  // of the next day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    ++at;
    const std::size_t first = at;
    // Takes any number of digits: ".25" adds 2 * 0.1 and 5 * 0.01, giving 0.25.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point with no digit after it is refused.
    if (at == first) return std::nullopt;
  }
  int offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto offsetHours = digits(text, at + 1, 2);
    const auto offsetMinutes = digits(text, at + 4, 2);
    if (!offsetHours || !offsetMinutes || at + 3 >= text.size() || text[at + 3] != ':') return std::nullopt;
    if (*offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    // "+05:30" becomes 19800 seconds. The offset is subtracted below, so 08:00:00+05:30 is
    // 02:30:00 UTC.
    offset = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  const double seconds = static_cast<double>(daysFromCivil(fields->year, fields->month, fields->day)) * 86400.0 +
                         *hour * 3600.0 + *minute * 60.0 + *second + fraction - offset;
  return instantFromSeconds(seconds);
}

std::optional<Instant> parseDay(std::string_view text, const Calendar& calendar) {
  if (text.size() != 10) return std::nullopt;
  auto fields = dayFields(text, 0);
  if (!fields) return std::nullopt;
  fields->hour = 12;  // a time every day has, so a day whose midnight is skipped still reads
  const auto noon = calendar.date(*fields);
  if (!noon) return std::nullopt;
  // Steps back from noon to the day's real first moment, which need not be 00:00.
  return calendar.startOfDay(*noon);
}

std::string dayText(Instant instant, const Calendar& calendar) {
  const auto f = calendar.fields(instant);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(f.year), f.month, f.day);
  return text;
}

Instant allDayExclusiveEnd(Instant start, Instant end, const Calendar& calendar) {
  const Instant endDay = calendar.startOfDay(end);
  // An end at March 2, 00:00 stays March 2; an end at March 2, 15:00 moves to March 3, so March 2
  // is still covered.
  Instant exclusive = end == endDay ? endDay : calendar.addingDays(calendar.startOfDay(endDay), 1).value_or(end);
  // addingDays keeps the wall-clock time; the start of that day is the day boundary.
  exclusive = calendar.startOfDay(exclusive);
  const Instant startDay = calendar.startOfDay(start);
  const auto nextDay = calendar.addingDays(startDay, 1);
  // The fixed 86400 seconds serve only when the calendar can't add a day.
  const Instant dayAfterStart =
      nextDay ? calendar.startOfDay(*nextDay) : startDay + std::chrono::duration<double>(86400);
  // Guarantees at least one day: with start and end both at March 1, 00:00 the first value is
  // March 1, and the result is March 2. An end before the start is lifted in the same way.
  return std::max(exclusive, dayAfterStart);
}

std::string encodedPathSegment(std::string_view id, std::string_view alsoEncoded) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
  std::string out;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    // A percent sign is not in the allowed set, so it becomes %25 and an id that already looks
    // encoded keeps its literal meaning.
    const bool plain = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        allowed.find(c) != std::string_view::npos) &&
                       alsoEncoded.find(c) == std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else {
      char text[4];
      // Works byte by byte, so "é" in UTF-8 becomes %C3%A9. The buffer holds exactly three
      // characters and the terminator, which relies on `byte` being unsigned.
      std::snprintf(text, sizeof text, "%%%02X", byte);
      out += text;
    }
  }
  return out;
}

// Order and membership follow `wanted`: an attendee found only in `current` is left out of the
// result, which is how a removal gets through.
nlohmann::json keepingAttendees(const nlohmann::json& wanted, const nlohmann::json& current,
                                std::optional<std::string> (*address)(const nlohmann::json& attendee),
                                const std::vector<std::string>& keep) {
  if (!current.is_array()) return wanted;
  // The pointers refer into `current`, which must stay unchanged while the map is in use.
  std::map<std::string, const nlohmann::json*> held;
  for (const auto& attendee : current) {
    // emplace ignores a key it already has, so the first of several entries with one address
    // counts. Entries without an address can't be matched.
    if (auto key = address(attendee)) held.emplace(ical::lower(*key), &attendee);
  }
  nlohmann::json result = nlohmann::json::array();
  for (const auto& attendee : wanted) {
    const auto key = address(attendee);
    const auto found = key ? held.find(ical::lower(*key)) : held.end();
    if (found == held.end()) {
      result.push_back(attendee);
      continue;
    }
    if (keep.empty()) {
      result.push_back(*found->second);
      continue;
    }
    nlohmann::json merged = attendee;
    for (const auto& member : keep) {
      // A kept member overrides the wanted value, but one the held entry lacks leaves the wanted
      // value in place.
      if (found->second->contains(member)) merged[member] = (*found->second)[member];
    }
    result.push_back(std::move(merged));
  }
  return result;
}

std::string notesWithURL(const CalendarStore::NewEvent& event) {
  std::string text = event.notes.value_or("");
  if (event.url) {
    // Without notes the URL stands alone, with no empty line before it.
    if (!text.empty()) text += "\n";
    text += *event.url;
  }
  return text;
}

// MARK: iCalendar text

std::string icsText(const EventText& e, const Calendar& calendar, Instant now) {
  using Style = CalendarObject::DateStyle;
  const Style utc = Style::utcStyle();
  // Dates are written in the calendar's zone; in UTC, a local midnight could fall on the
  // neighbouring date.
  const Style day(Style::Kind::day(), calendar.timeZone);
  std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", kProductIdLine, "CALSCALE:GREGORIAN",
                                 "BEGIN:VEVENT"};
  lines.push_back("UID:" + e.uid);
  lines.push_back("DTSTAMP:" + utc.text(now));
  if (e.isAllDay) {
    lines.push_back("DTSTART;VALUE=DATE:" + day.text(e.start));
    lines.push_back("DTEND;VALUE=DATE:" + day.text(allDayExclusiveEnd(e.start, e.end, calendar)));
  } else {
    lines.push_back("DTSTART:" + utc.text(e.start));
    // An end before the start is raised to the start, giving an event of no length instead of a
    // negative one.
    lines.push_back("DTEND:" + utc.text(std::max(e.start, e.end)));
  }
  lines.push_back("SUMMARY:" + CalendarObject::escapeText(e.title));
  if (e.location && !e.location->empty()) lines.push_back("LOCATION:" + CalendarObject::escapeText(*e.location));
  if (e.description && !e.description->empty()) {
    lines.push_back("DESCRIPTION:" + CalendarObject::escapeText(*e.description));
  }
  if (e.url) lines.push_back("URL:" + *e.url);
  if (e.organizer && !e.organizer->email.empty()) {
    lines.push_back("ORGANIZER" + CalendarObject::personValue(e.organizer->name, e.organizer->email));
  }
  std::map<std::string, std::string> statuses;
  for (const auto& attendee : e.attendees) {
    // The first entry wins: if one address appears as ACCEPTED and later with no status, both
    // lines below say ACCEPTED.
    if (!attendee.email.empty())
      statuses.emplace(ical::lower(attendee.email), attendee.partstat.value_or("NEEDS-ACTION"));
  }
  for (const auto& attendee : e.attendees) {
    if (attendee.email.empty()) continue;
    // The same empty-address test filled the map, so the key is always present and operator[] adds
    // nothing.
    const std::string& status = statuses[ical::lower(attendee.email)];
    std::string line = "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=" + status;
    if (status == "NEEDS-ACTION") line += ";RSVP=TRUE";
    line += CalendarObject::personValue(attendee.name, attendee.email);
    lines.push_back(std::move(line));
  }
  lines.push_back("END:VEVENT");
  lines.push_back("END:VCALENDAR");
  std::string text = CalendarObject::joinedText(lines);
  if (e.seriesURL) {
    // One unfolded line just before the end of the event, where the series lookups read it.
    const std::size_t end = text.find("END:VEVENT");
    text.insert(end, "X-PELWYN-SERIES:" + *e.seriesURL + "\r\n");
  }
  return text;
}

// Goes through instantFromSeconds, as parseRFC3339 does, so both count from the same epoch;
// fractions of a second are kept.
Instant now() {
  return instantFromSeconds(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace quenvale::webcal
