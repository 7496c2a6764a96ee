#pragma once
// The calendar screen's rules: which face it shows, its title, the start it proposes for a new
// event of a day, and what the Delete command does with the selected event.

#include <optional>
#include <string>
#include <vector>

#include "app/model/model_types.hpp"
#include "app/window/calendar/calendar_preferences.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

/// The first-use prompt (access not asked yet), the no-access prompt, or the calendar itself,
/// which linked server calendars show even without the system store.
enum class CalendarFace { firstUse, noAccess, calendar };
CalendarFace calendarFace(quenvale::CalendarStore::Access access, bool hasCalendarAccounts);

/// The title of the toolbar: the whole date in day mode, the month and year otherwise.
std::string calendarTitle(CalendarMode mode, quenvale::Instant day, CalendarText& text);

/// The start proposed for a new event of `day`: the next full hour after now today, else the
/// next full hour after 09:00 (10:00).
quenvale::Instant proposedEventStart(quenvale::Instant day, quenvale::Instant now, const quenvale::Calendar& calendar);

/// What deleting the selected event does: nothing (none selected, or its calendar is read-only),
/// ask which part of its series goes, or delete it whole.
enum class DeleteChoice { nothing, askScope, deleteWhole };
DeleteChoice deleteChoice(const std::optional<quenvale::CalendarStore::Event>& selected,
                          const std::vector<quenvale::CalendarStore::CalendarInfo>& writable);

/// Whether the event's calendar is among the writable ones.
bool isWritable(const quenvale::CalendarStore::Event& event,
                const std::vector<quenvale::CalendarStore::CalendarInfo>& writable);

/// The question of deleting a repeating event, and which of its buttons show.
struct RecurringDeleteQuestion {
  std::string title;    ///< Delete “Title”?
  std::string message;  ///< This is a repeating event.
  bool offersFuture = false;
};
RecurringDeleteQuestion recurringDeleteQuestion(const quenvale::CalendarStore::Event& event);

/// An sRGB colour, each part from 0 to 1.
struct Rgb {
  double red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};
/// The contrast ratio of two colours as WCAG 2 measures it, from 1 to 21.
double contrastRatio(const Rgb& a, const Rgb& b);
/// The fill of a selected event under text of `text`: `fill` (the theme's selection colour) as
/// it is when the text reads on it at 4.5 to 1 or better, else taken step by step away from the
/// text (darker under light text, lighter under dark) until it does.
Rgb readableFill(const Rgb& fill, const Rgb& text);

}  // namespace kestovar
