#pragma once
// Meeting invitations as they arrive by mail (iMIP, RFC 6047 carrying iTIP, RFC 5546): the first
// event of an iCalendar text read into an `Invitation`, the user found among its attendees, and
// the REPLY, REQUEST and CANCEL texts that the application mails.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/icalendar/time_zone.hpp"
#include "core/model/email_address.hpp"

namespace quenvale {

struct Invitation {
  /// The iTIP method of the whole text.
  enum class Method { request, cancel, reply, publish, other };
  /// The user's answer; the raw value is the PARTSTAT it writes.
  enum class Response { accepted, tentative, declined };

  /// One calendar user as read from an ORGANIZER or ATTENDEE line.
  struct Person {
    std::optional<std::string> name;    ///< the CN, decoded
    std::string email;                  ///< the value without "mailto:", case kept
    std::optional<std::string> status;  ///< the PARTSTAT as written

    bool operator==(const Person&) const = default;
  };

  /// What a cancellation cancels.
  struct CancelKind {
    enum class Case { occurrence, event, attendees };
    Case kind = Case::event;
    Instant date{};              ///< occurrence: its start in the series (RECURRENCE-ID)
    bool thisAndFuture = false;  ///< occurrence: that one and all later ones

    static CancelKind occurrence(Instant date, bool thisAndFuture) {
      return CancelKind{Case::occurrence, date, thisAndFuture};
    }
    static CancelKind event() { return CancelKind{Case::event, {}, false}; }
    static CancelKind attendees() { return CancelKind{Case::attendees, {}, false}; }
    bool operator==(const CancelKind& other) const {
      if (kind != other.kind) return false;
      return kind != Case::occurrence || (date == other.date && thisAndFuture == other.thisAndFuture);
    }
  };

  Method method = Method::request;
  std::string uid;
  std::int64_t sequence = 0;
  std::string summary;
  Instant start{};
  Instant end{};
  bool isAllDay = false;
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<Person> organizer;
  std::vector<Person> attendees;

  bool operator==(const Invitation&) const = default;

  static const char* rawValue(Method method);
  static std::optional<Method> methodFromRaw(std::string_view raw);
  static const char* rawValue(Response response);
  static std::optional<Response> responseFromRaw(std::string_view raw);
  static constexpr Response allResponses[] = {Response::accepted, Response::tentative, Response::declined};

  /// Reads the first event of an iCalendar text; absent when it has no UID or no readable
  /// DTSTART. `calendar` gives the zone of floating and DATE values and the day arithmetic.
  static std::optional<Invitation> parse(std::string_view ics, const Calendar& calendar);

  /// The first attendee whose address, lower-cased, is in `addresses` (pass them lower-cased).
  std::optional<Person> attendee(const std::set<std::string>& addresses) const;

  /// The METHOD:REPLY text of the user's answer to this invitation.
  std::string reply(Response response, const EmailAddress& from, Instant now) const;

  /// A METHOD:REQUEST text built from plain fields.
  static std::string request(const std::string& uid, std::int64_t sequence, const std::string& summary, Instant start,
                             Instant end, bool isAllDay, const std::optional<std::string>& location,
                             const std::optional<std::string>& description, const EmailAddress& organizer,
                             const std::vector<EmailAddress>& attendees, Instant now, const Calendar& calendar);

  /// A METHOD:REQUEST or METHOD:CANCEL text made from the stored text of one of the user's
  /// events. `attendees`, when given, replaces the stored attendees; `organizer` is written
  /// when the stored event has none. Absent when no event of the text was rewritten.
  static std::optional<std::string> message(std::string_view stored, Method method,
                                            const std::optional<std::vector<EmailAddress>>& attendees,
                                            const std::optional<EmailAddress>& organizer, const CancelKind& cancel,
                                            Instant now, const Calendar& calendar);
};

}  // namespace quenvale
