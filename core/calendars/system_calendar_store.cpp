/*
 * Turns stored iCalendar objects into events for display, and edits back into iCalendar text, over
 * whichever backend could be opened. A range read fetches objects, takes their parsed form from
 * ParsedCache, expands the occurrences and fills a copy of a per-component template for each.
 * Reads that go through readOr answer with a fallback and a log entry when the store fails. A
 * write builds the lines of one component and hands them to the backend, and WriteNotice then
 * tells the observers. Calendar id and UID together name an event, so all occurrences of a series
 * share one id.
 */
#include "core/calendars/system_calendar_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/calendars/eds_calendar_backend.hpp"
#include "core/calendars/ics_text.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/icalendar/text_helpers.hpp"
#include "core/support/crypto.hpp"
#include "core/support/data_folder.hpp"
#include "core/support/localized.hpp"
#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using Seconds = std::chrono::duration<double>;
using CO = CalendarObject;

// Counts the work done on the calling thread: objects parsed, occurrences built, busy intervals
// visited. Being thread-local it needs no lock. Nothing here sets it back to zero, so a caller
// measures a read by comparing the numbers before and after it.
thread_local SystemCalendarStore::ReadCost readCost;

const Logger& log() {
  static const Logger logger("com.brennacott.kestovar", "calendars");
  return logger;
}

// The answer of a read, or `fallback` when the store fails: reads never fail, they log.
template <class T, class F>
T readOr(T fallback, F&& read) {
  // The fallback looks the same as a real empty answer. A caller that must tell them apart sets a
  // flag inside `read`, as events() does.
  try {
    return read();
  } catch (const std::exception& error) {
    log().error("Calendars: reading the store failed: {}", {pub(error.what())});
    return fallback;
  }
}

// Code-point order of the canonically composed texts: capitals before small letters.
bool textBefore(const std::string& a, const std::string& b) { return unicode::nfc(a) < unicode::nfc(b); }

// --- Reading stored components ---

// The lines of a VEVENT block outside its nested components (BEGIN and END of the block left out).
std::vector<CO::ContentLine> topLevelLines(const std::vector<std::string>& block) {
  // The loop leaves out the first and last line, so depth counts nested components only, and the
  // DESCRIPTION of an alarm cannot be taken for that of the event. The bound is written as i + 1 <
  // size because size() - 1 would wrap round for an empty block.
  std::vector<CO::ContentLine> out;
  long depth = 0;
  for (std::size_t i = 1; i + 1 < block.size(); ++i) {
    if (ical::startsWithUpper(block[i], "BEGIN:")) {
      ++depth;
    } else if (ical::startsWithUpper(block[i], "END:")) {
      --depth;
    } else if (depth == 0) {
      if (auto line = CO::contentLine(block[i])) out.push_back(std::move(*line));
    }
  }
  return out;
}

// A signed iCalendar DURATION in seconds ("-PT15M", "P1D", "+PT0S").
std::optional<double> signedDuration(std::string_view value) {
  // Adds up the value unit by unit. For "-PT15M" the sign is taken off first, P is required, T
  // switches to time units, 15 is gathered digit by digit and M adds 15 * 60, which gives -900.
  double sign = 1;
  if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
    sign = value[0] == '-' ? -1 : 1;
    value.remove_prefix(1);
  }
  if (value.empty() || value[0] != 'P') return std::nullopt;
  double total = 0;
  double number = 0;
  bool digits = false;
  bool time = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      digits = true;
      // Stops a long run of digits before the number grows out of any useful range.
      if (number > 1e12) return std::nullopt;
      continue;
    }
    if (c == 'T') {
      time = true;
      continue;
    }
    if (!digits) return std::nullopt;
    // H, M and S count only after the T, so "P1M" is refused: iCalendar durations have no months.
    // A unit without digits before it and digits without a unit after them are refused as well.
    const double unit = c == 'W'           ? 604800
                        : c == 'D'         ? 86400
                        : c == 'H' && time ? 3600
                        : c == 'M' && time ? 60
                        : c == 'S' && time ? 1
                                           : 0;
    if (unit == 0) return std::nullopt;
    total += number * unit;
    number = 0;
    digits = false;
  }
  if (digits) return std::nullopt;
  return sign * total;
}

