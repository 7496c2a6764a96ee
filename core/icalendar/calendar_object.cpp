// Reading iCalendar text into calendar objects: the top-level VEVENTs with their dates, people,
// repetition rule, exception and extra dates.

#include "core/icalendar/calendar_object.hpp"

#include "core/icalendar/text_helpers.hpp"
#include "core/support/crypto.hpp"

namespace quenvale {

namespace {

// Checks characters, not structure: text passes when it has no control character, space, DEL or
// one of the listed delimiters. "mailto:a" passes, "see below" does not. Empty text is refused.
bool isURLText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Without the cast, bytes of UTF-8 characters could be negative and fall under the 0x20 test;
    // as unsigned values from 0x80 up they pass.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<CalendarObject> CalendarObject::parse(std::string_view ics, const Calendar& calendar) {
  // Held for the whole parse, because the date reads in component() may need a zone that the
  // text's own VTIMEZONE describes.
  const ical::TextZoneScope zones(ics);
  CalendarObject object;
  bool inEvent = false;
  // Counts the components open inside the current event. BEGIN:VALARM raises it to 1 and
  // END:VALARM brings it back to 0; lines in between are skipped, so an alarm's DESCRIPTION does
  // not become the event's notes.
  long depth = 0;
  std::vector<ContentLine> eventLines;
  for (const std::string& logical : unfoldedLines(ics)) {
    auto line = contentLine(logical);
    if (!line) continue;
    if (line->name == "BEGIN") {
      if (!inEvent) {
        if (ical::upper(line->value) == "VEVENT") {
          inEvent = true;
          eventLines.clear();
          depth = 0;
        }
      } else {
        ++depth;
      }
      continue;
    }
    if (line->name == "END") {
      if (!inEvent) continue;
      if (depth == 0 && ical::upper(line->value) == "VEVENT") {
        // An event without a readable start is dropped and reading goes on with the next; one that
        // lacks its END line is not added either.
        if (auto read = component(eventLines, calendar))
          object.components.push_back(std::make_shared<const Component>(std::move(*read)));
        inEvent = false;
        eventLines.clear();
      } else {
        --depth;
      }
      continue;
    }
    if (inEvent && depth == 0) eventLines.push_back(std::move(*line));
  }
  if (object.components.empty()) return std::nullopt;
  return object;
}

std::optional<CalendarObject::Component> CalendarObject::component(const std::vector<ContentLine>& lines,
                                                                   const Calendar& calendar) {
  const auto dtstart = property("DTSTART", lines);
  if (!dtstart) return std::nullopt;
  const auto& [startParams, startValue] = *dtstart;
  const auto start = date(startValue, startParams, calendar);
  if (!start) return std::nullopt;

  Component c;
  c.start = *start;
  auto valueParam = startParams.find("VALUE");
  // A bare eight-digit value such as 20250314 counts as a whole day even without VALUE=DATE.
  c.isAllDay = (valueParam != startParams.end() && valueParam->second == "DATE") || startValue.size() == 8;

  std::optional<Instant> end;
  if (auto dtend = property("DTEND", lines)) end = date(dtend->second, dtend->first, calendar);
  // The end is looked for in order: DTEND, then DURATION, then a default. An unreadable DTEND
  // falls through in the same way as a missing one.
  if (!end) {
    if (auto length = property("DURATION", lines)) {
      if (auto seconds = duration(length->second)) end = c.start + std::chrono::duration<double>(*seconds);
    }
  }
  // A whole-day event without an end lasts one day, added through the calendar because a day with
  // a clock change is not 24 hours long. A timed one gets zero length.
  if (!end) end = c.isAllDay ? calendar.addingDays(c.start, 1).value_or(c.start) : c.start;
  // An end before the start is raised to the start, which keeps the promise made for
  // Component::end.
  c.end = *end < c.start ? c.start : *end;

  if (auto uid = property("UID", lines)) {
    c.uid = uid->second;
  } else {
    // Without a UID the event gets a random one, so parsing the same text twice gives components
    // that are not equal.
    c.uid = randomUUIDString();
  }
  c.summary = text("SUMMARY", lines).value_or("");
  c.location = text("LOCATION", lines);
  c.notes = text("DESCRIPTION", lines);
  if (auto url = property("URL", lines); url && isURLText(url->second)) c.url = url->second;

  if (auto organizer = property("ORGANIZER", lines)) {
    const Invitation::Person person = CalendarObject::person(organizer->first, organizer->second);
    c.organizer = person.name ? *person.name : person.email;
    c.organizerEmail = person.email;
  }
  std::optional<std::string> rule;
  std::optional<std::pair<std::map<std::string, std::string>, std::string>> recurrenceId;
  std::optional<std::string> sequence;
  std::optional<std::string> status;
  // ATTENDEE, EXDATE and RDATE lines add up over the event; of RRULE, RECURRENCE-ID, SEQUENCE and
  // STATUS the first line wins.
  for (const ContentLine& line : lines) {
    if (line.name == "ATTENDEE") {
      const Invitation::Person person = CalendarObject::person(line.params, line.value);
      c.attendees.push_back(person.name ? *person.name : person.email);
      c.attendeeEmails.push_back(person.email);
      // emplace keeps the first status when an address occurs twice, while the lists above hold
      // both entries. The key is lower-cased, so look-ups must be as well.
      c.attendeeStatuses.emplace(ical::lower(person.email),
                                 person.status ? ical::upper(*person.status) : std::string("NEEDS-ACTION"));
    } else if (line.name == "EXDATE") {
      for (std::string_view entry : ical::splitNonEmpty(line.value, ',')) {
        if (auto d = date(entry, line.params, calendar)) c.exdates.insert(*d);
      }
    } else if (line.name == "RDATE") {
      for (Instant d : dateList(line.value, line.params, calendar)) c.rdates.insert(d);
      // The same line is read twice: once for the starts, once for the lengths of periods. Both
      // use the start instant as key, so a length can be found from its date.
      for (const auto& [at, length] : periodLengths(line.value, line.params, calendar)) c.rdateLengths[at] = length;
    } else if (line.name == "RRULE" && !rule) {
      rule = line.value;
    } else if (line.name == "RECURRENCE-ID" && !recurrenceId) {
      recurrenceId.emplace(line.params, line.value);
    } else if (line.name == "SEQUENCE" && !sequence) {
      sequence = line.value;
    } else if (line.name == "STATUS" && !status) {
      status = line.value;
    }
  }
  if (sequence) c.sequence = integer(*sequence).value_or(0);
  if (rule) {
    std::map<std::string, std::string> parts;
    // "FREQ=WEEKLY;INTERVAL=2" becomes FREQ to WEEKLY and INTERVAL to 2. Names are upper-cased and
    // values kept as written. Leading "=" signs are skipped, a piece without a value is dropped,
    // and a repeated name takes the last value.
    for (std::string_view piece : ical::splitNonEmpty(*rule, ';')) {
      const std::size_t nameStart = piece.find_first_not_of('=');
      if (nameStart == std::string_view::npos) continue;
      const std::size_t equals = piece.find('=', nameStart);
      if (equals == std::string_view::npos || equals + 1 >= piece.size()) continue;
      parts[ical::upper(piece.substr(nameStart, equals - nameStart))] = std::string(piece.substr(equals + 1));
    }
    c.rrule = std::move(parts);
  }

  if (!c.isAllDay) {
    auto tzid = startParams.find("TZID");
    bool unresolvedZone = false;
    // A trailing Z means UTC and takes precedence over a TZID parameter.
    if (!startValue.empty() && startValue.back() == 'Z') {
      c.timeZone = TimeZone::utc();
    } else if (tzid != startParams.end()) {
      c.timeZone = timeZone(tzid->second);
      // With an unknown TZID the wall time below stays absent too, as its digits would belong to a
      // zone that is not known. A start with neither Z nor TZID does get a wall time, but no zone.
      unresolvedZone = !c.timeZone;
    }
    const std::size_t t = startValue.rfind('T');
    if (t != std::string::npos && !unresolvedZone) {
      // For 20250314T093000Z this is "093000Z": the first six characters give 9, 30 and 0, and the
      // Z is not looked at.
      const std::string_view time = std::string_view(startValue).substr(t + 1);
      if (time.size() >= 6) {
        auto h = integer(time.substr(0, 2)), m = integer(time.substr(2, 2)), s = integer(time.substr(4, 2));
        if (h && m && s) c.wallTime = WallTime{static_cast<int>(*h), static_cast<int>(*m), static_cast<int>(*s)};
      }
    }
  }
  if (recurrenceId) c.recurrenceId = date(recurrenceId->second, recurrenceId->first, calendar);
  c.isCancelled = status && ical::upper(*status) == "CANCELLED";
  return c;
}

std::vector<Instant> CalendarObject::dateList(std::string_view value, const std::map<std::string, std::string>& params,
                                              const Calendar& calendar) {
  std::vector<Instant> out;
  for (std::string_view entry : ical::splitNonEmpty(value, ',')) {
    const std::size_t slash = entry.find('/');
    // A period counts by its start, so "20250314T090000Z/PT1H" is read as 20250314T090000Z.
    // Entries that cannot be read are left out.
    if (slash != std::string_view::npos) entry = entry.substr(0, slash);
    if (auto d = date(entry, params, calendar)) out.push_back(*d);
  }
  return out;
}

std::vector<std::pair<Instant, double>> CalendarObject::periodLengths(std::string_view value,
                                                                      const std::map<std::string, std::string>& params,
                                                                      const Calendar& calendar) {
  std::vector<std::pair<Instant, double>> out;
  auto valueParam = params.find("VALUE");
  // Without VALUE=PERIOD there are no lengths, even if an entry contains a slash.
  if (valueParam == params.end() || ical::upper(valueParam->second) != "PERIOD") return out;
  for (std::string_view entry : ical::splitNonEmpty(value, ',')) {
    if (auto p = period(entry, params, calendar)) out.push_back(*p);
  }
  return out;
}

std::optional<std::pair<Instant, double>> CalendarObject::period(std::string_view entry,
                                                                 const std::map<std::string, std::string>& params,
                                                                 const Calendar& calendar) {
  // Split once at "/", empty parts dropped.
  const std::size_t first = entry.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t slash = entry.find('/', first);
  if (slash == std::string_view::npos || slash + 1 >= entry.size()) return std::nullopt;
  const auto start = date(entry.substr(first, slash - first), params, calendar);
  if (!start) return std::nullopt;
  const std::string_view second = entry.substr(slash + 1);
  // The second part may be an end or a duration, and the date is tried first. From
  // 20250314T090000Z, both 20250314T103000Z and PT1H30M give 5400 seconds.
  if (auto endDate = date(second, params, calendar))
    return std::make_pair(*start, secondsOf(*endDate) - secondsOf(*start));
  if (auto length = duration(second)) return std::make_pair(*start, *length);
  return std::nullopt;
}

std::optional<CalendarStore::Repeat> CalendarObject::Component::simpleRepeat() const {
  if (!rrule || rrule->empty()) return std::nullopt;
  for (const auto& [key, value] : *rrule) {
    // Any other part, such as COUNT or BYDAY, makes the rule more than a plain repeat. WKST may
    // stay because the first day of the week has no effect on a rule with interval 1, the one
    // interval accepted below.
    if (key != "FREQ" && key != "INTERVAL" && key != "WKST") return std::nullopt;
  }
  auto freq = rrule->find("FREQ");
  if (freq == rrule->end()) return std::nullopt;
  auto interval = rrule->find("INTERVAL");
  if (interval != rrule->end() && interval->second != "1") return std::nullopt;
  auto repeat = CalendarStore::repeatFromRaw(ical::lower(freq->second));
  if (!repeat || *repeat == CalendarStore::Repeat::never) return std::nullopt;
  return repeat;
}

}  // namespace quenvale
