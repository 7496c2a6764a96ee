#pragma once
// Where the store's copies of remote calendar events lie in time. The store cannot read iCalendar
// text: the reader of the rows works each row's span out once and records it here, and later
// listings read only the rows whose span meets their range. Every write of a row's text gives it
// a new change stamp and forgets its span.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/store/app_database.hpp"

namespace quenvale {

/// A stored event row as a listing first sees it: without its text.
struct CalDAVEventStamp {
  std::int64_t id = 0;
  std::int64_t calDAVCalendarId = 0;
  /// Changes with every write of the row's text, and is never given again.
  std::int64_t changeStamp = 0;
  bool hasSpan = false;  ///< false until a reader recorded where the row's occurrences lie
};

struct CalDAVListedEvent {
  CalDAVEventStamp stamp;
  std::optional<CalDAVEventRecord> row;  ///< only where the reader asked for it
};

/// Where a row's occurrences lie, as its reader worked it out (seconds since 1970).
struct CalDAVEventSpan {
  std::int64_t id = 0;
  std::int64_t changeStamp = 0;  ///< the stamp of the text it was worked out from
  double firstStart = 0;
  std::optional<double> lastEnd;  ///< absent for a series without end
};

/// The event rows of these calendars whose span may meet [from, to) (seconds since 1970), rows
/// whose span is not known yet included, in ascending id order; the whole row only where
/// `wantsRow` asks for it (a reader that kept what it made of a row by its change stamp needs no
/// text). One read, so the stamps and the rows agree.
std::vector<CalDAVListedEvent> calDAVEventsMeeting(const AppDatabase& store,
                                                   const std::vector<std::int64_t>& calendarIds, double from, double to,
                                                   const std::function<bool(const CalDAVEventStamp&)>& wantsRow);
/// Records spans worked out from rows' texts; a row written since it was read keeps none.
void setCalDAVEventSpans(const AppDatabase& store, const std::vector<CalDAVEventSpan>& spans);

}  // namespace quenvale