// Alert minutes of the VALARMs of a block: alarms at a fixed date and after the start left out.
std::vector<int> alertMinutes(const std::vector<std::string>& block, double length) {
  std::vector<int> out;
  long depth = 0;
  bool inAlarm = false;
  for (std::size_t i = 1; i + 1 < block.size(); ++i) {
    const std::string& line = block[i];
    if (ical::startsWithUpper(line, "BEGIN:")) {
      // Only a VALARM directly inside the component counts. The 6 skips the text "BEGIN:".
      inAlarm = depth == 0 && ical::equalsIgnoringCase(std::string_view(line).substr(6), "VALARM");
      ++depth;
      continue;
    }
    if (ical::startsWithUpper(line, "END:")) {
      --depth;
      inAlarm = false;
      continue;
    }
    // The cheap prefix test comes first. The exact name is compared after parsing, because a
    // longer property name may begin with TRIGGER as well.
    if (!inAlarm || depth != 1 || !ical::startsWithUpper(line, "TRIGGER")) continue;
    auto content = CO::contentLine(line);
    if (!content || content->name != "TRIGGER") continue;
    if (auto value = content->params.find("VALUE"); value != content->params.end() && value->second != "DURATION")
      continue;
    auto offset = signedDuration(content->value);
    if (!offset) continue;
    // An alarm tied to the end is moved by the length of the event, so that all offsets count from
    // the start: 15 minutes before the end of a 10-minute event is -900 + 600 = -300 seconds.
    if (auto related = content->params.find("RELATED"); related != content->params.end() && related->second == "END")
      *offset += length;
    // Alert minutes count backwards from the start, so the sign is turned: -300 seconds gives 5,
    // and an alarm after the start gives a negative number and is left out. The upper bound keeps
    // the cast to int in range.
    const double minutes = std::round(-*offset / 60.0);
    if (minutes >= 0 && minutes <= 1e9) out.push_back(static_cast<int>(minutes));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

namespace storeparse {
// A stored object read: its events, the alerts of each, and the series' master among them.
struct ParsedItem {
  CalendarObject object;
  // Keyed by address, so a lookup needs the very component that `object` holds and not a copy of
  // it. The components live behind shared pointers, so these addresses and `master` stay valid
  // when the ParsedItem itself is moved.
  std::map<const CalendarObject::Component*, std::vector<int>> alerts;
  // Null when the object holds changed occurrences without the series they belong to.
  const CalendarObject::Component* master = nullptr;
};
}  // namespace storeparse

namespace {

using storeparse::ParsedItem;

ParsedItem parseItemText(const CalendarBackend::Item& item, const quenvale::Calendar& calendar) {
  ++readCost.itemsRead;
  ParsedItem parsed;
  const ical::TextZoneScope zones(item.ics);
  // Works block by block because the alarms are read from the raw lines of the same VEVENT that
  // gives the component. A component that cannot be read is left out and the others are kept. The
  // first one without a RECURRENCE-ID becomes the master.
  for (const auto& block : icstext::components(item.ics, "VEVENT")) {
    auto component = CO::component(topLevelLines(block), calendar);
    if (!component) continue;
    auto shared = std::make_shared<const CO::Component>(std::move(*component));
    parsed.alerts[shared.get()] = alertMinutes(block, secondsOf(shared->end) - secondsOf(shared->start));
    if (!shared->recurrenceId && !parsed.master) parsed.master = shared.get();
    parsed.object.components.push_back(std::move(shared));
  }
  return parsed;
}

}  // namespace

// The parsed form of stored objects, by calendar and UID, each with the text and the zone it was
// parsed in: a read whose object has the same text and zone takes the kept form. The ones used
// least recently go first once more than `limit` objects or `parsedBytesKept` bytes of text are
// kept. Reads from several threads share it under the mutex; parsing runs outside it.
struct SystemCalendarStore::ParsedCache {
  struct Entry {
    // The whole text is compared on a lookup, so a changed object is noticed without any message
    // from the backend.
    std::string ics;
    std::string zone;
    std::shared_ptr<const ParsedItem> parsed;
    // The place of this entry's key in `order`. List iterators stay valid while other elements
    // move or go, so the key can be brought to the front or erased without a search.
    std::list<std::string>::iterator used;
  };
  // Zero switches off the kept objects and, through events(), the kept range reads. The store's
  // constructor sets it once, and parse() reads it outside the mutex.
  std::size_t limit = 0;
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> order;  ///< most recently used first
  // The sum of the text sizes in `entries`. Each insertion and removal has to adjust it, or the
  // byte limit no longer fits what is kept.
  std::size_t bytes = 0;
  /// The last few range reads, by the store's revision, the zone, the range and the calendars.
  std::list<std::pair<std::string, std::vector<CalendarStore::Event>>> reads;
  static constexpr std::size_t readsKept = 4;

  // Hands out a copy, so the caller may change its events freely. A hit moves to the front, so
  // keepRead() drops the read that has gone unused longest.
  std::optional<std::vector<CalendarStore::Event>> read(const std::string& key) {
    std::lock_guard lock(mutex);
    for (auto at = reads.begin(); at != reads.end(); ++at) {
      if (at->first == key) {
        reads.splice(reads.begin(), reads, at);
        return reads.front().second;
      }
    }
    return std::nullopt;
  }
  // The key holds the store's revision, so a read kept under an earlier one is not found by the
  // key of a later one and falls off the end as newer reads arrive.
  void keepRead(std::string key, const std::vector<CalendarStore::Event>& events) {
    std::lock_guard lock(mutex);
    reads.emplace_front(std::move(key), events);
    if (reads.size() > readsKept) reads.pop_back();
  }

  // The line break keeps the two parts apart: "a" with "bc" and "ab" with "c" get different keys.
  static std::string keyOf(const CalendarBackend::Item& item) { return item.calendarId + '\n' + item.uid; }

  std::shared_ptr<const ParsedItem> parse(const CalendarBackend::Item& item, const quenvale::Calendar& calendar) {
    if (limit == 0) return std::make_shared<const ParsedItem>(parseItemText(item, calendar));
    const std::string key = keyOf(item);
    // Parsing is given this calendar, so its zone and first weekday belong to what a kept result
    // depends on.
    const std::string zone = calendar.timeZone.identifier() + '\n' + std::to_string(calendar.firstWeekday);
    {
      std::lock_guard lock(mutex);
      if (auto found = entries.find(key);
          found != entries.end() && found->second.zone == zone && found->second.ics == item.ics) {
        order.splice(order.begin(), order, found->second.used);
        return found->second.parsed;
      }
    }
    // Two threads may parse the same object at once, since the lock is not held here. The later
    // one replaces the entry of the other below, and both results stay valid through their shared
    // pointers.
    auto parsed = std::make_shared<const ParsedItem>(parseItemText(item, calendar));
    // An object larger than a quarter of the byte limit is handed out but not kept, so that it
    // cannot push out most of the others.
    if (item.ics.size() > parsedBytesKept / 4) return parsed;
    std::lock_guard lock(mutex);
    if (auto found = entries.find(key); found != entries.end()) {
      bytes -= found->second.ics.size();
      order.erase(found->second.used);
      entries.erase(found);
    }
    order.push_front(key);
    bytes += item.ics.size();
    entries.emplace(key, Entry{item.ics, zone, parsed, order.begin()});
    // Drops entries from the least recently used end. The new entry stands at the front, holds at
    // most a quarter of the byte limit, and `limit` is at least 1 here, so the loop ends at the
    // latest when only that entry is left, and `order` is not empty inside it.
    while (entries.size() > limit || bytes > parsedBytesKept) {
      auto last = entries.find(order.back());
      bytes -= last->second.ics.size();
      entries.erase(last);
      order.pop_back();
    }
    return parsed;
  }
};

// Who is told of changes. A call runs under the mutex, so a handle that goes waits for it to end.
struct SystemCalendarStore::Observers {
  std::mutex mutex;
  std::map<std::uint64_t, std::function<void(Change)>> calls;
  std::uint64_t next = 0;

  // The mutex is not recursive, so a callback must not call observe(), let go of a handle or write
  // through the store on the same thread: each of these would lock it again.
  void notify(Change change) {
    std::lock_guard lock(mutex);
    for (const auto& [id, call] : calls) call(change);
  }
};

// Tells the observers when the write it stands in leaves without an exception.
class SystemCalendarStore::WriteNotice {
 public:
  // The number of exceptions in flight is noted here and compared in the destructor. Equal means
  // that the scope is left normally, higher that the write threw. A plain test for any exception
  // would stay silent for a write made while an earlier exception is still unwinding.
  explicit WriteNotice(const SystemCalendarStore& store)
      : observers_(*store.observers_), exceptions_(std::uncaught_exceptions()) {}
  WriteNotice(const WriteNotice&) = delete;
  WriteNotice& operator=(const WriteNotice&) = delete;
  // Destructors do not let exceptions out, so one thrown by a callback here would end the program.
  ~WriteNotice() {
    if (std::uncaught_exceptions() == exceptions_) observers_.notify(Change::write);
  }

 private:
  Observers& observers_;
  int exceptions_;
};

namespace {

// Any other status, an empty one included, counts as not answered yet, so an attendee has one of
// four values.
std::string statusText(const std::string& status) {
  if (status == "ACCEPTED" || status == "DECLINED" || status == "TENTATIVE") return status;
  return "NEEDS-ACTION";
}

struct CalendarLook {
  std::string title;
  std::string colorHex;
};

// What every occurrence of one stored component shares.
CalendarStore::Event eventTemplate(const CalendarBackend::Item& item, const ParsedItem& parsed, const CO::Component& c,
                                   const std::map<std::string, CalendarLook>& looks) {
  // Start and end are left for the caller to fill in. `c` must be one of the components held by
  // `parsed`, since its alerts are looked up by address further down.
  CalendarStore::Event e;
  e.id = SystemCalendarStore::eventId(item.calendarId, item.uid);
  e.title = c.summary;
  e.isAllDay = c.isAllDay;
  e.location = c.location;
  e.notes = c.notes;
  e.url = c.url;
  e.calendarId = item.calendarId;
  if (auto look = looks.find(item.calendarId); look != looks.end()) {
    e.calendarTitle = look->second.title;
    e.colorHex = look->second.colorHex;
  } else {
    // The calendar can be missing from `looks`, for instance when listing the calendars failed and
    // gave an empty fallback. The event is still shown, without a calendar title.
    e.colorHex = std::string(CalendarStore::defaultColorHex);
  }
  // An organizer known only by the address is left out here, since organizerEmail already carries
  // it.
  e.organizer = c.organizer && c.organizer != c.organizerEmail ? c.organizer : std::nullopt;
  e.attendees = c.attendees;
  e.attendeeEmails = c.attendeeEmails;
  e.organizerEmail = c.organizerEmail;
  std::map<std::string, std::string> statuses;
  for (const std::string& email : c.attendeeEmails) {
    // Addresses are compared in lower case. An attendee without a stored status becomes
    // NEEDS-ACTION, and of two entries for the same address emplace keeps the first.
    const std::string key = ical::lower(email);
    auto found = c.attendeeStatuses.find(key);
    statuses.emplace(key, statusText(found == c.attendeeStatuses.end() ? "" : found->second));
  }
  e.attendeeStatuses = std::move(statuses);
  e.externalId = item.uid.empty() ? std::nullopt : std::optional<std::string>(item.uid);
  const CO::Component* master = parsed.master;
  const bool hasRule = master && master->rrule && !master->rrule->empty();
  // The master decides for all occurrences alike, by its rule or its RDATEs. A changed occurrence
  // stored without its master still counts as recurring through its RECURRENCE-ID.
  e.isRecurring = hasRule || (master && !master->rdates.empty()) || c.recurrenceId.has_value();
  if (hasRule) {
    e.repeats = SystemCalendarStore::simpleRepeat(*master->rrule);
    e.repeatRule = SystemCalendarStore::ruleText(*master->rrule, master->isAllDay,
                                                 master->timeZone.value_or(TimeZone::current()), TimeZone::current());
  }
  e.canEndSeries = e.isRecurring;
  if (!c.isAllDay) e.timeZone = c.timeZone;
  auto alerts = parsed.alerts.find(&c);
  e.alerts = alerts == parsed.alerts.end() ? std::vector<int>{} : alerts->second;
  return e;
}

// An all-day event always covers at least its first day.
Instant allDayReadEnd(Instant start, Instant end, const quenvale::Calendar& calendar) {
  // A stored end at or before the start is replaced by the start of the next day. A calendar day
  // is added rather than 86400 seconds, because a day with a clock change is shorter or longer;
  // the fixed number is just the fallback.
  if (end > start) return end;
  return calendar.addingDays(start, 1).value_or(start + Seconds(86400));
}

// The occurrences of a stored object overlapping [from, to). A series whose first start does not
// fit its own rule (a Saturday start of a rule on Mondays) still happens at that start: the start
// always counts as the first occurrence (RFC 5545, 3.8.5.3), as other calendar programs show it.
std::vector<CO::Occurrence> occurrencesOf(const ParsedItem& parsed, Instant from, Instant to,
                                          const quenvale::Calendar& calendar) {
  auto out = parsed.object.occurrences(from, to, calendar);
  const CO::Component* master = parsed.master;
  // Returns the expansion unchanged for a rule with COUNT and for a start removed by EXDATE;
  // below, also for a start outside the range, replaced by a changed occurrence or already in the
  // list. Otherwise the start is added: DTSTART on Saturday 4 May with BYDAY=MO expands to Mondays
  // from 6 May, and the Saturday is put in front.
  if (!master || !master->rrule || master->rrule->count("COUNT") || master->exdates.count(master->start)) return out;
  // An event without length ends where it starts, so its end cannot lie after `from` when it
  // starts exactly there; it counts if its start is in the range.
  if (!(master->start < to) || !(master->end > from || (master->end == master->start && master->start >= from)))
    return out;
  for (const auto& each : parsed.object.components) {
    if (each->recurrenceId == master->start) return out;
  }
  if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.start == master->start; })) return out;
  // An occurrence needs the shared pointer and `master` is a plain one, so the owner is found by
  // address.
  for (const auto& each : parsed.object.components) {
    if (each.get() == master) {
      out.insert(out.begin(), CO::Occurrence{each, master->start, master->end});
      break;
    }
  }
  return out;
}

