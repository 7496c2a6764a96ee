/*
 * Decides from the arguments alone and keeps nothing between calls, so the same input gives the
 * same answer. The colour part is a chain: readableFill tries fills and measures each with
 * contrastRatio, which compares the luminance of linearized colours.
 */
#include "app/window/calendar/calendar_screen_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;

CalendarFace calendarFace(CalendarStore::Access access, bool hasCalendarAccounts) {
  // Tested first, so a linked account shows the calendar even when access was denied.
  if (access == CalendarStore::Access::granted || hasCalendarAccounts) return CalendarFace::calendar;
  return access == CalendarStore::Access::denied ? CalendarFace::noAccess : CalendarFace::firstUse;
}

std::string calendarTitle(CalendarMode mode, Instant day, CalendarText& text) {
  if (mode == CalendarMode::day) return text.time(day, DateStyle::complete, TimeStyle::omitted);
  // A week that crosses two months is titled by the month of `day` alone.
  return text.skeleton(day, "yMMMM");
}

Instant proposedEventStart(Instant day, Instant now, const quenvale::Calendar& calendar) {
  const Instant base =
      calendar.isSameDay(day, now) ? now : calendar.settingTime(calendar.startOfDay(day), 9, 0, 0).value_or(day);
  // The full hour after the base: back to the start of its hour, then one hour on.
  const auto fields = calendar.fields(base);
  const double seconds = quenvale::secondsOf(base);
  // At 14:20:30.25 this is 1230.25 seconds, and the proposal is 15:00. At exactly 14:00 it is 0,
  // and the proposal is still 15:00. `floor` keeps the fraction positive for times before 1970.
  const double intoHour = fields.minute * 60.0 + fields.second + (seconds - std::floor(seconds));
  return base - std::chrono::duration<double>(intoHour) + std::chrono::duration<double>(3600.0);
}

bool isWritable(const CalendarStore::Event& event, const std::vector<CalendarStore::CalendarInfo>& writable) {
  return std::any_of(writable.begin(), writable.end(),
                     [&](const CalendarStore::CalendarInfo& calendar) { return calendar.id == event.calendarId; });
}

DeleteChoice deleteChoice(const std::optional<CalendarStore::Event>& selected,
                          const std::vector<CalendarStore::CalendarInfo>& writable) {
  if (!selected || !isWritable(*selected, writable)) return DeleteChoice::nothing;
  return selected->isRecurring ? DeleteChoice::askScope : DeleteChoice::deleteWhole;
}

RecurringDeleteQuestion recurringDeleteQuestion(const CalendarStore::Event& event) {
  return {quenvale::localizedFormat("Delete \u201C%1$s\u201D?", {event.title.get()}),
          quenvale::localized("This is a repeating event."), event.canEndSeries};
}

namespace {

// Undoes the sRGB curve, as luminance adds up only in linear light: 0.5 becomes about 0.214.
double linear(double part) { return part <= 0.04045 ? part / 12.92 : std::pow((part + 0.055) / 1.055, 2.4); }

double luminance(const Rgb& c) { return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue); }

}  // namespace

double contrastRatio(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb readableFill(const Rgb& fill, const Rgb& text) {
  // Toward black under light text, toward white under dark; the end of either way reads.
  const double toward = luminance(text) > 0.18 ? 0.0 : 1.0;
  Rgb shown = fill;
  // Each step mixes from the original `fill`, and step 20 reaches pure black or white. White text
  // on 0.5 grey has a contrast of about 3.98; step 1 (0.475) gives 4.35, step 2 (0.45) gives 4.76
  // and ends the loop.
  for (int step = 1; step <= 20 && contrastRatio(shown, text) < 4.5; ++step) {
    const double keep = 1.0 - step * 0.05;
    shown = {fill.red * keep + toward * (1 - keep), fill.green * keep + toward * (1 - keep),
             fill.blue * keep + toward * (1 - keep)};
  }
  return shown;
}

}  // namespace kestovar
