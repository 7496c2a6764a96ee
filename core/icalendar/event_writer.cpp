// Whole event texts written from an event's fields, and the VTIMEZONE blocks they carry.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

namespace {

// Writes the iCalendar text of one event. Both ics overloads only fill an EventFields and pass it
// to writeEvent, which gathers plain property lines in output order and has joinedText turn them
// into the final text. Times go out as UTC stamps, except that all-day events use bare dates and
// repeating events in a zone not named UTC or GMT use local times. Those local times need the zone
// block from timeZoneText, which collects the zone's clock changes, groups equal ones and shortens
// a group to a yearly rule only if that rule gives exactly the same instants.
std::string stampText(Instant instant) { return CalendarObject::DateStyle::utcStyle().text(instant); }

std::string dayText(Instant instant, const TimeZone& zone) {
  return CalendarObject::DateStyle(CalendarObject::DateStyle::Kind::day(), zone).text(instant);
}

std::string localText(const LocalDateTime& f) {
  char text[40];
  std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02d", static_cast<long long>(f.year), f.month, f.day,
                f.hour, f.minute, f.second);
  return text;
}

// The exclusive end day of an all-day event: an end at midnight is that day, any other end time
// makes its day the last one, and the event covers at least its first day. Days are calendar
// days: an end counted in hours from the start ("start + 86,400 s") over a day made 23 hours long
// by a clock change lands in the first hour after the midnight that was meant, and ends there.
Instant allDayEnd(Instant start, Instant end, const Calendar& calendar) {
  // In Berlin, 30 March 2025 has 23 hours, so its midnight plus 86,400 s is 01:00 on the 31st.
  // That is exactly 3600 s past midnight, and the 31st stays the exclusive end. An end at 15:00 on
  // the 31st gives 1 April instead.
  const Instant endDay = calendar.startOfDay(end);
  const Instant d1 =
      end - endDay <= std::chrono::duration<double>(3600) ? endDay : calendar.addingDays(endDay, 1).value_or(end);
  const Instant startDay = calendar.startOfDay(start);
  // Wins when the end is not after the start's day: with start and end at the same midnight, d1 is
  // that midnight and d2 is the next one, so DTEND still falls after DTSTART.
  const Instant d2 = calendar.addingDays(startDay, 1).value_or(startDay + std::chrono::duration<double>(86400));
  return std::max(d1, d2);
}

struct EventFields {
  std::string uid;
  std::string title;
  Instant start{};
  Instant end{};
  bool isAllDay = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  // Minutes before the start, in any order; alarmText sorts them and drops duplicates.
  std::vector<int> alarms;
  std::optional<std::string> rule;  // the whole RRULE value
  std::optional<EmailAddress> organizer;
  std::vector<EmailAddress> attendees;
  // Keys must be lower-case addresses, because the lookup lowers the attendee's address but not
  // the key.
  std::map<std::string, std::string> attendeeStatus;
  bool statusAlwaysNeedsAction = false;
  std::int64_t sequence = 0;
  bool clientSchedules = false;
  TimeZone timeZone = TimeZone::utc();
  Instant now{};
};