// --- Writing ---

namespace {
/// A link as an iCalendar URI value (RFC 5545 3.3.13 takes no escapes): the bytes that cannot
/// stand in a URI, controls and space, are percent-encoded, so no link ends the property's line
/// or starts a property of its own.
std::string uriValue(std::string_view link) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(link.size());
  for (const char c : link) {
    const auto byte = static_cast<unsigned char>(c);
    // A line break becomes %0A and a space %20. The percent sign is left alone, so a link that is
    // already encoded is not encoded twice, and bytes from 0x80 up pass unchanged.
    if (byte <= 0x20 || byte == 0x7f) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

// DTSTART and DTEND lines, and the VTIMEZONE block the times need, in the user's zone.
struct TimeLines {
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> zones;
};

CO::DateStyle timedStyle(const TimeZone& zone) {
  // UTC times name no zone, so timeLines() adds no VTIMEZONE for them. Other zones are written by
  // their identifier.
  if (zone.isUTC() || zone.identifier() == "UTC" || zone.identifier() == "GMT") return CO::DateStyle::utcStyle();
  return CO::DateStyle(CO::DateStyle::Kind::zone(zone.identifier()), zone);
}

TimeLines timeLines(Instant start, Instant end, bool isAllDay, const std::optional<CO::DateStyle>& keep,
                    const quenvale::Calendar& calendar) {
  TimeLines out;
  if (isAllDay) {
    const CO::DateStyle day(CO::DateStyle::Kind::day(), calendar.timeZone);
    // Times of day are dropped and DTEND is exclusive: 10 May 15:00 to 16:00 becomes DTSTART 10
    // May and DTEND 11 May.
    const Instant first = calendar.startOfDay(start);
    out.lines.push_back(CO::dateProperty("DTSTART", first, "", day));
    out.lines.push_back(CO::dateProperty("DTEND", SystemCalendarStore::allDayEnd(start, end, calendar), "", day));
    return out;
  }
  // An existing event keeps the zone it was written in, so an edit does not move a series into the
  // user's zone. A date-only style has no zone to keep, so an all-day event that becomes timed
  // takes the user's.
  const CO::DateStyle style =
      keep && keep->kind.tag != CO::DateStyle::Kind::Case::day ? *keep : timedStyle(calendar.timeZone);
  if (style.kind.tag == CO::DateStyle::Kind::Case::zone) {
    std::vector<std::string> zone = CO::timeZoneText(style.timeZone, start, 30);
    if (!zone.empty()) out.zones.push_back(std::move(zone));
  }
  out.lines.push_back(CO::dateProperty("DTSTART", start, "", style));
  // An end before the start is raised to the start, which gives an event of no length instead of
  // an invalid one.
  out.lines.push_back(CO::dateProperty("DTEND", std::max(start, end), "", style));
  return out;
}

// The VALARM blocks of alert minutes: distinct values, ascending.
std::vector<std::string> alarmLines(std::vector<int> minutes, const std::string& title) {
  // Minutes {30, 15, 30} give two alarms, "-PT15M" and "-PT30M". Zero is written without a sign as
  // "PT0M", and a negative number lies after the start: -10 gives "PT10M". The absolute value is
  // taken as long long because the lowest int has no positive counterpart.
  std::sort(minutes.begin(), minutes.end());
  minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
  std::vector<std::string> out;
  for (int m : minutes) {
    const long long magnitude = std::llabs(static_cast<long long>(m));
    out.push_back("BEGIN:VALARM");
    out.push_back("ACTION:DISPLAY");
    // A DISPLAY alarm must have a DESCRIPTION, so an event without a title gets a fixed word.
    out.push_back("DESCRIPTION:" + CO::escapeText(title.empty() ? "Reminder" : title));
    out.push_back(std::string("TRIGGER:") + (m > 0 ? "-" : "") + "PT" + std::to_string(magnitude) + "M");
    out.push_back("END:VALARM");
  }
  return out;
}

std::string ruleOf(CalendarStore::Repeat repeats) {
  // Callers leave out Repeat::never beforehand, since it has no frequency to write.
  return "RRULE:FREQ=" + ical::upper(CalendarStore::rawValue(repeats)) + ";INTERVAL=1";
}

std::string stamp() { return CO::DateStyle::utcStyle().text(std::chrono::system_clock::now()); }

// The lines an update writes anew: the stamps, the next sequence and the texts it was given
// (an empty location or notes text clears them: no line).
void appendChangedLines(std::vector<std::string>& lines, std::int64_t sequence,
                        const SystemCalendarStore::Changes& changes) {
  // Has to agree with rewritten(): a name dropped there and written neither here nor by the caller
  // is lost, and one written here but kept there would appear twice. SEQUENCE rises by one on each
  // edit, so 3 becomes 4 and an object without one gets 1.
  lines.push_back("DTSTAMP:" + stamp());
  lines.push_back("LAST-MODIFIED:" + stamp());
  lines.push_back("SEQUENCE:" + std::to_string(sequence + 1));
  if (changes.title) lines.push_back("SUMMARY:" + CO::escapeText(*changes.title));
  if (changes.location && !changes.location->empty()) lines.push_back("LOCATION:" + CO::escapeText(*changes.location));
  if (changes.notes && !changes.notes->empty()) lines.push_back("DESCRIPTION:" + CO::escapeText(*changes.notes));
}

// The names of the lines that an update rewrites.
bool rewritten(const std::string& name, const SystemCalendarStore::Changes& changes) {
  // The first two groups are written anew on every edit. DURATION is among them because
  // timeLines() writes DTEND, and a VEVENT may not have both. The other names go only when the
  // change gives a value; an empty location is such a value and so removes the line.
  if (name == "DTSTAMP" || name == "LAST-MODIFIED" || name == "SEQUENCE") return true;
  if (name == "DTSTART" || name == "DTEND" || name == "DURATION") return true;
  if (name == "SUMMARY") return changes.title.has_value();
  if (name == "LOCATION") return changes.location.has_value();
  if (name == "DESCRIPTION") return changes.notes.has_value();
  if (name == "RRULE") return changes.repeats.has_value();
  return false;
}

}  // namespace

namespace {

// How an account of the store is shown: a fixed title (or its own when none), a line saying
// where it comes from, and the symbol drawn for it.
struct SourceDescription {
  const char* fixedTitle;
  const char* detail;
  const char* icon;
};

const SourceDescription& sourceDescription(CalendarBackend::SourceKind kind, const std::string& title) {
  using K = CalendarBackend::SourceKind;
  // The desktop's calendars come from accounts added in Settings › Online Accounts or in
  // Evolution; the store does not say which of the two.
  static const SourceDescription local{"On This Computer", "Calendars stored only on this computer", "desktopcomputer"};
  static const SourceDescription exchange{nullptr, "Exchange account in Online Accounts or Evolution", "building.2"};
  static const SourceDescription icloud{nullptr, "iCloud account in Online Accounts or Evolution", "icloud"};
  static const SourceDescription caldav{nullptr, "CalDAV account in Online Accounts or Evolution", "at"};
  static const SourceDescription subscribed{"Subscribed Calendars",
                                            "Calendars subscribed to on the web, like public holidays",
                                            "dot.radiowaves.left.and.right"};
  static const SourceDescription birthdays{"Birthdays", "Birthdays of your contacts, from the system address book",
                                           "gift"};
  static const SourceDescription other{nullptr, "From Online Accounts or Evolution", "calendar"};
  switch (kind) {
    case K::local:
      return local;
    case K::exchange:
      return exchange;
    case K::caldav:
      // The kind alone does not tell these two apart, so the title decides which description is
      // shown.
      return ical::equalsIgnoringCase(title, "icloud") ? icloud : caldav;
    case K::subscribed:
      return subscribed;
    case K::birthdays:
      return birthdays;
    case K::other:
      break;
  }
  return other;
}

}  // namespace

// --- The object ---

SystemCalendarStore& SystemCalendarStore::shared() {
  // Built on the first call and kept until the program ends, so after a fallback to the local file
  // a data server that answers later is not picked up. When neither can be opened the store still
  // exists, without a backend: access() is denied, reads are empty and writes throw.
  static SystemCalendarStore store([]() -> std::shared_ptr<CalendarBackend> {
    if (auto eds = EdsCalendarBackend::connect()) {
      log().notice("Calendars: using Evolution Data Server");
      return eds;
    }
    try {
      auto path = applicationSupportFolder("Kestovar") / "calendars.sqlite";
      auto local = std::make_shared<LocalCalendarBackend>(path);
      log().notice("Calendars: Evolution Data Server does not answer; using the local calendar store");
      return local;
    } catch (const std::exception& error) {
      log().error("Calendars: no calendar store can be opened: {}", {pub(error.what())});
      return nullptr;
    }
  }());
  return store;
}

SystemCalendarStore::SystemCalendarStore(std::shared_ptr<CalendarBackend> backend, std::size_t parsedKept)
    : backend_(std::move(backend)),
      parsed_(std::make_shared<ParsedCache>()),
      observers_(std::make_shared<Observers>()) {
  parsed_->limit = parsedKept;
  if (backend_) {
    // The callback holds the observers weakly, so a change reported after this store is gone finds
    // nothing to tell and does not keep them alive.
    std::weak_ptr<Observers> weak = observers_;
    outsideWatch_ = backend_->watchOutsideChanges([weak] {
      if (auto observers = weak.lock()) observers->notify(Change::outside);
    });
  }
}

std::shared_ptr<void> SystemCalendarStore::observe(std::function<void(Change)> changed) const {
  std::lock_guard lock(observers_->mutex);
  const std::uint64_t id = observers_->next++;
  observers_->calls.emplace(id, std::move(changed));
  std::weak_ptr<Observers> weak = observers_;
  // The handle points to nothing but carries a deleter, which runs all the same when the last copy
  // goes. It therefore compares equal to null while it is active, and a caller that drops the
  // result stops listening at once. It may outlive the store: the weak pointer is then empty and
  // nothing is erased.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto observers = weak.lock()) {
      std::lock_guard lock(observers->mutex);
      observers->calls.erase(id);
    }
  });
}

