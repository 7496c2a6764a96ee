#include "core/icalendar/calendar_store.hpp"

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
  return "never";
}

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
  if (alerts) {
    this->alerts = std::move(alerts);
  } else if (alertMinutes) {
    this->alerts = std::vector<int>{*alertMinutes};
  }
}

}  // namespace quenvale
