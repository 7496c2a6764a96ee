#pragma once
// What the Google Calendar and Microsoft Graph clients share: the bearer-token transport that
// talks only to the API's own origin, the caps on what a server may make a listing cost, the
// error of those checks, time texts, the all-day end rule and the iCalendar text both clients
// write for one web event.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/icalendar/calendar_store.hpp"
#include "core/icalendar/time_zone.hpp"
#include "core/support/http_client.hpp"

namespace quenvale::webcal {

/// What one operation reads at most, whatever the server sends.
struct Limits {
  /// Pages of one listing (the calendar list, or the events of one calendar).
  std::size_t pages = 200;
  /// Calendars of one account.
  std::size_t calendars = 1000;
  /// Events of one calendar in one listing.
  std::size_t events = 100000;
  /// Bytes of one answer's body.
  std::size_t bodyBytes = 32 * 1024 * 1024;
};

/// The checks of the web clients that no HTTP status explains.
class WebCalendarError : public std::runtime_error {
 public:
  enum class Kind {
    foreignURL,     // a URL (from an answer or a stored record) points away from the API's origin
    tooManyPages,   // a listing went on for more pages than Limits::pages
    tooManyItems,   // a listing held more calendars or events than its limit
    answerTooLarge  // one answer's body was longer than Limits::bodyBytes
  };
  explicit WebCalendarError(Kind kind);
  Kind kind() const { return kind_; }
  /// The description shown to the user, in the user's language.
  std::string userDescription() const;
  static const char* englishText(Kind kind);
  bool operator==(const WebCalendarError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

/// An error status of a web API with the API's own message; `Kind` names what it means.
template <class KindT>
class APIError : public std::runtime_error {
 public:
  using Kind = KindT;
  Kind kind() const { return kind_; }
  /// The HTTP status of an `api` error; 0 for the others.
  long status() const { return status_; }
  const std::string& message() const { return message_; }
  bool operator==(const APIError& other) const {
    return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_;
  }

 protected:
  APIError(Kind kind, long status, std::string message)
      : std::runtime_error(message.empty() ? "calendar service error" : message),
        kind_(kind),
        status_(status),
        message_(std::move(message)) {}

 private:
  Kind kind_;
  long status_;
  std::string message_;
};

/// One answer of the API: 2xx status and its body.
struct Answer {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

/// Sends requests to one web API with a bearer token. The token goes to the API's origin (scheme,
/// host and port of `base`) and nowhere else: a request to any other origin fails with
/// WebCalendarError::foreignURL before anything is sent. Every request ignores caches (the session
/// keeps none), has a time-out of 30 seconds and is sent once.
class BearerTransport {
 public:
  BearerTransport(std::string base, std::string accessToken, std::shared_ptr<const HTTPSession> session,
                  std::vector<std::pair<std::string, std::string>> fixedHeaders, Limits limits);

  const std::string& base() const { return base_; }
  const Limits& limits() const { return limits_; }
  /// Whether `url` is an https URL of the API's origin.
  bool isOwnURL(std::string_view url) const;
  /// Throws WebCalendarError::foreignURL unless `isOwnURL(url)`.
  void requireOwnURL(std::string_view url) const;
  /// Sends one request; a body is sent as JSON. Any status comes back; throws HTTPError for
  /// transport failures, CalDAVError::badResponse for an answer that is no HTTP answer, and
  /// WebCalendarError for a foreign URL or an answer longer than the cap.
  Answer send(std::string_view method, std::string_view url, const nlohmann::json* body = nullptr,
              std::vector<std::pair<std::string, std::string>> extraHeaders = {}) const;

 private:
  std::string base_;
  std::string origin_;
  std::string accessToken_;
  std::shared_ptr<const HTTPSession> session_;
  std::vector<std::pair<std::string, std::string>> fixedHeaders_;
  Limits limits_;
};

/// Counts the pages and items of one listing against the limits.
class ListingBudget {
 public:
  ListingBudget(const Limits& limits, std::size_t itemLimit) : pages_(limits.pages), items_(itemLimit) {}
  /// Call before requesting each page.
  void nextPage();
  /// Call with the number of items a page brought.
  void addItems(std::size_t count);

 private:
  std::size_t pages_;
  std::size_t items_;
  std::size_t pagesSeen_ = 0;
  std::size_t itemsSeen_ = 0;
};

/// The body read as JSON; CalDAVError::badResponse when it is not JSON.
nlohmann::json parseJSON(std::string_view body);
/// A string member, absent when missing or not a string.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);
/// A boolean member, absent when missing or not a boolean.
std::optional<bool> boolMember(const nlohmann::json& object, const char* key);
/// A required string member; CalDAVError::badResponse when missing or not a string.
std::string requiredString(const nlohmann::json& object, const char* key);

/// Whether a server's id can name a URL segment and a UID line: not empty, and no control
/// character (a line break in a UID would add lines of its own to the stored text).
bool isPlainId(std::string_view id);
/// The text without white space and line breaks at either end.
std::string trimmed(std::string_view text);

/// The standard short English text of an HTTP status ("Not Found"); "Unknown Status" otherwise.
std::string statusText(long status);

/// An instant as "2025-03-01T08:00:00Z" (UTC, whole seconds).
std::string isoUTC(Instant instant);
/// An RFC 3339 date and time with a zone offset or Z, with or without fractional seconds.
std::optional<Instant> parseRFC3339(std::string_view text);
/// "yyyy-MM-dd" as the first moment of that day in `calendar`'s zone.
std::optional<Instant> parseDay(std::string_view text, const Calendar& calendar);
/// "yyyy-MM-dd" of an instant in `calendar`'s zone.
std::string dayText(Instant instant, const Calendar& calendar);

/// The exclusive end of an all-day event in `calendar`: an end on a day's first moment is that
/// day, any other end makes its day the last one; and never earlier than the day after the start's
/// day. Days are counted by the calendar, not in seconds, so a 23- or 25-hour day (a daylight-saving
/// change) and a day whose midnight does not exist keep whole days.
Instant allDayExclusiveEnd(Instant start, Instant end, const Calendar& calendar);

/// The id percent-encoded as a path segment: everything but RFC 3986's unreserved characters and
/// the sub-delimiters and "@" and ":" that paths allow, less `alsoEncoded`.
std::string encodedPathSegment(std::string_view id, std::string_view alsoEncoded);

/// The attendee list of a change, `wanted`, with each attendee the server already holds (matched by
/// address, any letter case) taken over from `current` with the members `keep` names (all members
/// when `keep` is empty): a list sent in a change replaces the server's whole list, and an
/// attendee written afresh would lose their answer and role.
nlohmann::json keepingAttendees(const nlohmann::json& wanted, const nlohmann::json& current,
                                std::optional<std::string> (*address)(const nlohmann::json& attendee),
                                const std::vector<std::string>& keep);

/// The description of a new event: its notes, then its URL on a line of its own.
std::string notesWithURL(const CalendarStore::NewEvent& event);

/// One web event as the clients turn it into iCalendar text.
struct EventText {
  struct Person {
    std::optional<std::string> name;
    std::string email;
    std::optional<std::string> partstat;  ///< attendees: the status as iCalendar writes it
  };
  std::string uid;
  bool isAllDay = false;
  Instant start{};
  Instant end{};
  std::string title;
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<std::string> url;
  std::optional<Person> organizer;
  std::vector<Person> attendees;
  /// The URL of the series' master, for an occurrence of a repeating event.
  std::optional<std::string> seriesURL;
};

/// One VCALENDAR with one VEVENT, lines folded, CR LF line ends, stamped `now`. Attendees share
/// the status of the first attendee with the same lower-cased address; those without one need an
/// answer (RSVP=TRUE).
std::string icsText(const EventText& event, const Calendar& calendar, Instant now);

/// The current time.
Instant now();

}  // namespace quenvale::webcal