CalendarStore::Access SystemCalendarStore::access() const { return backend_ ? Access::granted : Access::denied; }

void SystemCalendarStore::requireAccess() const {
  if (!backend_) throw CalendarStore::CalendarError::noAccess();
}

SystemCalendarStore::ReadCost SystemCalendarStore::readCostOnThisThread() { return readCost; }

std::vector<CalendarBackend::Calendar> SystemCalendarStore::storeCalendars(CalendarBackend::ItemKind kind) const {
  if (!backend_) return {};
  return readOr(std::vector<CalendarBackend::Calendar>{}, [&] { return backend_->calendars(kind); });
}

std::string SystemCalendarStore::colorHex(const std::optional<std::string>& color) {
  // Takes one, two or four hex digits per channel and scales each to 0 to 255. "#F00" has 15 of 15
  // in the first and gives "#FF0000"; "#800000000000" has 32768 of 65535, about 127.5, and gives
  // "#7F0000". Other forms, and a missing colour, give the default.
  if (!color || color->empty() || (*color)[0] != '#') return CalendarStore::defaultColorHex;
  const std::string digits = color->substr(1);
  if (digits.size() != 3 && digits.size() != 6 && digits.size() != 12) return CalendarStore::defaultColorHex;
  // Checked before std::stoul, which would accept a sign or blank in front and stop at the first
  // other character.
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return CalendarStore::defaultColorHex;
  const std::size_t width = digits.size() / 3;
  char out[8];
  int channel[3];
  for (int i = 0; i < 3; ++i) {
    const unsigned long value = std::stoul(digits.substr(i * width, width), nullptr, 16);
    const double maximum = width == 1 ? 15.0 : width == 2 ? 255.0 : 65535.0;
    // Truncated toward zero, as the store's fractions are read: 0.5 gives 127.
    channel[i] = static_cast<int>(static_cast<double>(value) / maximum * 255.0);
  }
  std::snprintf(out, sizeof out, "#%02X%02X%02X", channel[0], channel[1], channel[2]);
  return out;
}

std::vector<CalendarStore::CalendarInfo> SystemCalendarStore::calendars() const {
  std::vector<CalendarStore::CalendarInfo> out;
  for (auto& c : storeCalendars(CalendarBackend::ItemKind::events)) {
    out.push_back({c.id, c.title, c.sourceTitle, c.sourceId, colorHex(c.color), c.isWritable});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.source != b.source) return textBefore(a.source, b.source);
    return textBefore(a.title, b.title);
  });
  return out;
}

std::vector<CalendarStore::CalendarAccount> SystemCalendarStore::accounts() const {
  if (access() != Access::granted) return {};
  std::vector<CalendarStore::CalendarAccount> out;
  std::map<std::string, std::size_t> groups;
  for (auto& calendar : calendars()) {
    // `groups` holds positions in `out` and not pointers, since the accounts move when the vector
    // grows. Accounts are made from the calendars, so a source without an event calendar does not
    // appear.
    auto [at, added] = groups.emplace(calendar.sourceId, out.size());
    if (added) {
      CalendarStore::CalendarAccount account;
      account.id = calendar.sourceId;
      account.systemTitle = calendar.source;
      out.push_back(std::move(account));
    }
    out[at->second].calendars.push_back(std::move(calendar));
  }
  std::map<std::string, CalendarBackend::Source> sources;
  for (auto& source : readOr(std::vector<CalendarBackend::Source>{}, [&] { return backend_->sources(); }))
    sources.emplace(source.id, std::move(source));
  for (auto& account : out) {
    auto source = sources.find(account.id);
    const std::string& own = account.systemTitle;
    // When the sources cannot be read, or this one is not among them, the account is still shown,
    // under its own title and with the general description, and it is not removable.
    const SourceDescription& d =
        sourceDescription(source == sources.end() ? CalendarBackend::SourceKind::other : source->second.kind, own);
    account.removable = source != sources.end() && source->second.removable;
    account.title = d.fixedTitle ? localized(d.fixedTitle) : own;
    account.detail = localized(d.detail);
    account.icon = d.icon;
  }
  auto writable = [](const CalendarStore::CalendarAccount& a) {
    return std::any_of(a.calendars.begin(), a.calendars.end(), [](const auto& c) { return c.isWritable; });
  };
  // Accounts with at least one writable calendar come first; within each group the order is by
  // title without regard to case.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    if (writable(a) != writable(b)) return writable(a);
    return textBefore(unicode::lowercased(a.title), unicode::lowercased(b.title));
  });
  return out;
}

std::optional<std::string> SystemCalendarStore::existingAccount(const std::string& email, const std::string& imapHost,
                                                                const std::vector<std::string>& calendarTitles) const {
  if (access() != Access::granted) return std::nullopt;
  static const std::vector<std::pair<std::string, std::vector<std::string>>> providerHints{
      {"icloud", {"icloud.com", "me.com", "mac.com", "privaterelay.appleid.com"}},
      {"yahoo", {"yahoo.", "ymail.com", "rocketmail.com"}},
      {"aol", {"aol.com"}},
      {"fastmail", {"fastmail.", "messagingengine.com"}},
      {"zoho", {"zoho."}},
      {"yandex", {"yandex."}},
      {"gmx", {"gmx."}},
  };
  const std::string e = unicode::lowercased(email);
  const auto pieces = ical::splitNonEmpty(e, '@');
  const std::string domain = e.find('@') == std::string::npos ? e : pieces.empty() ? "" : std::string(pieces.back());
  const std::string host = unicode::lowercased(imapHost);
  std::string key;
  // Searches both the domain of the address and the mail host, so an address on its own domain is
  // still recognized by the host that serves it. Without a match `key` stays empty and takes no
  // part in the comparison of titles below.
  for (const auto& [provider, fragments] : providerHints) {
    for (const std::string& fragment : fragments) {
      if (domain.find(fragment) != std::string::npos || host.find(fragment) != std::string::npos) {
        key = provider;
        break;
      }
    }
    if (!key.empty()) break;
  }
  std::set<std::string> wanted;
  for (const std::string& title : calendarTitles) wanted.insert(unicode::lowercased(title));
  for (const auto& account : accounts()) {
    const std::string s = unicode::lowercased(account.systemTitle);
    bool matches = s.find(e) != std::string::npos || (!key.empty() && s.find(key) != std::string::npos) ||
                   (!domain.empty() && s == domain);
    if (!matches) {
      // Titles alone are weak evidence, since names such as "personal" are common. Two different
      // shared titles are needed, or a single one that is the address itself. The set counts equal
      // titles once.
      std::set<std::string> common;
      for (const auto& calendar : account.calendars) {
        const std::string title = unicode::lowercased(calendar.title);
        if (wanted.count(title)) common.insert(title);
      }
      matches = common.size() >= 2 || (common.size() == 1 && *common.begin() == e);
    }
    if (matches) return account.title;
  }
  return std::nullopt;
}

