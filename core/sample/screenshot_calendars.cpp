// The calendar side of the screenshot data set: three calendar accounts stored as a real sync
// would store them, five calendars and sixteen events over two weeks.

#include <optional>

#include "core/icalendar/calendar_object.hpp"
#include "core/sample/screenshot_data.hpp"
#include "core/store/migrations.hpp"

namespace quenvale {

namespace {

using std::string;

constexpr const char* iCloudCalDAVServer = "https://caldav.icloud.com/";
/// Where the events' resources would live; the host is as fictional as the rest of the scene.
constexpr const char* eventBaseURL = "https://calendar.fernhill.io/shot/";

// Puts one slash between the parts: both "a" and "a/" joined with "b/" give "a/b/". The trailing
// slash of the component is kept.
string appendingComponent(const string& base, const string& component) {
  return base.ends_with('/') ? base + component : base + "/" + component;
}

// Takes the calendars by value and completes their relative hrefs in that copy. The one base
// address fills all three leading fields of the result.
CalDAVDiscovery discovery(const string& base, std::vector<CalDAVCalendar> calendars) {
  for (CalDAVCalendar& calendar : calendars) calendar.href = appendingComponent(base, calendar.href);
  return CalDAVDiscovery{base, base, base, std::move(calendars)};
}

// Changes ASCII capitals only; other bytes, including those of multi-byte UTF-8 characters, pass
// through as they are.
string lowercased(std::string_view text) {
  string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Days count from the start of the reference week, so the table holds no fixed dates. `calendar`
// is a display name and must match one that `addCalendars` stores, since the calendar id is looked
// up by it.
struct ScreenshotEvent {
  string calendar;
  string summary;
  int startDay, startHour, startMinute;
  int endDay, endHour, endMinute;
  // All-day rows end at midnight after their last day: 11 to 13 covers days 11 and 12, and a
  // single day runs from 9 to 10.
  bool allDay;
  std::optional<string> location;
};

std::vector<ScreenshotEvent> screenshotEvents() {
  using namespace ScreenshotData;
  // These two names must stay equal to the calendar names given to the work and Gmail accounts in
  // `addCalendars`.
  const string work = "Calendar";
  const string own(userFullName);
  const std::nullopt_t none = std::nullopt;
  return {
      {work, "Team stand-up", 0, 9, 30, 0, 10, 0, false, "Teams"},
      {work, "Client workshop", 0, 11, 0, 0, 13, 0, false, string(clientStudio)},
      {own, "Yoga", 1, 7, 30, 1, 8, 30, false, "Flow Yoga Studio"},
      {work, "Design review", 1, 14, 0, 1, 15, 30, false, "Orion room"},
      {"Family", "Lunch with Mum", 2, 13, 0, 2, 14, 0, false, "The Larder Café"},
      {work, string(launchMeetingTitle), 3, 10, 0, 3, 11, 0, false, string(partnerHeadquarters)},
      {work, "1:1 with " + string(colleagueFirstName), 3, 15, 30, 3, 16, 0, false, none},
      {"Personal", "Dentist", 4, 8, 30, 4, 9, 15, false, "12 Harley Street"},
      {work, "Sprint demo", 4, 16, 0, 4, 17, 0, false, none},
      {own, "Gym", 4, 18, 30, 4, 19, 30, false, none},
      {"Personal", "Pick up " + string(familyFirstName) + " — Heathrow", 5, 15, 45, 5, 16, 45, false,
       "Heathrow Terminal 5"},
      {own, "Concert with " + string(friendFirstName), 5, 19, 0, 5, 22, 0, false, "The O2 Arena"},
      {"Family", "Sunday dinner", 6, 19, 0, 6, 21, 0, false, string(familyFirstName) + "'s house"},
      {"Holidays in United Kingdom", "British Summer Time ends", 6, 0, 0, 7, 0, 0, true, none},
      {"Family", "Mum's birthday", 9, 0, 0, 10, 0, 0, true, none},
      {work, "Offsite in Lisbon", 11, 0, 0, 13, 0, 0, true, "Lisbon"},
  };
}

// Moves by calendar days first and sets the clock time afterwards. Adding 6 × 24 + 19 hours
// instead would miss 19:00 by an hour in a week where the clocks change.
Instant wallClock(const Calendar& calendar, Instant dayZero, int day, int hour, int minute) {
  const auto date = calendar.addingDays(dayZero, day);
  const auto time = date ? calendar.settingTime(*date, hour, minute, 0) : std::nullopt;
  // Covers both steps: a day that cannot be reached leaves `time` empty too.
  if (!time) throw std::logic_error("screenshot data: a calendar date cannot be formed");
  return *time;
}

}  // namespace

// Saves the three accounts with their calendars, reads the calendars back for their ids, and only
// then stores events that refer to those ids.
void ScreenshotData::addCalendars(const AppDatabase& store, std::int64_t workAccountId, std::int64_t iCloudAccountId,
                                  std::int64_t gmailAccountId, Date reference, const Calendar& calendar) {
  const string microsoft = migrations::microsoftGraphServer;
  const string google = migrations::googleCalendarServer;
  store.saveCalDAV(workAccountId, companyName,
                   discovery(microsoft, {{lowercased(companyName) + "/", "Calendar", "#0A84FF", "1", true}}));
  store.saveCalDAV(gmailAccountId, "Gmail",
                   discovery(google, {{lowercased(userFirstName) + "/", string(userFullName), "#00A6A6", "1", true},
                                      {"holidays/", "Holidays in United Kingdom", "#BF5AF2", "1", false}}));
  store.saveCalDAV(iCloudAccountId, "iCloud",
                   discovery(iCloudCalDAVServer, {{"family/", "Family", "#FF9F0A", "1", true},
                                                  {"personal/", "Personal", "#30D158", "1", true}}));
  // Must follow all three saves, or events of a calendar saved later would find no match.
  const std::vector<CalDAVCalendarRecord> calendars = store.calDAVCalendars();

  // Converted to seconds in floating point, which keeps fractions of a second.
  const Instant referenceInstant(
      std::chrono::duration_cast<std::chrono::duration<double>>(reference.time_since_epoch()));
  const Instant today = calendar.startOfDay(referenceInstant);
  // Day 0 of the table. With weeks starting on Monday, a Wednesday reference makes day 0 that
  // Monday and puts the day 4 events on Friday. If the calendar gives no start of week, the
  // reference day itself is day 0.
  const Instant dayZero = calendar.startOfWeek(today).value_or(today);
  // The real time, unlike `reference`; it goes into the calendar text only and does not shift any
  // event.
  const Instant now(
      std::chrono::duration_cast<std::chrono::duration<double>>(std::chrono::system_clock::now().time_since_epoch()));
  const std::vector<ScreenshotEvent> events = screenshotEvents();
  for (std::size_t index = 0; index < events.size(); ++index) {
    const ScreenshotEvent& e = events[index];
    // Both ends are counted from day 0 separately, so an event may span several days.
    const Instant start = wallClock(calendar, dayZero, e.startDay, e.startHour, e.startMinute);
    const Instant end = wallClock(calendar, dayZero, e.endDay, e.endHour, e.endMinute);
    CalDAVEventRecord record;
    record.calDAVCalendarId = calendarId(e.calendar, calendars);
    // The index names both the resource and the UID: the first event gets "0.ics" and "shot-0".
    // Reordering the table therefore changes the identity of the events.
    record.href = string(eventBaseURL) + std::to_string(index) + ".ics";
    // Each row becomes a single event without repetition. Its start and end are already absolute
    // instants, worked out with the caller's calendar above.
    record.ics =
        CalendarObject::ics("shot-" + std::to_string(index), e.summary, start, end, e.allDay, e.location, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, CalendarStore::Repeat::never, std::nullopt, {},
                            {}, 0, false, std::nullopt, TimeZone::utc(), now);
    store.insertCalDAVEvent(std::move(record));
  }
}

}  // namespace quenvale
