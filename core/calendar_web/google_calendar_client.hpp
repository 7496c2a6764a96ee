#pragma once
// A Google account's calendars through the Google Calendar API v3, handed out as the CalDAV
// client's records: each calendar a CalDAVCalendar, each event (every occurrence of a repeating
// event on its own) a CalDAVObject holding one VEVENT, with a series marker line naming the
// series' master on occurrences.
//
// A client is an immutable value made from the account's current access token for one use; it
// keeps no cache, never refreshes the token and never retries. Requests are blocking: call them
// off the user-interface thread. The token goes to the API's origin only (see BearerTransport).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/caldav/caldav_types.hpp"
#include "core/calendar_web/web_calendar.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/icalendar/invitation.hpp"

namespace quenvale {

class GoogleCalendarClient {
 public:
  /// The read-write calendar scope the access token must carry.
  static constexpr const char* scope = "https://www.googleapis.com/auth/calendar";
  /// The API's base address (the calendar service recognises Google accounts by it, less the slash).
  static constexpr const char* defaultBase = "https://www.googleapis.com/calendar/v3/";

  /// Errors of Google's own making; 401 is CalDAVError::unauthorized.
  enum class GoogleErrorKind { apiDisabled, api, needsPermission };
  class GoogleError : public webcal::APIError<GoogleErrorKind> {
   public:
    static GoogleError apiDisabled(std::string message) { return {Kind::apiDisabled, 0, std::move(message)}; }
    static GoogleError api(long status, std::string message) { return {Kind::api, status, std::move(message)}; }
    static GoogleError needsPermission() { return {Kind::needsPermission, 0, {}}; }
    std::string userDescription() const;

   private:
    using APIError::APIError;
  };

  struct Options {
    /// The API's base address, ending in "/calendar/v3/" (tests point it at their loopback server).
    std::string base = defaultBase;
    /// The user's calendar: all-day dates and the zone named in event bodies.
    Calendar calendar = Calendar::current();
    webcal::Limits limits;
  };

  GoogleCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session, Options options);
  GoogleCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session);

  /// The visible calendars in list order, each with its change tag when it could be read.
  std::vector<CalDAVCalendar> calendars() const;
  /// The events of a calendar overlapping [from, to), occurrences expanded, in server order.
  std::vector<CalDAVObject> objects(std::string_view calendarHref, Instant from, Instant to) const;
  CalDAVObject create(const CalendarStore::NewEvent& event, std::string_view calendarHref) const;
  /// Changes an event. Title, times, guests, location and description are always sent, so that a
  /// cleared location or description is cleared at Google too. The event is read first so that
  /// guests who stay keep their answers and their other details.
  CalDAVObject update(const CalendarStore::NewEvent& event, std::string_view eventHref,
                      std::string_view calendarHref) const;
  /// Deletes an event (only while it has entity tag `ifMatch`, when given); one already gone is no error.
  void remove(std::string_view eventHref, const std::optional<std::string>& ifMatch) const;
  /// Sets the user's own answer on an event and gives the event as Google returns it.
  CalDAVObject respond(Invitation::Response response, std::string_view eventHref, std::string_view calendarHref) const;

  // MARK: Answers read (no I/O)

  /// One page of a listing: its items and the token of the next page.
  struct Page {
    std::vector<nlohmann::json> items;
    std::optional<std::string> nextPageToken;
  };
  /// A listing page's body ("items", which may be absent, and "nextPageToken"). Throws
  /// CalDAVError::badResponse for anything else.
  static Page listingPage(std::string_view body);
  /// A calendar-list entry as a calendar under the API's `base`; nothing for a hidden or deleted
  /// calendar or an id no URL can hold. Throws CalDAVError::badResponse for an entry without id.
  static std::optional<CalDAVCalendar> calendarEntry(const nlohmann::json& item, std::string_view base);
  /// The change tag in the body of a calendar's one-event marker read ("updated").
  static std::optional<std::string> changeTag(std::string_view body);
  /// Throws the error of a failed answer: CalDAVError::unauthorized for 401, GoogleError by
  /// the status and Google's error body (its message and reasons) otherwise.
  [[noreturn]] static void fail(long status, std::string_view body);

  // MARK: Conversions

  /// One Google event resource as an object of the calendar `calendarHref`; nothing for a
  /// cancelled event, one without readable start and end, or one whose id no URL or UID can hold.
  static std::optional<CalDAVObject> eventObject(const nlohmann::json& event, std::string_view calendarHref,
                                                 const Calendar& calendar, Instant now);
  /// A start or end ("dateTime", else "date"): the instant and whether it is a whole day.
  static std::optional<std::pair<Instant, bool>> instant(const nlohmann::json& when, const Calendar& calendar);
  /// The JSON body of a new event; `forUpdate` also writes an empty location and description.
  static nlohmann::json eventBody(const CalendarStore::NewEvent& event, const Calendar& calendar, bool forUpdate);

 private:
  webcal::Answer request(std::string_view method, const std::string& url, const nlohmann::json* body = nullptr,
                         std::vector<std::pair<std::string, std::string>> headers = {}) const;
  /// Every page of a list, asking for the next with its page token.
  template <class Visit>
  void pages(const std::string& url, const std::vector<std::pair<std::string, std::string>>& query,
             std::size_t itemLimit, Visit visit) const;
  static std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& query);
  CalDAVObject writtenObject(const webcal::Answer& answer, std::string_view calendarHref) const;

  webcal::BearerTransport transport_;
  Calendar calendar_;
};

}  // namespace quenvale