std::optional<std::string> SystemCalendarStore::defaultCalendarId() const {
  if (!backend_) return std::nullopt;
  const auto calendars = storeCalendars(CalendarBackend::ItemKind::events);
  // The backend's choice counts only when it is among the event calendars and writable. Otherwise
  // the first writable calendar in the backend's order is taken, and an absent result makes add()
  // throw.
  if (auto preferred = readOr(std::optional<std::string>{},
                              [&] { return backend_->defaultCalendar(CalendarBackend::ItemKind::events); })) {
    for (const auto& c : calendars) {
      if (c.id == *preferred && c.isWritable) return c.id;
    }
  }
  for (const auto& c : calendars) {
    if (c.isWritable) return c.id;
  }
  return std::nullopt;
}

// --- Identifiers ---

std::string SystemCalendarStore::eventId(const std::string& calendarId, const std::string& uid) {
  // The calendar part is escaped so that the first colon always ends it; the UID may hold colons.
  std::string out;
  // Calendar "a:b%c" with UID "u:1" gives "a%3Ab%25c:u:1". The percent sign has to be escaped too,
  // or a calendar id that really contains "%3A" would come back with a colon.
  for (char c : calendarId) {
    if (c == '%') {
      out += "%25";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  return out + ":" + uid;
}

std::optional<std::pair<std::string, std::string>> SystemCalendarStore::splitEventId(const std::string& id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string calendar;
  // Undoes the two escapes that eventId() writes and copies any other percent sign as it stands.
  // The condition i + 2 < colon keeps an escape within the calendar part. "a%3Ab%25c:u:1" is split
  // at its first colon into "a:b%c" and "u:1".
  for (std::size_t i = 0; i < colon; ++i) {
    if (id[i] == '%' && i + 2 < colon && id.compare(i, 3, "%25") == 0) {
      calendar += '%';
      i += 2;
    } else if (id[i] == '%' && i + 2 < colon && id.compare(i, 3, "%3A") == 0) {
      calendar += ':';
      i += 2;
    } else {
      calendar += id[i];
    }
  }
  return std::make_pair(calendar, id.substr(colon + 1));
}

// --- Rules ---

std::optional<CalendarStore::Repeat> SystemCalendarStore::simpleRepeat(const std::map<std::string, std::string>& rule) {
  auto value = [&](const char* key) -> std::string {
    auto found = rule.find(key);
    return found == rule.end() ? std::string() : found->second;
  };
  auto count = [&](const char* key) { return ical::splitNonEmpty(value(key), ',').size(); };
  // The result is absent for a rule that says more than a plain repeat. WEEKLY with BYDAY=MO is
  // weekly, while BYDAY=MO,WE, an INTERVAL of 2 or an UNTIL gives nothing. An INTERVAL that is no
  // number reads as 0 and is refused too.
  const std::string interval = value("INTERVAL");
  if (!interval.empty() && CO::integer(interval).value_or(0) != 1) return std::nullopt;
  if (rule.count("UNTIL") || rule.count("COUNT")) return std::nullopt;
  if (count("BYDAY") > 1 || count("BYMONTHDAY") > 1 || count("BYMONTH") > 1) return std::nullopt;
  const std::string freq = ical::upper(value("FREQ"));
  if (freq == "DAILY") return Repeat::daily;
  if (freq == "WEEKLY") return Repeat::weekly;
  if (freq == "MONTHLY") return Repeat::monthly;
  if (freq == "YEARLY") return Repeat::yearly;
  return std::nullopt;
}

std::string SystemCalendarStore::ruleText(const std::map<std::string, std::string>& rule, bool isAllDay,
                                          const TimeZone& ruleZone, const TimeZone& currentZone) {
  auto value = [&](const char* key) -> std::string {
    auto found = rule.find(key);
    return found == rule.end() ? std::string() : found->second;
  };
  std::string freq = ical::upper(value("FREQ"));
  if (freq != "DAILY" && freq != "WEEKLY" && freq != "MONTHLY" && freq != "YEARLY") freq = "DAILY";
  const auto interval = CO::integer(value("INTERVAL")).value_or(1);
  // The parts are written in one fixed order, in upper case and with INTERVAL present, so rules
  // that differ only in order or case give the same text. A missing, zero or negative interval
  // becomes 1.
  std::string out = "FREQ=" + freq + ";INTERVAL=" + std::to_string(interval < 2 ? 1 : interval);
  for (const char* key : {"BYDAY", "BYMONTHDAY", "BYMONTH", "BYYEARDAY", "BYWEEKNO", "BYSETPOS"}) {
    const std::string list = value(key);
    if (!list.empty()) out += std::string(";") + key + "=" + ical::upper(list);
  }
  // A rule may have UNTIL or COUNT but not both, and UNTIL is looked at first. The date of an
  // all-day rule is read and written in the same zone, so the day does not shift. A timed one is
  // read in the rule's zone and written in UTC: 09:00 in a zone two hours ahead becomes 07:00.
  if (const std::string until = value("UNTIL"); !until.empty()) {
    const auto date = CO::date(until, {}, quenvale::Calendar{}.withTimeZone(isAllDay ? currentZone : ruleZone));
    if (date) {
      out += ";UNTIL=" + (isAllDay ? CO::DateStyle(CO::DateStyle::Kind::day(), currentZone).text(*date)
                                   : CO::DateStyle::utcStyle().text(*date));
    }
  } else if (auto count = CO::integer(value("COUNT")); count && *count >= 1) {
    out += ";COUNT=" + std::to_string(*count);
  }
  return out;
}

// Gives an exclusive end at a midnight, at least one day after that of the start. With a start on
// 10 May, an end at 11 May 00:00 or 00:30 gives 11 May, an end at 11 May 09:00 gives 12 May, and
// an end equal to the start gives 11 May through `minimum`.
Instant SystemCalendarStore::allDayEnd(Instant start, Instant end, const quenvale::Calendar& calendar) {
  const Instant startDay = calendar.startOfDay(start);
  const Instant minimum = calendar.addingDays(startDay, 1).value_or(startDay + Seconds(86400));
  // A day made 23 or 25 hours long by a clock change puts an end counted in hours up to an hour
  // before or after the midnight that was meant: an end in the first hour of a day ends at its
  // midnight, a later one at the next.
  const Instant endDay = calendar.startOfDay(end);
  const Instant exclusive =
      end - endDay <= Seconds(3600) ? endDay : calendar.addingDays(endDay, 1).value_or(endDay + Seconds(86400));
  return std::max(exclusive, minimum);
}

// --- Reading ---

std::vector<CalendarStore::Event> SystemCalendarStore::eventsOfItems(const std::vector<CalendarBackend::Item>& items,
                                                                     Instant from, Instant to) const {
  const quenvale::Calendar calendar = quenvale::Calendar::current();
  std::map<std::string, CalendarLook> looks;
  for (const auto& c : storeCalendars(CalendarBackend::ItemKind::events)) looks[c.id] = {c.title, colorHex(c.color)};
  std::vector<Event> out;
  for (const auto& item : items) {
    // The shared pointer is held for the whole step, because another thread may push this object
    // out of the cache meanwhile.
    const auto kept = parsed_->parse(item, calendar);
    const ParsedItem& parsed = *kept;
    if (parsed.object.components.empty()) continue;
    const ical::TextZoneScope zones(item.ics);
    // One template per component, built when its first occurrence turns up. A daily series over a
    // year then copies it 365 times instead of working out statuses, alerts and rule text each
    // time.
    std::map<const CO::Component*, Event> templates;
    for (const auto& occurrence : occurrencesOf(parsed, from, to, calendar)) {
      const CO::Component& c = *occurrence.event;
      auto found = templates.find(&c);
      if (found == templates.end()) found = templates.emplace(&c, eventTemplate(item, parsed, c, looks)).first;
      Event e = found->second;
      e.start = occurrence.start;
      e.end = c.isAllDay ? allDayReadEnd(occurrence.start, occurrence.end, calendar) : occurrence.end;
      ++readCost.occurrences;
      out.push_back(std::move(e));
    }
  }
  // Occurrences arrive object by object, so the order by time is made here for the whole list.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
    if (a.start != b.start) return a.start < b.start;
    return textBefore(a.title.get(), b.title.get());
  });
  return out;
}

