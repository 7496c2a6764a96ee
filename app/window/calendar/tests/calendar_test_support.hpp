#pragma once
// What the calendar rules' tests share: a calendar and texts in a fixed zone and locale, times
// written as wall-clock fields, and events with only the fields a test is about.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/calendar/calendar_preferences.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar::testing {

inline quenvale::Calendar berlin(int firstWeekday = 2) {
  return quenvale::Calendar{*quenvale::TimeZone::named("Europe/Berlin"), firstWeekday};
}

/// The instant of a wall-clock time in Berlin.
inline quenvale::Instant at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *berlin().date({year, month, day, hour, minute, second});
}

inline quenvale::CalendarStore::Event eventAt(std::string id, quenvale::Instant start, quenvale::Instant end,
                                              std::string title = "Event", bool allDay = false) {
  quenvale::CalendarStore::Event event;
  event.id = std::move(id);
  event.title = std::move(title);
  event.start = start;
  event.end = end;
  event.isAllDay = allDay;
  event.calendarId = "cal";
  return event;
}

/// Texts of dates and times in United States English in Berlin, under a clock.
inline CalendarText usText(std::optional<HourCycle> cycle = std::nullopt) {
  return CalendarText(TimeLocale{"en_US", cycle}, berlin().timeZone);
}

}  // namespace kestovar::testing
