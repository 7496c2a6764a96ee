// Invitations read from mail, and the REPLY, REQUEST and CANCEL texts the application mails.

#include "core/icalendar/invitation.hpp"

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

// parse() upper-cases the METHOD value before looking it up, so the lower-case "other" cannot
// match there. A literal METHOD:OTHER still ends as Method::other, through the fallback in
// parse().
const char* Invitation::rawValue(Method method) {
  switch (method) {
    case Method::request:
      return "REQUEST";
    case Method::cancel:
      return "CANCEL";
    case Method::reply:
      return "REPLY";
    case Method::publish:
      return "PUBLISH";
    case Method::other:
      return "other";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new enumerator has no case.
  return "other";
}

// The inverse of rawValue(), found by trying the listed methods, so a new enumerator must be added
// to this list as well. The comparison is case-sensitive.
std::optional<Invitation::Method> Invitation::methodFromRaw(std::string_view raw) {
  for (Method m : {Method::request, Method::cancel, Method::reply, Method::publish, Method::other}) {
    if (raw == rawValue(m)) return m;
  }
  return std::nullopt;
}

const char* Invitation::rawValue(Response response) {
  switch (response) {
    case Response::accepted:
      return "ACCEPTED";
    case Response::tentative:
      return "TENTATIVE";
    case Response::declined:
      return "DECLINED";
  }
  return "ACCEPTED";
}

// Compares against the raw values of allResponses, so a new answer must be added to that array
// too. Other PARTSTAT values, such as NEEDS-ACTION, give nullopt.
std::optional<Invitation::Response> Invitation::responseFromRaw(std::string_view raw) {
  for (Response r : allResponses) {
    if (raw == rawValue(r)) return r;
  }
  return std::nullopt;
}

std::optional<Invitation> Invitation::parse(std::string_view ics, const Calendar& calendar) {
  // The scope is a named object so that it lives until the function returns. An unnamed temporary
  // would be destroyed at the end of this statement, before the dates below are read.
  const ical::TextZoneScope zones(ics);
  using CO = CalendarObject;
  Invitation invitation;
  std::vector<CO::ContentLine> lines;
  bool inEvent = false;
  // Counts the components open inside the event. BEGIN:VALARM raises it to 1, which keeps the
  // alarm's lines out, and END:VALARM brings it back to 0.
  long depth = 0;
  for (const std::string& logical : CO::unfoldedLines(ics)) {
    auto line = CO::contentLine(logical);
    if (!line) continue;
    if (line->name == "BEGIN") {
      if (ical::upper(line->value) == "VEVENT") {
        inEvent = true;
      } else if (inEvent) {
        ++depth;
      }
      continue;
    }
    if (line->name == "END") {
      // Leaving the loop here limits the result to the first event. Later events of the same text,
      // such as changed occurrences of a series, are not read.
      if (ical::upper(line->value) == "VEVENT") break;
      if (inEvent) --depth;
      continue;
    }
    // Tested before the event check below, because METHOD belongs to the calendar and normally
    // stands before BEGIN:VEVENT. Without such a line the member keeps its default, request; an
    // unknown value becomes other.
    if (line->name == "METHOD") {
      invitation.method = methodFromRaw(ical::upper(line->value)).value_or(Method::other);
      continue;
    }
    // Lines of components nested in the event (VALARM) are not the event's own: an alarm's
    // DESCRIPTION is no meeting description and an e-mail alarm's ATTENDEE no invitee.
    if (inEvent && depth == 0) lines.push_back(std::move(*line));
  }
  // In the pairs that come back, first holds the parameters and second the value.
  auto uid = CO::property("UID", lines);
  auto dtstart = CO::property("DTSTART", lines);
  if (!uid || !dtstart) return std::nullopt;
  auto start = CO::date(dtstart->second, dtstart->first, calendar);
  if (!start) return std::nullopt;
  invitation.uid = uid->second;
  invitation.start = *start;
  // A missing or unreadable SEQUENCE counts as 0.
  if (auto sequence = CO::property("SEQUENCE", lines)) invitation.sequence = CO::integer(sequence->second).value_or(0);
  if (auto summary = CO::property("SUMMARY", lines)) invitation.summary = CO::unescapeText(summary->second);
  auto valueParam = dtstart->first.find("VALUE");
  // Either sign is enough: the parameter VALUE=DATE, or a value of eight characters such as
  // 20250314, which leaves no room for a time.
  invitation.isAllDay =
      (valueParam != dtstart->first.end() && valueParam->second == "DATE") || dtstart->second.size() == 8;
  // The end is looked for in three steps: DTEND, then DURATION counted from the start, then a
  // default. An unreadable DTEND falls through to the next step just like a missing one.
  std::optional<Instant> end;
  if (auto dtend = CO::property("DTEND", lines)) end = CO::date(dtend->second, dtend->first, calendar);
  if (!end) {
    if (auto length = CO::property("DURATION", lines)) {
      if (auto seconds = CO::duration(length->second)) end = *start + std::chrono::duration<double>(*seconds);
    }
  }
  if (!end) {
    // An all-day event gets one calendar day, not 86400 seconds, since a day on which the clocks
    // change lasts 23 or 25 hours. If the calendar cannot add the day, the end equals the start. A
    // timed event gets one hour.
    end = invitation.isAllDay ? calendar.addingDays(*start, 1).value_or(*start)
                              : *start + std::chrono::duration<double>(3600);
  }
  invitation.end = *end;
  invitation.location = CO::text("LOCATION", lines);
  invitation.description = CO::text("DESCRIPTION", lines);
  if (auto organizer = CO::property("ORGANIZER", lines)) {
    invitation.organizer = CO::person(organizer->first, organizer->second);
  }
  for (const auto& line : lines) {
    if (line.name == "ATTENDEE") invitation.attendees.push_back(CO::person(line.params, line.value));
  }
  return invitation;
}

std::optional<Invitation::Person> Invitation::attendee(const std::set<std::string>& addresses) const {
  for (const Person& person : attendees) {
    // The attendee's address is lower-cased for the comparison, but the set is used as it is, so
    // an entry with capitals finds nobody.
    if (addresses.contains(ical::lower(person.email))) return person;
  }
  return std::nullopt;
}

namespace {

// The result starts with its own semicolon, so callers can put it straight after the property
// name. Without a name it is empty and the line becomes, for example, ORGANIZER:mailto: and the
// address.
std::string cnOf(const std::optional<std::string>& name) {
  return name ? ";CN=" + CalendarObject::parameterValue(*name) : std::string();
}

// UTC times need no zone definition, and reply() and request() write no VTIMEZONE.
std::string stamp(Instant instant) { return CalendarObject::DateStyle::utcStyle().text(instant); }

// Dates are taken in the local zone because the UTC date can differ: midnight in a zone two hours
// ahead of UTC is 22:00 of the day before.
std::string day(Instant instant) {
  return CalendarObject::DateStyle(CalendarObject::DateStyle::Kind::day(), TimeZone::current()).text(instant);
}

}  // namespace

// UID and SEQUENCE are repeated from the invitation so that the organizer's calendar can match the
// answer to the event and its revision. The one ATTENDEE line is that of the person answering.
std::string Invitation::reply(Response response, const EmailAddress& from, Instant now) const {
  using CO = CalendarObject;
  std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", kProductIdLine, "METHOD:REPLY", "BEGIN:VEVENT"};
  lines.push_back("UID:" + uid);
  lines.push_back("SEQUENCE:" + std::to_string(sequence));
  lines.push_back("DTSTAMP:" + stamp(now));
  if (isAllDay) {
    lines.push_back("DTSTART;VALUE=DATE:" + day(start));
    // DTEND of an all-day event is exclusive. As `end` already holds the day after the last one,
    // it is written without adding a day.
    lines.push_back("DTEND;VALUE=DATE:" + day(end));
  } else {
    lines.push_back("DTSTART:" + stamp(start));
    lines.push_back("DTEND:" + stamp(end));
  }
  lines.push_back("SUMMARY:" + CO::escapeText(summary));
  if (organizer) lines.push_back("ORGANIZER" + cnOf(organizer->name) + ":mailto:" + organizer->email);
  lines.push_back("ATTENDEE" + cnOf(from.name) + ";PARTSTAT=" + rawValue(response) + ":mailto:" + from.address);
  lines.push_back("END:VEVENT");
  lines.push_back("END:VCALENDAR");
  return CO::joinedText(lines);
}

std::string Invitation::request(const std::string& uid, std::int64_t sequence, const std::string& summary,
                                Instant start, Instant end, bool isAllDay, const std::optional<std::string>& location,
                                const std::optional<std::string>& description, const EmailAddress& organizer,
                                const std::vector<EmailAddress>& attendees, Instant now, const Calendar& calendar) {
  using CO = CalendarObject;
  std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", kProductIdLine, "METHOD:REQUEST", "BEGIN:VEVENT"};
  lines.push_back("UID:" + uid);
  lines.push_back("SEQUENCE:" + std::to_string(sequence));
  lines.push_back("DTSTAMP:" + stamp(now));
  if (isAllDay) {
    lines.push_back("DTSTART;VALUE=DATE:" + day(start));
    // Finds the exclusive end day. An end at midnight is already that day; a later time is moved
    // to the next midnight. For 14 March 00:00 to 14 March 23:59, `last` is 15 March.
    const Instant endDay = calendar.startOfDay(end);
    const Instant last = end == endDay ? endDay : calendar.addingDays(endDay, 1).value_or(end);
    const Instant startDay = calendar.startOfDay(start);
    // The event covers at least one day. With start and end both at 14 March 00:00, `last` is 14
    // March, but `least` is 15 March and is the one written.
    const Instant least = calendar.addingDays(startDay, 1).value_or(startDay + std::chrono::duration<double>(86400));
    lines.push_back("DTEND;VALUE=DATE:" + day(std::max(least, last)));
  } else {
    lines.push_back("DTSTART:" + stamp(start));
    // An end before the start is raised to the start.
    lines.push_back("DTEND:" + stamp(std::max(start, end)));
  }
  lines.push_back("SUMMARY:" + CO::escapeText(summary));
  // An empty location or description is treated like an absent one, whereas SUMMARY is written
  // even when empty.
  if (location && !location->empty()) lines.push_back("LOCATION:" + CO::escapeText(*location));
  if (description && !description->empty()) lines.push_back("DESCRIPTION:" + CO::escapeText(*description));
  lines.push_back("ORGANIZER" + cnOf(organizer.name) + ":mailto:" + organizer.address);
  for (const EmailAddress& attendee : attendees) {
    lines.push_back("ATTENDEE" + cnOf(attendee.name) +
                    ";ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + attendee.address);
  }
  lines.push_back("END:VEVENT");
  lines.push_back("END:VCALENDAR");
  return CO::joinedText(lines);
}

std::optional<std::string> Invitation::message(std::string_view stored, Method method,
                                               const std::optional<std::vector<EmailAddress>>& attendees,
                                               const std::optional<EmailAddress>& organizer, const CancelKind& cancel,
                                               Instant now, const Calendar& calendar) {
  const ical::TextZoneScope zones(stored);
  using CO = CalendarObject;
  const bool cancelling = method == Method::cancel;
  const bool occurrence = cancelling && cancel.kind == CancelKind::Case::occurrence;
  // Read from the stored text so that the dates of a cancelled occurrence are written in the form
  // the series uses. RECURRENCE-ID has to agree with the series in this for the receiver to find
  // the occurrence.
  const auto style = CO::startStyle(stored, calendar);
  std::vector<std::string> out;
  bool rewroteEvent = false;
  for (CO::Block& block : CO::blocks(stored)) {
    if (auto* other = std::get_if<CO::OtherLine>(&block)) {
      const std::string upper = ical::upper(other->line);
      // A stored METHOD line is dropped and the new one follows BEGIN:VCALENDAR, so the result
      // does not carry two.
      if (upper.starts_with("METHOD:")) continue;
      out.push_back(other->line);
      if (upper == "BEGIN:VCALENDAR") out.push_back(std::string("METHOD:") + rawValue(method));
      continue;
    }
    auto& event = std::get<CO::EventBlock>(block);
    // A cancellation is built from the main event alone. In a request the changed occurrences are
    // rewritten and sent as well.
    if (event.isOverride && cancelling) continue;
    rewroteEvent = true;
    std::vector<std::string> lines;
    std::int64_t storedSequence = 0;
    bool sawOrganizer = false;
    bool inAlarm = false;
    for (const std::string& line : event.lines) {
      const std::string upper = ical::upper(line);
      // Alarm lines are skipped before they are parsed, so an alarm's ATTENDEE or DURATION is not
      // taken for the event's own.
      if (inAlarm) {
        if (upper == "END:VALARM") inAlarm = false;
        continue;
      }
      if (upper == "BEGIN:VALARM") {
        inAlarm = true;
        continue;
      }
      auto content = CO::contentLine(line);
      if (!content) {
        lines.push_back(line);
        continue;
      }
      const std::string& name = content->name;
      // SEQUENCE, DTSTAMP and, when cancelling, STATUS are removed here because new ones are added
      // below; keeping them would leave duplicates.
      if (name == "SEQUENCE") {
        storedSequence = CO::integer(content->value).value_or(0);
        continue;
      }
      if (name == "DTSTAMP") continue;
      if (cancelling && name == "STATUS") continue;
      // Without a list the stored attendees stay. An empty list differs from an absent one: it
      // removes them all.
      if (attendees && name == "ATTENDEE") continue;
      // The cancellation names one date of the series, so the repetition rules and the times of
      // the whole series must not go with it.
      if (occurrence && (name == "RRULE" || name == "RDATE" || name == "EXDATE" || name == "DTSTART" ||
                         name == "DTEND" || name == "DURATION")) {
        continue;
      }
      if (name == "ORGANIZER" || name == "ATTENDEE") {
        if (name == "ORGANIZER") sawOrganizer = true;
        auto params = content->params;
        // SCHEDULE-AGENT, SCHEDULE-STATUS and the like are instructions between a client and its
        // calendar server and have no place in a mailed text.
        std::erase_if(params, [](const auto& p) { return p.first.starts_with("SCHEDULE-"); });
        lines.push_back(CO::contentLineText(name, params, content->value));
        continue;
      }
      lines.push_back(line);
    }
    std::vector<std::string> added;
    // The bool adds 1 when the whole event is cancelled, so a stored 2 becomes 3. For a request,
    // an occurrence or removed attendees the stored 2 is kept.
    added.push_back("SEQUENCE:" +
                    std::to_string(storedSequence + (cancelling && cancel.kind == CancelKind::Case::event)));
    added.push_back("DTSTAMP:" + stamp(now));
    // Cancelling for some attendees leaves the meeting in place for the others, so the event
    // itself is not marked as cancelled.
    if (cancelling && cancel.kind != CancelKind::Case::attendees) added.emplace_back("STATUS:CANCELLED");
    if (occurrence && style) {
      added.push_back(CO::dateProperty("RECURRENCE-ID", cancel.date, cancel.thisAndFuture ? ";RANGE=THISANDFUTURE" : "",
                                       style->first));
      added.push_back(CO::dateProperty("DTSTART", cancel.date, "", style->first));
    }
    if (organizer && !sawOrganizer) {
      added.push_back("ORGANIZER" + cnOf(organizer->name) + ":mailto:" + organizer->address);
    }
    // The new lines go right after UID, or after the first line, BEGIN:VEVENT, if there is no UID.
    // With UID at index 1 they start at index 2.
    std::size_t at = std::min<std::size_t>(1, lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (ical::startsWithUpper(lines[i], "UID")) {
        at = i + 1;
        break;
      }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    if (attendees) {
      std::vector<std::string> people;
      for (const EmailAddress& person : *attendees) {
        people.push_back("ATTENDEE" + cnOf(person.name) +
                         ";ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION:mailto:" + person.address);
      }
      // The attendees go before the last line, END:VEVENT, to stay inside the event.
      lines.insert(lines.end() - (lines.empty() ? 0 : 1), people.begin(), people.end());
    }
    out.insert(out.end(), lines.begin(), lines.end());
  }
  // Happens, for example, when a cancellation meets a text that holds changed occurrences but no
  // main event.
  if (!rewroteEvent) return std::nullopt;
  return CO::joinedText(out);
}

}  // namespace quenvale