std::vector<CalendarStore::Event> SystemCalendarStore::events(
    Instant from, Instant to, const std::optional<std::vector<std::string>>& calendarIds) const {
  if (access() != Access::granted || !(from < to)) return {};
  std::vector<std::string> ids;
  // An absent list means all calendars, an empty one none. Ids the store does not know drop out,
  // and the order is the store's, so the same choice given in another order leads to the same key
  // below.
  for (const auto& c : storeCalendars(CalendarBackend::ItemKind::events)) {
    if (!calendarIds || std::find(calendarIds->begin(), calendarIds->end(), c.id) != calendarIds->end())
      ids.push_back(c.id);
  }
  // With a revision of the store, a range read again before anything changed is the same read.
  // The revision is taken before the read, so a read kept under it is never older than it.
  std::optional<std::string> key;
  if (parsed_->limit > 0) {
    if (auto revision = readOr(std::optional<std::string>{}, [&] { return backend_->revision(); })) {
      const quenvale::Calendar calendar = quenvale::Calendar::current();
      key = *revision + '\n' + calendar.timeZone.identifier() + '\n' + std::to_string(secondsOf(from)) + '\n' +
            std::to_string(secondsOf(to));
      for (const auto& id : ids) *key += '\n' + id;
      if (auto kept = parsed_->read(*key)) return std::move(*kept);
    }
  }
  // Set only after the backend has answered. readOr() turns a failure into an empty list, and
  // without this flag such a list would be kept and returned until the revision changes.
  bool read = false;
  auto events = eventsOfItems(readOr(std::vector<CalendarBackend::Item>{},
                                     [&] {
                                       auto items = backend_->items(from, to, ids);
                                       read = true;
                                       return items;
                                     }),
                              from, to);
  if (key && read) parsed_->keepRead(std::move(*key), events);
  return events;
}

std::optional<CalendarStore::Event> SystemCalendarStore::firstOccurrence(const CalendarBackend::Item& item) const {
  const quenvale::Calendar calendar = quenvale::Calendar::current();
  const auto kept = parsed_->parse(item, calendar);
  const ParsedItem& parsed = *kept;
  if (parsed.object.components.empty()) return std::nullopt;
  std::map<std::string, CalendarLook> looks;
  for (const auto& c : storeCalendars(CalendarBackend::ItemKind::events)) looks[c.id] = {c.title, colorHex(c.color)};
  // The stored times are used without expanding the rule, so for a series this is its first start.
  // Without a master the first changed occurrence stands in for it.
  const CO::Component& first = parsed.master ? *parsed.master : *parsed.object.components.front();
  Event e = eventTemplate(item, parsed, first, looks);
  e.start = first.start;
  e.end = first.isAllDay ? allDayReadEnd(first.start, first.end, calendar) : first.end;
  return e;
}

std::optional<CalendarStore::Event> SystemCalendarStore::event(const std::string& id) const {
  const auto parts = splitEventId(id);
  if (!backend_ || !parts) return std::nullopt;
  const auto item =
      readOr(std::optional<CalendarBackend::Item>{}, [&] { return backend_->item(parts->first, parts->second); });
  if (!item) return std::nullopt;
  return firstOccurrence(*item);
}

std::optional<CalendarStore::Event> SystemCalendarStore::eventWithUID(const std::string& uid) const {
  if (access() != Access::granted) return std::nullopt;
  const auto items = readOr(std::vector<CalendarBackend::Item>{}, [&] { return backend_->itemsWithUid(uid); });
  // Looks only at the first object the backend returns; if that holds no VEVENT, as with a
  // reminder, there is no event.
  if (items.empty() || icstext::components(items.front().ics, "VEVENT").empty()) return std::nullopt;
  return firstOccurrence(items.front());
}

// --- Writing ---

CalendarStore::Event SystemCalendarStore::add(const NewEvent& event) const {
  // Declared first and so destroyed last: observers are told after the read back and all other
  // work of the method. An exception anywhere below keeps it silent. The other writing methods
  // follow the same order.
  const WriteNotice notice(*this);
  requireAccess();
  const auto calendarId = event.calendarId ? event.calendarId : defaultCalendarId();
  if (!calendarId) throw CalendarStore::CalendarError::noWritableCalendar();
  const auto calendars = storeCalendars(CalendarBackend::ItemKind::events);
  // An id the store does not list gets the same error as having no writable calendar at all.
  if (std::none_of(calendars.begin(), calendars.end(), [&](const auto& c) { return c.id == *calendarId; }))
    throw CalendarStore::CalendarError::noWritableCalendar();

  const quenvale::Calendar calendar = quenvale::Calendar::current();
  const std::string uid = unicode::lowercased(randomUUIDString());
  TimeLines times = timeLines(event.start, std::max(event.start, event.end), event.isAllDay, std::nullopt, calendar);
  std::vector<std::string> lines{"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:" + stamp(), "CREATED:" + stamp()};
  lines.insert(lines.end(), times.lines.begin(), times.lines.end());
  lines.push_back("SUMMARY:" + CO::escapeText(event.title));
  if (event.location && !event.location->empty()) lines.push_back("LOCATION:" + CO::escapeText(*event.location));
  if (event.notes && !event.notes->empty()) lines.push_back("DESCRIPTION:" + CO::escapeText(*event.notes));
  if (event.url && !event.url->empty()) lines.push_back("URL:" + uriValue(*event.url));
  if (event.repeats != Repeat::never) lines.push_back(ruleOf(event.repeats));
  for (auto& line : alarmLines(event.alerts.value_or(std::vector<int>{}), event.title)) lines.push_back(line);
  lines.push_back("END:VEVENT");
  // The event goes to the end of the list of zone blocks, so a VTIMEZONE stands before the VEVENT
  // that refers to it.
  times.zones.push_back(std::move(lines));
  backend_->create(*calendarId, icstext::calendarText(times.zones));
  // The event is read back, so the caller gets it as the store holds it.
  if (auto saved = this->event(eventId(*calendarId, uid))) return *saved;
  throw CalendarStoreFailure("The calendar store did not keep the event.");
}

CalendarStore::Event SystemCalendarStore::update(const std::string& id, const Changes& changes) const {
  const WriteNotice notice(*this);
  const auto item = writableItem(id);

  const quenvale::Calendar current = quenvale::Calendar::current();
  const ical::TextZoneScope zones(item->ics);
  std::vector<std::string> master;
  // The raw lines are needed besides the parsed form, so that properties this code does not know
  // can be copied unchanged. The first VEVENT without a RECURRENCE-ID is the master; an object
  // that holds only changed occurrences ends in notFound.
  for (auto& block : icstext::components(item->ics, "VEVENT")) {
    const auto top = topLevelLines(block);
    if (std::none_of(top.begin(), top.end(), [](const auto& l) { return l.name == "RECURRENCE-ID"; })) {
      master = std::move(block);
      break;
    }
  }
  const auto stored = master.empty() ? std::nullopt : CO::component(topLevelLines(master), current);
  if (!stored) throw CalendarStore::CalendarError::notFound();
  const bool repeats = stored->rrule && !stored->rrule->empty();
  const Seconds storedLength = stored->end - stored->start;
  // The text is rebuilt with the master alone, so the style cannot come from a changed occurrence
  // that stands before it in the object.
  const auto storedStyle = CO::startStyle(icstext::calendarText({master}), current);

  const bool isAllDay = changes.isAllDay.value_or(stored->isAllDay);
  Instant start = stored->start;
  Instant end = stored->end;
  std::optional<std::string> movedRule;
  // A new end alone changes the length and is not allowed before the start. A new start for an
  // event without a rule, or without a named occurrence, is taken as the start of the event
  // itself, and the stored length is kept unless an end is given. With neither, the stored times
  // are written again.
  if (!changes.start && changes.end) {
    end = std::max(stored->start, *changes.end);
  } else if (changes.start && (!repeats || !changes.occurrence)) {
    start = *changes.start;
    end = std::max(start, changes.end.value_or(start + storedLength));
  } else if (changes.start) {
    // One occurrence was moved: the whole series moves by the same number of days to the new time.
    const quenvale::Calendar zoned = current.withTimeZone(stored->timeZone.value_or(current.timeZone));
    // Take a series from Monday 6 January 09:00 whose occurrence on the 20th is moved to the 21st
    // at 10:30: the shift is 1 day, so the series now starts on the 7th at 10:30. Days and time of
    // day are read in the event's own zone, so a clock change between the two dates does not
    // disturb them.
    const std::int64_t shift = zoned.daysBetween(*changes.occurrence, *changes.start);
    const LocalDateTime time = zoned.fields(*changes.start);
    const Instant shifted = zoned.addingDays(stored->start, shift).value_or(stored->start);
    const Seconds length = changes.end.value_or(*changes.start + storedLength) - *changes.start;
    start = zoned.settingTime(shifted, time.hour, time.minute, time.second).value_or(shifted);
    end = start + (length > Seconds(0) ? length : Seconds(0));
    const LocalDateTime before = zoned.fields(stored->start);
    const bool timeChanged = before.hour != time.hour || before.minute != time.minute || before.second != time.second;
    // Weekdays or month days named in the rule would still point to the old days, so the rule has
    // to move along with the start. This is skipped when the change brings a rule of its own. A
    // rule that cannot be moved throws here, before anything is written.
    if (!changes.repeats && (shift != 0 || timeChanged)) {
      std::string rule;
      for (const auto& line : topLevelLines(master)) {
        if (line.name == "RRULE") rule = line.value;
      }
      try {
        movedRule = CO::movedRule(rule, shift, timeChanged, start, zoned);
      } catch (const CO::EditError& error) {
        throw CalendarStoreFailure(error.errorDescription());
      }
    }
  }

  std::int64_t sequence = 0;
  std::vector<std::string> lines{master.front()};
  long depth = 0;
  bool inAlarm = false;
  std::string title = changes.title.value_or(stored->summary);
  // Copies the block apart from what is written anew. Properties are judged at depth 0 only, so
  // the DESCRIPTION of an alarm is not mistaken for that of the event. `dropAlarm` is settled
  // before END is handled, so END:VALARM goes together with the rest of its alarm.
  for (std::size_t i = 1; i + 1 < master.size(); ++i) {
    const std::string& line = master[i];
    if (ical::startsWithUpper(line, "BEGIN:")) {
      if (depth == 0) inAlarm = ical::equalsIgnoringCase(std::string_view(line).substr(6), "VALARM");
      ++depth;
    }
    const bool dropAlarm = inAlarm && changes.alerts.has_value();
    if (ical::startsWithUpper(line, "END:")) {
      --depth;
      if (!dropAlarm) lines.push_back(line);
      if (depth == 0) inAlarm = false;
      continue;
    }
    if (dropAlarm) continue;
    if (depth == 0) {
      auto content = CO::contentLine(line);
      if (content && content->name == "SEQUENCE") sequence = CO::integer(content->value).value_or(0);
      if (content && rewritten(content->name, changes)) continue;
      // Without a movedRule the stored RRULE stays in place, unless the change replaces it; with
      // one, the new line is added below.
      if (content && content->name == "RRULE" && movedRule) continue;
    }
    lines.push_back(line);
  }
  TimeLines times =
      timeLines(start, end, isAllDay, storedStyle ? std::optional(storedStyle->first) : std::nullopt, current);
  lines.insert(lines.end(), times.lines.begin(), times.lines.end());
  appendChangedLines(lines, sequence, changes);
  // For Repeat::never no line is added, and rewritten() has already dropped the old one, so the
  // event stops repeating.
  if (changes.repeats && *changes.repeats != Repeat::never) lines.push_back(ruleOf(*changes.repeats));
  if (movedRule) lines.push_back("RRULE:" + *movedRule);
  // An empty list removes the alarms, while an absent one keeps those copied above.
  if (changes.alerts) {
    for (auto& line : alarmLines(*changes.alerts, title)) lines.push_back(line);
  }
  lines.push_back(master.back());
  times.zones.push_back(std::move(lines));
  backend_->replaceMaster(item->calendarId, item->uid, icstext::calendarText(times.zones));
  if (auto saved = event(id)) return *saved;
  throw CalendarStore::CalendarError::notFound();
}

