/*
 * Converts repeat choices to and from their text names, fills and reads a new event's alerts,
 * judges from addresses whether an event is an invitation and how the user answered it, and words
 * the calendar errors. The invitation test and the answer lookup both start by merging the
 * caller's addresses with the event's own myEmail. An error carries its English text as the
 * exception message, and that same text goes through localized() only when the user description is
 * asked for.
 */
#include "core/icalendar/calendar_store.hpp"

#include "core/icalendar/text_helpers.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

const char* CalendarStore::rawValue(Repeat repeat) {
  switch (repeat) {
    case Repeat::never:
      return "never";
    case Repeat::daily:
      return "daily";
    case Repeat::weekly:
      return "weekly";
    case Repeat::monthly:
      return "monthly";
    case Repeat::yearly:
      return "yearly";
  }
  // Reached only by a value outside the enumeration, which then reads as no repetition.
  return "never";
}

// Compares against rawValue, so both directions share one spelling; a new choice must join this
// list too. The match is exact: "Daily" gives no value.
std::optional<CalendarStore::Repeat> CalendarStore::repeatFromRaw(std::string_view raw) {
  for (Repeat r : {Repeat::never, Repeat::daily, Repeat::weekly, Repeat::monthly, Repeat::yearly}) {
    if (raw == rawValue(r)) return r;
  }
  return std::nullopt;
}

CalendarStore::NewEvent::NewEvent(std::string title, Instant start, Instant end, bool isAllDay,
                                  std::optional<std::string> location, std::optional<std::string> notes,
                                  std::optional<std::string> url, std::optional<std::string> calendarId,
                                  std::optional<int> alertMinutes, std::optional<std::vector<int>> alerts,
                                  Repeat repeats)
    : title(std::move(title)),
      start(start),
      end(end),
      isAllDay(isAllDay),
      location(std::move(location)),
      notes(std::move(notes)),
      url(std::move(url)),
      calendarId(std::move(calendarId)),
      repeats(repeats) {
  // The list wins over the single value: {10, 60} given with alertMinutes 5 stays {10, 60}, and an
  // empty list stays present but empty. With neither, alerts stays absent.
  if (alerts) {
    this->alerts = std::move(alerts);
  } else if (alertMinutes) {
    this->alerts = std::vector<int>{*alertMinutes};
  }
}

std::optional<int> CalendarStore::NewEvent::alertMinutes() const {
  if (!alerts || alerts->empty()) return std::nullopt;
  return alerts->front();
}

void CalendarStore::NewEvent::setAlertMinutes(std::optional<int> minutes) {
  if (minutes) {
    alerts = std::vector<int>{*minutes};
  } else {
    alerts.reset();
  }
}

namespace {

// The caller's own addresses and the one the source marks as the user's.
std::set<std::string> ownAddressSet(const std::set<std::string>& given, const std::optional<std::string>& myEmail) {
  std::set<std::string> own = given;
  if (myEmail) own.insert(ical::lower(*myEmail));
  return own;
}

}  // namespace

bool CalendarStore::Event::isInvitation(const std::set<std::string>& ownAddresses) const {
  const std::set<std::string> own = ownAddressSet(ownAddresses, myEmail);
  if (!organizerEmail.get()) return false;
  // Tested before the attendees, so an event the user organises is no invitation even when the
  // user is also listed as attending.
  if (own.count(ical::lower(*organizerEmail.get()))) return false;
  for (const std::string& email : attendeeEmails.get()) {
    if (own.count(ical::lower(email))) return true;
  }
  return false;
}

std::optional<std::string> CalendarStore::Event::answer(const std::set<std::string>& ownAddresses) const {
  const std::set<std::string> own = ownAddressSet(ownAddresses, myEmail);
  // The map runs in key order, so with several own addresses attending, the one that sorts first
  // decides.
  for (const auto& [address, status] : attendeeStatuses.get()) {
    if (own.count(address)) return status;
  }
  return std::nullopt;
}

const char* CalendarStore::CalendarError::englishText(Kind kind) {
  switch (kind) {
    case Kind::noAccess:
      return "Pelwyn has no access to your calendars: neither the system calendar (Evolution Data Server) nor "
             "Pelwyn's own calendar store on this computer could be opened.";
    case Kind::noWritableCalendar:
      return "There is no calendar Pelwyn can add events to.";
    case Kind::notFound:
      return "The event no longer exists.";
  }
  return "";
}

CalendarStore::CalendarError::CalendarError(Kind kind) : std::runtime_error(englishText(kind)), kind_(kind) {}

std::string CalendarStore::CalendarError::userDescription() const { return localized(englishText(kind_)); }

}  // namespace quenvale