std::string writeEvent(const EventFields& e) {
  const Calendar calendar = Calendar::current();
  // A repeating event has to keep its wall-clock time when the offset changes, which UTC stamps
  // cannot express. A single event is one fixed instant, so UTC is enough and no zone block is
  // needed.
  const bool zoned = !e.isAllDay && e.rule && e.timeZone.identifier() != "UTC" && e.timeZone.identifier() != "GMT";
  const CalendarObject::DateStyle zoneStyle(CalendarObject::DateStyle::Kind::zone(e.timeZone.identifier()), e.timeZone);
  std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", kProductIdLine, "CALSCALE:GREGORIAN"};
  if (zoned) {
    // The TZID in this block and the one given to zoneStyle both come from timeZone.identifier().
    // They must stay equal, or the dates would refer to a zone the object does not define.
    for (auto& line : CalendarObject::timeZoneText(e.timeZone, e.start, 50)) lines.push_back(std::move(line));
  }
  lines.push_back("BEGIN:VEVENT");
  lines.push_back("UID:" + e.uid);
  lines.push_back("DTSTAMP:" + stampText(e.now));
  if (e.isAllDay) {
    // Days are read in the current calendar's zone, not in e.timeZone, and allDayEnd counts in
    // that same calendar.
    lines.push_back("DTSTART;VALUE=DATE:" + dayText(e.start, calendar.timeZone));
    lines.push_back("DTEND;VALUE=DATE:" + dayText(allDayEnd(e.start, e.end, calendar), calendar.timeZone));
  } else {
    // An end before the start becomes a zero-length event at the start.
    const Instant end = std::max(e.start, e.end);
    if (zoned) {
      lines.push_back(CalendarObject::dateProperty("DTSTART", e.start, "", zoneStyle));
      lines.push_back(CalendarObject::dateProperty("DTEND", end, "", zoneStyle));
    } else {
      lines.push_back("DTSTART:" + stampText(e.start));
      lines.push_back("DTEND:" + stampText(end));
    }
  }
  lines.push_back("SUMMARY:" + CalendarObject::escapeText(e.title));
  // A missing SEQUENCE means 0 in iCalendar, so 0 is left out.
  if (e.sequence > 0) lines.push_back("SEQUENCE:" + std::to_string(e.sequence));
  if (e.location && !e.location->empty()) lines.push_back("LOCATION:" + CalendarObject::escapeText(*e.location));
  if (e.notes && !e.notes->empty()) lines.push_back("DESCRIPTION:" + CalendarObject::escapeText(*e.notes));
  // URL and RRULE values are not of the TEXT type, so the escaping used for the title and notes
  // would change their meaning.
  if (e.url) lines.push_back("URL:" + *e.url);
  if (e.rule) lines.push_back("RRULE:" + *e.rule);
  if (e.organizer && !e.organizer->address.empty()) {
    lines.push_back("ORGANIZER" + CalendarObject::personValue(e.organizer->name, e.organizer->address));
  }
  for (const EmailAddress& attendee : e.attendees) {
    if (attendee.address.empty()) continue;
    std::string status = "NEEDS-ACTION";
    if (!e.statusAlwaysNeedsAction) {
      // An attendee without an entry in the map keeps NEEDS-ACTION.
      if (auto found = e.attendeeStatus.find(ical::lower(attendee.address)); found != e.attendeeStatus.end()) {
        status = found->second;
      }
    }
    std::string line = "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=" + status;
    // An answer is asked only of those who have not given one.
    if (status == "NEEDS-ACTION") line += ";RSVP=TRUE";
    // Tells a scheduling server that the client sends the invitations itself, so the server does
    // not send its own.
    if (e.clientSchedules) line += ";SCHEDULE-AGENT=CLIENT";
    // Has to come last, as personValue writes the colon that ends the parameters.
    line += CalendarObject::personValue(attendee.name, attendee.address);
    lines.push_back(std::move(line));
  }
  for (auto& line : CalendarObject::alarmText(e.alarms, e.title)) lines.push_back(std::move(line));
  lines.push_back("END:VEVENT");
  lines.push_back("END:VCALENDAR");
  return CalendarObject::joinedText(lines);
}

// The raw value in upper case is used directly as the FREQ name, so each Repeat value other than
// never needs a raw value that iCalendar knows as a frequency.
std::optional<std::string> ruleOfRepeat(CalendarStore::Repeat repeats) {
  if (repeats == CalendarStore::Repeat::never) return std::nullopt;
  return "FREQ=" + ical::upper(CalendarStore::rawValue(repeats));
}

}  // namespace

std::string CalendarObject::ics(const std::string& uid, const std::string& title, Instant start, Instant end,
                                bool isAllDay, const std::optional<std::string>& location,
                                const std::optional<std::string>& notes, const std::optional<std::string>& url,
                                std::optional<int> alertMinutes, const std::optional<std::vector<int>>& alerts,
                                CalendarStore::Repeat repeats, const std::optional<EmailAddress>& organizer,
                                const std::vector<EmailAddress>& attendees,
                                const std::map<std::string, std::string>& attendeeStatus, std::int64_t sequence,
                                bool clientSchedules, const std::optional<std::string>& rule, const TimeZone& timeZone,
                                Instant now) {
  EventFields e;
  e.uid = uid;
  e.title = title;
  e.start = start;
  e.end = end;
  e.isAllDay = isAllDay;
  e.location = location;
  e.notes = notes;
  e.url = url;
  // A list that is present wins even when empty: alerts = {} with alertMinutes = 10 writes no
  // alarm.
  if (alerts) {
    e.alarms = *alerts;
  } else if (alertMinutes) {
    e.alarms = {*alertMinutes};
  }
  // An explicit rule replaces the one derived from repeats; without either, the event is a single
  // one and is written in UTC.
  e.rule = rule ? rule : ruleOfRepeat(repeats);
  e.organizer = organizer;
  e.attendees = attendees;
  e.attendeeStatus = attendeeStatus;
  e.sequence = sequence;
  e.clientSchedules = clientSchedules;
  e.timeZone = timeZone;
  e.now = now;
  return writeEvent(e);
}

