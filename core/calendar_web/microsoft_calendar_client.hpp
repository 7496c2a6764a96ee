#pragma once
// A Microsoft account's calendars through Microsoft Graph v1.0, handed out as the CalDAV client's
// records: each calendar a CalDAVCalendar, each event of a calendar view (every occurrence of a
// repeating event on its own) a CalDAVObject holding one VEVENT, with a series marker line naming
// the series' master on occurrences. Graph names events by id alone, so event hrefs do not depend
// on their calendar.
//
// A client is an immutable value made from the account's current Graph access token for one use;
// it keeps no cache, never refreshes the token and never retries. Requests are blocking: call them
// off the user-interface thread. The token goes to the API's origin only: an @odata.nextLink that
// leads anywhere else fails the listing (see BearerTransport).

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

class MicrosoftCalendarClient {
 public:
  /// The delegated permission to read and write the user's calendars.
  static constexpr const char* scope = "https://graph.microsoft.com/Calendars.ReadWrite";
  /// The API's base address (the calendar service recognises Microsoft accounts by it, less the slash).
  static constexpr const char* defaultBase = "https://graph.microsoft.com/v1.0/";

  /// Errors of Graph's own making; 401 is CalDAVError::unauthorized.
  enum class MicrosoftErrorKind { api, needsPermission };
  class MicrosoftError : public webcal::APIError<MicrosoftErrorKind> {
   public:
    static MicrosoftError api(long status, std::string message) { return {Kind::api, status, std::move(message)}; }
    static MicrosoftError needsPermission() { return {Kind::needsPermission, 0, {}}; }
    std::string userDescription() const;

   private:
    using APIError::APIError;
  };

  struct Options {
    /// The API's base address, ending in "/v1.0/" (tests point it at their loopback server).
    std::string base = defaultBase;
    /// The user's calendar: all-day dates and the zone named in event bodies.
    Calendar calendar = Calendar::current();
    webcal::Limits limits;
  };

  MicrosoftCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session, Options options);
  MicrosoftCalendarClient(std::string accessToken, std::shared_ptr<const HTTPSession> session);

  std::vector<CalDAVCalendar> calendars() const;
  std::vector<CalDAVObject> objects(std::string_view calendarHref, Instant from, Instant to) const;
  CalDAVObject create(const CalendarStore::NewEvent& event, std::string_view calendarHref) const;
  /// Changes an event. The listing carries only a short plain-text preview of an event's body, so
  /// the full body is read first: when the notes are still that preview the body is left alone;
  /// otherwise the notes replace it. A cleared location or body is cleared at Graph too. Attendees
  /// who stay keep their kind (optional, resource).
  CalDAVObject update(const CalendarStore::NewEvent& event, std::string_view eventHref,
                      std::string_view calendarHref) const;
  void remove(std::string_view eventHref, const std::optional<std::string>& ifMatch) const;
  /// Sends the user's answer to the organizer; the stored text is the caller's to change.
  void respond(Invitation::Response response, std::string_view eventHref) const;

  // MARK: Answers read (no I/O)

  /// One page of a listing: its items and the link to the next page (not yet checked).
  struct Page {
    std::vector<nlohmann::json> items;
    std::optional<std::string> nextLink;
  };
  /// A listing page's body ("value", required, and "@odata.nextLink"). Throws
  /// CalDAVError::badResponse for anything else.
  static Page listingPage(std::string_view body);
  /// A calendar as a calendar under the API's `base`; nothing for an id no URL can hold. Throws
  /// CalDAVError::badResponse for one without id.
  static std::optional<CalDAVCalendar> calendarEntry(const nlohmann::json& item, std::string_view base);
  /// The change tag in the body of a calendar's marker read (the count of events and the newest
  /// change); nothing for a body that is no listing.
  static std::optional<std::string> changeTag(std::string_view body);
  /// Throws the error of a failed answer: CalDAVError::unauthorized for 401, MicrosoftError by
  /// the status and Graph's error body (its code and message) otherwise.
  [[noreturn]] static void fail(long status, std::string_view body);

  // MARK: Conversions

  /// One Graph event as an object; nothing for a cancelled event, one without readable start and
  /// end, or one whose id no URL or UID can hold.
  std::optional<CalDAVObject> eventObject(const nlohmann::json& event, Instant now) const;
  /// A start or end: "dateTime" in the zone "timeZone" names (time-zone database or Windows
  /// names; UTC when none), or the day alone for all-day events.
  static std::optional<Instant> instant(const nlohmann::json& when, bool isAllDay, const Calendar& calendar);
  /// The JSON body of a new event; `forUpdate` also writes an empty location and body.
  static nlohmann::json eventBody(const CalendarStore::NewEvent& event, const Calendar& calendar, bool forUpdate);
  static std::optional<nlohmann::json> recurrencePattern(CalendarStore::Repeat repeat, Instant start,
                                                         const Calendar& calendar);
  /// The URL of an event by its Graph id.
  std::string eventHref(std::string_view id) const;

 private:
  webcal::Answer request(std::string_view method, const std::string& url, const nlohmann::json* body = nullptr,
                         std::vector<std::pair<std::string, std::string>> headers = {}) const;
  /// Every page of a list, following @odata.nextLink on the API's origin only.
  template <class Visit>
  void pages(std::string firstURL, std::size_t itemLimit, Visit visit) const;
  CalDAVObject writtenObject(const webcal::Answer& answer) const;

  webcal::BearerTransport transport_;
  Calendar calendar_;
};

}  // namespace quenvale