CalendarStore::Event SystemCalendarStore::updateOccurrence(const std::string& id, Instant occurrence,
                                                           const Changes& changes) const {
  const WriteNotice notice(*this);
  const auto item = writableItem(id);

  const quenvale::Calendar current = quenvale::Calendar::current();
  const auto kept = parsed_->parse(*item, current);
  const ParsedItem& parsed = *kept;
  const ical::TextZoneScope zones(item->ics);
  const CO::Component* master = parsed.master;
  if (!master) throw CalendarStore::CalendarError::notFound();
  // The series is expanded for a day on each side, and an occurrence must start exactly at the
  // given time. A start that matches none, for example one from an outdated view, ends in
  // notFound.
  const auto nearby = occurrencesOf(parsed, occurrence - Seconds(86400), occurrence + Seconds(86400), current);
  const auto found = std::find_if(nearby.begin(), nearby.end(), [&](const auto& o) { return o.start == occurrence; });
  if (found == nearby.end()) throw CalendarStore::CalendarError::notFound();
  // An occurrence that was changed before keeps its place in the series as its name. If that of 20
  // January 09:00 was moved to the 21st at 10:00, the caller passes the 21st at 10:00 and the
  // RECURRENCE-ID stays at the 20th, 09:00.
  const Instant recurrenceId = found->event->recurrenceId.value_or(found->start);

  // The lines to start from: the occurrence's own when it was changed before, else the master's.
  std::vector<std::string> base;
  for (auto& block : icstext::components(item->ics, "VEVENT")) {
    const auto component = CO::component(topLevelLines(block), current);
    if (!component) continue;
    const bool isMaster = !component->recurrenceId;
    if ((found->event->recurrenceId && component->recurrenceId == found->event->recurrenceId) ||
        (!found->event->recurrenceId && isMaster)) {
      base = std::move(block);
      break;
    }
  }
  if (base.empty()) throw CalendarStore::CalendarError::notFound();
  const auto masterStyle = CO::startStyle(item->ics, current);

  const Seconds length = found->end - found->start;
  const bool isAllDay = changes.isAllDay.value_or(found->event->isAllDay);
  Instant start = found->start;
  Instant end = found->end;
  if (!changes.start && changes.end) {
    end = std::max(start, *changes.end);
  } else if (changes.start) {
    start = *changes.start;
    end = std::max(start, changes.end.value_or(start + length));
  }

  std::int64_t sequence = 0;
  std::vector<std::string> lines{"BEGIN:VEVENT"};
  long depth = 0;
  for (std::size_t i = 1; i + 1 < base.size(); ++i) {
    const std::string& line = base[i];
    if (ical::startsWithUpper(line, "BEGIN:")) ++depth;
    if (ical::startsWithUpper(line, "END:")) {
      --depth;
      lines.push_back(line);
      continue;
    }
    if (depth == 0) {
      auto content = CO::contentLine(line);
      if (content && content->name == "SEQUENCE") sequence = CO::integer(content->value).value_or(0);
      if (content && rewritten(content->name, changes)) continue;
      // A changed occurrence is one instance: it carries no rule of its own.
      if (content && (content->name == "RRULE" || content->name == "RDATE" || content->name == "EXDATE" ||
                      content->name == "EXRULE" || content->name == "RECURRENCE-ID"))
        continue;
    }
    lines.push_back(line);
  }
  // The occurrence is named by its start in the series, written as the series writes its start
  // (RFC 5545, 3.8.4.4).
  const CO::DateStyle ridStyle = master->isAllDay ? CO::DateStyle(CO::DateStyle::Kind::day(), current.timeZone)
                                                  : (masterStyle ? masterStyle->first : CO::DateStyle::utcStyle());
  TimeLines times =
      timeLines(start, end, isAllDay, masterStyle ? std::optional(masterStyle->first) : std::nullopt, current);
  // RECURRENCE-ID can need a zone that the new times do not: an occurrence of a timed series that
  // becomes all-day has plain dates but is still named by a time in the series' zone.
  if (ridStyle.kind.tag == CO::DateStyle::Kind::Case::zone) {
    std::vector<std::string> zone = CO::timeZoneText(ridStyle.timeZone, recurrenceId, 30);
    if (!zone.empty()) times.zones.push_back(std::move(zone));
  }
  lines.push_back(CO::dateProperty("RECURRENCE-ID", recurrenceId, "", ridStyle));
  lines.insert(lines.end(), times.lines.begin(), times.lines.end());
  appendChangedLines(lines, sequence, changes);
  lines.push_back("END:VEVENT");
  // One VTIMEZONE per zone.
  std::set<std::string> zoneIds;
  std::vector<std::vector<std::string>> blocks;
  for (auto& zone : times.zones) {
    // The insertion fails for a TZID already seen, so of two blocks for one zone the first stays,
    // the one made for the new times.
    if (zoneIds.insert(icstext::zoneId(zone).value_or("")).second) blocks.push_back(std::move(zone));
  }
  blocks.push_back(std::move(lines));
  backend_->replaceOccurrence(item->calendarId, item->uid, icstext::calendarText(blocks));

  const auto saved = backend_->item(item->calendarId, item->uid);
  if (saved) {
    // Occurrences of a series share their id, so the changed one is found by its start, in a range
    // of one second from there.
    for (auto& e : eventsOfItems({*saved}, start, start + Seconds(1)))
      if (e.id == id && e.start == start) return e;
  }
  throw CalendarStoreFailure("The calendar store did not keep the changed occurrence.");
}

// Throws for the first thing that is missing: a backend, then the object, then the right to change
// its calendar. What it returns therefore holds a value, and callers use it without a test.
std::optional<CalendarBackend::Item> SystemCalendarStore::writableItem(const std::string& id) const {
  requireAccess();
  const auto parts = splitEventId(id);
  auto item = parts ? backend_->item(parts->first, parts->second) : std::nullopt;
  if (!item) throw CalendarStore::CalendarError::notFound();
  if (!backend_->canModify(item->calendarId)) throw CalendarStore::CalendarError::noWritableCalendar();
  return item;
}