std::string CalendarObject::ics(const CalendarStore::NewEvent& event, const std::string& uid, std::int64_t sequence) {
  EventFields e;
  e.uid = uid;
  e.title = event.title;
  e.start = event.start;
  e.end = event.end;
  e.isAllDay = event.isAllDay;
  e.location = event.location;
  e.notes = event.notes;
  e.url = event.url;
  e.alarms = event.alerts.value_or(std::vector<int>{});
  e.rule = ruleOfRepeat(event.repeats);
  // An organizer marks an event as a meeting, so one without attendees is written without it.
  if (!event.attendees.empty()) e.organizer = event.organizer;
  e.attendees = event.attendees;
  // attendeeStatus stays empty here, and each attendee is written as not having answered yet.
  e.statusAlwaysNeedsAction = true;
  e.sequence = sequence;
  e.clientSchedules = event.clientSchedules;
  e.timeZone = TimeZone::current();
  e.now = std::chrono::time_point_cast<Instant::duration>(std::chrono::system_clock::now());
  return writeEvent(e);
}

std::string CalendarObject::personValue(const std::optional<std::string>& name, std::string_view email) {
  std::string out;
  if (name) out += ";CN=" + parameterValue(*name);
  out += ":mailto:";
  out += email;
  return out;
}

std::vector<std::string> CalendarObject::alarmText(const std::vector<int>& minutes, std::string_view title) {
  std::vector<std::string> lines;
  // Sorted from largest to smallest without repeats: {10, 60, 10} gives an alarm at 60 minutes,
  // then one at 10.
  const std::set<int, std::greater<>> unique(minutes.begin(), minutes.end());
  for (int value : unique) {
    lines.push_back("BEGIN:VALARM");
    lines.push_back("ACTION:DISPLAY");
    lines.push_back("DESCRIPTION:" + escapeText(title));
    lines.push_back("TRIGGER:-PT" + std::to_string(value) + "M");
    lines.push_back("END:VALARM");
  }
  return lines;
}

// The sign is taken from the whole offset and the digits from its magnitude, so negative offsets
// divide correctly: 19800 gives "+0530" and -12600 gives "-0330".
std::string CalendarObject::offsetText(int offsetSeconds) {
  const int magnitude = std::abs(offsetSeconds);
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                (magnitude / 60) % 60);
  return text;
}

std::vector<std::string> CalendarObject::timeZoneText(const TimeZone& zone, Instant from, int years) {
  // Indexed by weekdayOfDays, where Sunday is 1 and Saturday is 7; slot 0 is only padding.
  static const char* const kCodes[] = {"", "SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::vector<std::string> lines{"BEGIN:VTIMEZONE", "TZID:" + zone.identifier()};
  const Instant windowEnd = from + std::chrono::duration<double>(years * 365.25 * 86400);
  struct Change {
    Instant at;
    int from = 0;
    int to = 0;
    bool summer = false;
  };
  std::vector<Change> changes;
  // Starts 370 days early, so that in a zone with yearly changes the one already in force at the
  // start is included.
  Instant cursor = from - std::chrono::duration<double>(31968000);
  // A zone changes at most a few times a year; the cap only guards against a broken database.
  for (int guard = 0; guard < 100000; ++guard) {
    const auto next = zone.nextTransition(cursor);
    if (!next || *next > windowEnd || !(*next > cursor)) break;
    // The offset one second before the change is the one it replaces.
    changes.push_back(Change{*next, zone.offset(*next - std::chrono::duration<double>(1)), zone.offset(*next),
                             zone.isDaylightSavingTime(*next)});
    cursor = *next;
  }
  // A zone block needs at least one sub-block, so a zone without changes in the window gets a
  // single STANDARD one whose offsets are equal.
  if (changes.empty()) {
    const std::string offset = offsetText(zone.offset(from));
    for (const char* line : {"BEGIN:STANDARD", "DTSTART:19700101T000000"}) lines.emplace_back(line);
    lines.push_back("TZOFFSETFROM:" + offset);
    lines.push_back("TZOFFSETTO:" + offset);
    lines.emplace_back("END:STANDARD");
    lines.emplace_back("END:VTIMEZONE");
    return lines;
  }
  std::vector<std::vector<Change>> groups;
  // Changes arrive in time order, so each group is sorted and its front is the earliest. Berlin
  // under its present rules gives two groups: 3600 to 7200 in spring and 7200 to 3600 in autumn.
  for (const Change& change : changes) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<Change>& g) {
      return g.front().from == change.from && g.front().to == change.to && g.front().summer == change.summer;
    });
    if (group == groups.end()) {
      groups.push_back({change});
    } else {
      group->push_back(change);
    }
  }
  const std::int64_t lastYear = TimeZone::utc().local(windowEnd).year;
  for (const auto& group : groups) {
    const Change& first = group.front();
    // Wall-clock values in the local time before the change.
    auto localOf = [&](Instant at) { return TimeZone::utc().local(at + std::chrono::duration<double>(first.from)); };
    auto instantOf = [&](const LocalDateTime& f) {
      return TimeZone::utc().instant(f) - std::chrono::duration<double>(first.from);
    };
    const LocalDateTime f = localOf(first.at);
    const int weekday = weekdayOfDays(daysFromCivil(f.year, f.month, f.day));
    const int monthLength = daysInMonth(f.year, f.month);
    // Day 30 of a 31-day month is tried as the fifth such weekday, then as the last, since 30 >
    // 24. Berlin's spring change needs the second form, because many Marches have only four
    // Sundays.
    std::vector<int> ordinals{(f.day - 1) / 7 + 1};
    if (f.day > monthLength - 7) ordinals.push_back(-1);
    const char* kind = first.summer ? "DAYLIGHT" : "STANDARD";
    lines.push_back(std::string("BEGIN:") + kind);
    lines.push_back("DTSTART:" + localText(f));
    bool matched = false;
    for (int ordinal : ordinals) {
      std::vector<Instant> dates;
      for (std::int64_t year = f.year; year <= lastYear; ++year) {
        std::vector<int> days;
        const std::int64_t firstDay = daysFromCivil(year, f.month, 1);
        for (int d = 1; d <= daysInMonth(year, f.month); ++d) {
          if (weekdayOfDays(firstDay + d - 1) == weekday) days.push_back(d);
        }
        int chosen = 0;
        if (ordinal >= 1 && ordinal <= static_cast<int>(days.size()))
          chosen = days[static_cast<std::size_t>(ordinal - 1)];
        if (ordinal == -1 && !days.empty()) chosen = days.back();
        // A year without that weekday position adds no date, just as a yearly rule skips it.
        if (chosen == 0) continue;
        dates.push_back(instantOf(LocalDateTime{year, f.month, chosen, f.hour, f.minute, f.second}));
      }
      // The collected changes stop at windowEnd, so later dates must go too or the sizes would
      // differ in the last year.
      std::erase_if(dates, [&](Instant d) { return d > windowEnd; });
      bool same = dates.size() == group.size();
      for (std::size_t i = 0; same && i < dates.size(); ++i) same = dates[i] == group[i].at;
      if (same) {
        // The rule has no end, so it also covers dates after the window.
        lines.push_back("RRULE:FREQ=YEARLY;BYMONTH=" + std::to_string(f.month) + ";BYDAY=" + std::to_string(ordinal) +
                        kCodes[weekday]);
        matched = true;
        break;
      }
    }
    // DTSTART already states the first change, so the list begins with the second, and a group of
    // one needs no list.
    if (!matched && group.size() > 1) {
      std::string rdate = "RDATE:";
      for (std::size_t i = 1; i < group.size(); ++i) {
        if (i > 1) rdate += ',';
        rdate += localText(localOf(group[i].at));
      }
      lines.push_back(std::move(rdate));
    }
    lines.push_back("TZOFFSETFROM:" + offsetText(first.from));
    lines.push_back("TZOFFSETTO:" + offsetText(first.to));
    lines.push_back(std::string("END:") + kind);
  }
  lines.emplace_back("END:VTIMEZONE");
  return lines;
}

}  // namespace quenvale