void SystemCalendarStore::removeAccount(const std::string& accountId) const {
  const WriteNotice notice(*this);
  requireAccess();
  backend_->removeSource(accountId);
}

void SystemCalendarStore::remove(const std::string& id, std::optional<Instant> occurrence, DeleteScope scope) const {
  const WriteNotice notice(*this);
  const auto parts = splitEventId(id);
  const auto item = backend_ && parts ? backend_->item(parts->first, parts->second) : std::nullopt;
  if (!item) throw CalendarStore::CalendarError::notFound();
  const quenvale::Calendar calendar = quenvale::Calendar::current();
  const auto kept = parsed_->parse(*item, calendar);
  const ParsedItem& parsed = *kept;
  const CO::Component* master = parsed.master;
  // Single dates, or the dates from one on, are removed only when the object repeats or consists
  // of changed occurrences, an occurrence is given and the scope is not `all`. Everything else
  // deletes the whole object, including one whose text gave no component.
  const bool repeats = master && ((master->rrule && !master->rrule->empty()) || !master->rdates.empty());
  const bool detached = !master && !parsed.object.components.empty();
  if ((repeats && scope == DeleteScope::all) || (!repeats && !detached) || (!repeats && scope == DeleteScope::all) ||
      !occurrence) {
    backend_->remove(item->calendarId, item->uid);
    return;
  }
  const ical::TextZoneScope zones(item->ics);
  const auto nearby = occurrencesOf(parsed, *occurrence - Seconds(86400), *occurrence + Seconds(86400), calendar);
  const auto found = std::find_if(nearby.begin(), nearby.end(), [&](const auto& o) { return o.start == *occurrence; });
  if (found == nearby.end()) throw CalendarStore::CalendarError::notFound();
  // A changed occurrence is removed under the place it had in the series and not under its present
  // start.
  const Instant recurrenceId = found->event->recurrenceId.value_or(found->start);
  // Ending a series at its first occurrence leaves nothing of it.
  if (scope == DeleteScope::futureEvents && master && recurrenceId <= master->start) {
    backend_->remove(item->calendarId, item->uid);
    return;
  }
  backend_->removeOccurrence(item->calendarId, item->uid, recurrenceId, scope == DeleteScope::futureEvents);
}

// --- Reminders ---

std::vector<CalendarStore::ReminderList> SystemCalendarStore::reminderLists() const {
  std::vector<CalendarStore::ReminderList> out;
  for (const auto& list : storeCalendars(CalendarBackend::ItemKind::reminders)) {
    if (list.isWritable) out.push_back({list.id, list.title, colorHex(list.color)});
  }
  return out;
}

void SystemCalendarStore::addReminder(const std::string& title, std::optional<Instant> due, bool allDay,
                                      const std::optional<std::string>& notes,
                                      const std::optional<std::string>& listId) const {
  const WriteNotice notice(*this);
  requireAccess();
  const auto lists = storeCalendars(CalendarBackend::ItemKind::reminders);
  std::optional<std::string> chosen;
  // A list id that is unknown is no error: the reminder goes to the default list, and an exception
  // follows only when there is none.
  if (listId && std::any_of(lists.begin(), lists.end(), [&](const auto& l) { return l.id == *listId; })) {
    chosen = listId;
  } else {
    chosen = backend_->defaultCalendar(CalendarBackend::ItemKind::reminders);
  }
  if (!chosen) throw CalendarStore::CalendarError::noWritableCalendar();
  const quenvale::Calendar calendar = quenvale::Calendar::current();
  std::vector<std::string> lines{"BEGIN:VTODO", "UID:" + unicode::lowercased(randomUUIDString()), "DTSTAMP:" + stamp(),
                                 "SUMMARY:" + CO::escapeText(title)};
  if (notes && !notes->empty()) lines.push_back("DESCRIPTION:" + CO::escapeText(*notes));
  if (due) {
    const LocalDateTime f = calendar.fields(*due);
    char text[32];
    if (allDay) {
      std::snprintf(text, sizeof text, "%04lld%02d%02d", static_cast<long long>(f.year), f.month, f.day);
      lines.push_back(std::string("DUE;VALUE=DATE:") + text);
    } else {
      // Wall-clock time to the minute, as the user set it, without a zone.
      std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d00", static_cast<long long>(f.year), f.month, f.day,
                    f.hour, f.minute);
      lines.push_back(std::string("DUE:") + text);
      // The alarm is set at a fixed instant, and iCalendar wants such a trigger in UTC, while DUE
      // stays in local time. A reminder for a whole day gets no alarm, as it has no time of day.
      lines.insert(lines.end(), {"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:" + CO::escapeText(title),
                                 "TRIGGER;VALUE=DATE-TIME:" + CO::DateStyle::utcStyle().text(*due), "END:VALARM"});
    }
  }
  lines.push_back("END:VTODO");
  backend_->create(*chosen, icstext::calendarText({lines}));
}

// --- Free time ---

std::vector<std::pair<Instant, Instant>> SystemCalendarStore::freeSlots(Instant from, Instant to, double duration,
                                                                        int dayStartHour, int dayEndHour,
                                                                        const quenvale::Calendar& calendar) const {
  std::vector<std::pair<Instant, Instant>> busy;
  // All-day events do not block time. An end before the start is raised to the start, so no
  // interval handed on has a negative length.
  for (const Event& e : events(from, to)) {
    if (!e.isAllDay) busy.emplace_back(e.start, std::max(e.start, e.end));
  }
  return freeSlotsAmong(std::move(busy), from, to, duration, dayStartHour, dayEndHour, calendar,
                        &readCost.busyIntervalsVisited);
}

std::vector<std::pair<Instant, Instant>> freeSlotsAmong(std::vector<std::pair<Instant, Instant>> busy, Instant from,
                                                        Instant to, double duration, int dayStartHour, int dayEndHour,
                                                        const quenvale::Calendar& calendar,
                                                        std::int64_t* intervalsVisited) {
  // One pass over the busy intervals sorted by start, instead of one pass per day: the days are
  // walked in order, so an interval that began before a day's window only matters through the
  // latest end among such intervals.
  const Seconds wanted(std::max(0.0, duration));
  // Both inner loops stop at the first interval that starts too late, which is right only when the
  // list is sorted by start.
  std::stable_sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<Instant, Instant>> slots;
  std::size_t next = 0;
  std::optional<Instant> latestEndBefore;
  std::int64_t visited = 0;
  Instant day = calendar.startOfDay(from);
  while (day < to) {
    const auto workStart = calendar.settingTime(day, dayStartHour, 0, 0);
    const auto workEnd = workStart ? calendar.settingTime(day, dayEndHour, 0, 0) : std::nullopt;
    if (!workStart || !workEnd) break;
    // The window of the first and last day is cut to the range. When `from` lies after the working
    // hours, the window ends before it starts, and its negative length lets no slot through.
    const Instant windowStart = std::max(from, *workStart);
    const Instant windowEnd = std::min(to, *workEnd);
    // Takes in the intervals that began before this window and keeps just their latest end. The
    // loop further down does not move `next`, so what it meets is taken in here on a following
    // day: an event from 16:00 to 10:00 the next morning then moves that day's cursor to 10:00.
    while (next < busy.size() && busy[next].first < windowStart) {
      ++visited;
      latestEndBefore = latestEndBefore ? std::max(*latestEndBefore, busy[next].second) : busy[next].second;
      ++next;
    }
    Instant cursor = windowStart;
    if (latestEndBefore && *latestEndBefore > cursor) cursor = *latestEndBefore;
    // With hours 9 to 17, one hour wanted, and 10:00 to 11:00 and 10:30 to 12:00 busy: the first
    // gives the slot 9 to 10 and moves the cursor to 11, the second starts before the cursor,
    // gives none and moves it to 12, and the rest of the window gives 12 to 17.
    for (std::size_t i = next; i < busy.size() && busy[i].first < windowEnd; ++i) {
      ++visited;
      if (!(busy[i].second > windowStart)) continue;
      if (busy[i].first - cursor >= wanted) slots.emplace_back(cursor, busy[i].first);
      // The maximum matters for an interval that lies inside an earlier, longer one: its end must
      // not pull the cursor back into busy time.
      cursor = std::max(cursor, busy[i].second);
    }
    // When a busy interval runs past the window, the cursor lies behind its end, the difference is
    // negative and no slot is added.
    if (windowEnd - cursor >= wanted) slots.emplace_back(cursor, windowEnd);
    // Steps by calendar day, so a day of 23 or 25 hours still leads to the start of the next one.
    const auto following = calendar.addingDays(day, 1);
    if (!following) break;
    day = *following;
  }
  // The count is added and not set, so it can sum up over several calls; null means that no count
  // is wanted.
  if (intervalsVisited) *intervalsVisited += visited;
  return slots;
}

}  // namespace quenvale
