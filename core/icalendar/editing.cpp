// Editing stored event text: an edit of one event or a whole series, and the removal of one
// occurrence or of an occurrence and all later ones. Lines the edit does not own stay in place.

#include <functional>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

namespace {

using CO = CalendarObject;
using Move = std::function<Instant(Instant)>;

// Rewrites stored event text, either for an edit or to remove occurrences. Both entry points open
// a TextZoneScope, parse the text to find the master, which is the first component without a
// recurrence id, and then walk the text's blocks again to write the result. updating builds the
// master anew from the edited event and applies one Move function to the dates of a series.
// removingOccurrences leaves most of the master as it stands, changing its rule, extra dates,
// sequence and stamp, and drops the overrides concerned. Both return nothing when the text cannot
// be parsed or has no master, and removal can also throw EditError.
std::string rangePart(const std::map<std::string, std::string>& params) {
  auto range = params.find("RANGE");
  return range == params.end() ? std::string() : ";RANGE=" + range->second;
}

// EXDATE, RDATE and RECURRENCE-ID lines with every date moved and written in `style`.
std::vector<std::string> movedDateLines(const std::string& line, const CO::ContentLine& content, const Move* move,
                                        const CO::DateStyle& style, const Calendar& calendar) {
  // No move means that the dates stay, so the line goes back as stored with all its parameters.
  if (!move) return {line};
  using Kind = CO::DateStyle::Kind::Case;
  auto valueParam = content.params.find("VALUE");
  // Periods need a time of day. When the series becomes all-day they take the branch below, which
  // writes dates.
  if (valueParam != content.params.end() && ical::upper(valueParam->second) == "PERIOD" &&
      style.kind.tag != Kind::day) {
    std::string periods;
    for (std::string_view entry : ical::splitNonEmpty(content.value, ',')) {
      const std::size_t slash = entry.find('/');
      const std::string_view startText = entry.substr(0, slash);
      const auto start = CO::date(startText, content.params, calendar);
      // An unreadable period is left out by itself, and the others on the line are still moved.
      if (!start) continue;
      const Instant movedStart = (*move)(*start);
      std::string period = style.text(movedStart);
      if (slash != std::string_view::npos) {
        const std::string_view endText = entry.substr(slash + 1);
        if (auto end = CO::date(endText, content.params, calendar)) {
          // The end moves by as much as the start did, so the length stays: 09:00/10:00 moved to
          // 11:00 becomes 11:00/12:00. An end that is no date, such as PT1H, is already a length
          // and is copied as it is below.
          period += "/" + style.text(*end + (movedStart - *start));
        } else {
          period += "/" + std::string(endText);
        }
      }
      periods += (periods.empty() ? "" : ",") + period;
    }
    // With no readable period left the property disappears, since an empty value would not be
    // valid.
    if (periods.empty()) return {};
    std::string out = content.name + ";VALUE=PERIOD";
    if (style.kind.tag == Kind::zone) out += ";TZID=" + style.kind.zoneText;
    return {out + ":" + periods};
  }
  std::vector<std::string> out;
  const std::string range = rangePart(content.params);
  // Each date gets a line of its own, so an EXDATE with two dates comes back as two lines. VALUE
  // and TZID are written from the new style because the stored ones may no longer fit; of the
  // other parameters RANGE alone is carried over.
  for (Instant date : CO::dateList(content.value, content.params, calendar)) {
    const std::string text = style.text((*move)(date));
    switch (style.kind.tag) {
      case Kind::day:
        out.push_back(content.name + ";VALUE=DATE" + range + ":" + text);
        break;
      case Kind::zone:
        out.push_back(content.name + ";TZID=" + style.kind.zoneText + range + ":" + text);
        break;
      default:
        out.push_back(content.name + range + ":" + text);
    }
  }
  return out;
}

struct StoredAttendee {
  std::map<std::string, std::string> params;
};

}  // namespace

// Whether this is a series edit decides the rest. If it is, the rule, extra dates and overrides
// are kept and moved along with the edited occurrence. If not, they are dropped and a new rule is
// written from event.repeats.
std::optional<std::string> CalendarObject::updating(std::string_view text, const CalendarStore::NewEvent& event,
                                                    std::int64_t sequence, bool clientSchedules, Instant now,
                                                    const Calendar& calendar) {
  // Must stay alive for the whole call: the TZIDs read further down, in the date lists and rules
  // too, are resolved through it.
  const ical::TextZoneScope zones(text);
  const auto object = parse(text, calendar);
  if (!object) return std::nullopt;
  // Points into object, which therefore has to outlive the last use of master.
  const Component* master = nullptr;
  for (const auto& each : object->components) {
    const Component& c = *each;
    if (!c.recurrenceId) {
      master = &c;
      break;
    }
  }
  if (!master) return std::nullopt;
  const auto stored = startStyle(text, calendar);
  if (!stored) return std::nullopt;
  const DateStyle& storedStyle = stored->first;

  const bool seriesEdit = event.keepsRecurrence && (master->rrule || !master->rdates.empty());
  const bool allDayChange = event.isAllDay != master->isAllDay;
  DateStyle newStyle = storedStyle;
  if (allDayChange) {
    // A day style carries no zone to return to, so an all-day event that gains a time is written
    // in UTC.
    newStyle = event.isAllDay ? DateStyle(DateStyle::Kind::day(), calendar.timeZone) : DateStyle::utcStyle();
  }
  const Calendar newZone = calendar.withTimeZone(newStyle.timeZone);
  const Calendar storedZone = calendar.withTimeZone(storedStyle.timeZone);

  std::int64_t dayOffset = 0;
  bool timeChanged = false;
  // Stays empty when no date has to change, and later code takes that as the sign to copy date
  // lines untouched.
  std::optional<Move> move;
  if (seriesEdit && event.occurrenceStart) {
    const Instant occurrence = *event.occurrenceStart;
    // The edit was made on one occurrence, and its change applies to the series as days plus a
    // time of day. Moving Monday 10:00 to Wednesday 11:00 gives an offset of 2 and the time 11:00.
    // A shift in seconds would change the wall time across a daylight saving change.
    dayOffset = storedZone.daysBetween(occurrence, event.start);
    const LocalDateTime newTime = newZone.fields(event.start);
    const LocalDateTime oldTime = storedZone.fields(occurrence);
    const bool sameTime =
        newTime.hour == oldTime.hour && newTime.minute == oldTime.minute && newTime.second == oldTime.second;
    // With the same clock time there is nothing to set, unless the event switches between all-day
    // and timed, where the calendar for reading and writing may differ.
    const bool setsTime = sameTime ? allDayChange : true;
    timeChanged = setsTime;
    if (!(sameTime && dayOffset == 0 && !allDayChange)) {
      const bool toAllDay = event.isAllDay;
      // Days are added first in the stored zone, then the time is set in the new one. Where the
      // calendar has no answer, value_or goes on with the date it had, so no date is lost.
      move = [=](Instant d) {
        const Instant shifted = storedZone.addingDays(d, dayOffset).value_or(d);
        if (toAllDay) return newZone.startOfDay(shifted);
        if (setsTime)
          return newZone.settingTime(shifted, newTime.hour, newTime.minute, newTime.second).value_or(shifted);
        return shifted;
      };
    }
  }

  // event.start belongs to the edited occurrence, perhaps months into the series. The master must
  // keep its own first date, moved by the same rule.
  const Instant newStart = !seriesEdit ? event.start : (move ? (*move)(master->start) : master->start);
  double length = std::max(0.0, secondsOf(event.end) - secondsOf(event.start));
  const double masterLength = secondsOf(master->end) - secondsOf(master->start);
  if (seriesEdit && event.occurrenceStart && !allDayChange) {
    double storedLength = masterLength;
    for (const auto& each : object->components) {
      const Component& c = *each;
      if (c.recurrenceId && c.start == *event.occurrenceStart) {
        storedLength = secondsOf(c.end) - secondsOf(c.start);
        break;
      }
    }
    // An override may have its own length. With a master of one hour and an override of two, an
    // edit that leaves the two hours alone must not stretch the series, so the master's hour is
    // used. Changed to three hours, the length applies to the series.
    if (length == storedLength) length = masterLength;
  }
  const Instant newEnd = newStart + std::chrono::duration<double>(length);
  const bool timesChanged = allDayChange || newStart != master->start || newEnd != master->end;
  const bool keepsDuration = stored->second && !allDayChange && length == masterLength;

  auto editedMaster = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::optional<std::string> durationLine, organizerLine;
    std::map<std::string, std::map<std::string, std::string>> storedAttendees;  // by lower-cased address
    bool inAlarm = false;
    // Leaves out the first and last lines, BEGIN and END of the event, which are written anew
    // below. Adding to i rather than subtracting from the size keeps an empty list from wrapping
    // round.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string upper = ical::upper(line);
      // Lines inside an alarm are not looked at, so an alarm's own DESCRIPTION or DURATION is not
      // taken for the event's. Without event.alerts the stored alarms stay; with it, even as an
      // empty list, they are replaced.
      if (inAlarm || upper == "BEGIN:VALARM") {
        inAlarm = upper != "END:VALARM";
        if (!event.alerts) kept.push_back(line);
        continue;
      }
      auto content = contentLine(line);
      if (!content) {
        kept.push_back(line);
        continue;
      }
      const std::string& name = content->name;
      if (name == "DURATION") durationLine = line;
      if (name == "ORGANIZER") organizerLine = line;
      if (name == "ATTENDEE") {
        // Addresses are put in lower case here and again at lookup, so a difference in case does
        // not lose the parameters. For a repeated address the first line counts.
        storedAttendees.emplace(ical::lower(person(content->params, content->value).email), content->params);
      }
      // These are dropped because the new master writes its own, and copying them would leave two.
      // LAST-MODIFIED is the exception: it is not written again.
      static const std::set<std::string, std::less<>> kDropped{
          "UID",         "DTSTAMP", "DTSTART",   "DTEND",    "DURATION", "SUMMARY",      "LOCATION",
          "DESCRIPTION", "URL",     "ORGANIZER", "ATTENDEE", "SEQUENCE", "LAST-MODIFIED"};
      if (kDropped.contains(name)) continue;
      if (name == "RRULE") {
        if (!seriesEdit) continue;
        const std::string rule =
            movedRule(content->value, move ? dayOffset : 0, timeChanged, master->start, storedZone);
        std::string out;
        for (std::string_view part : ical::splitNonEmpty(rule, ';')) {
          std::string written(part);
          // The end of the rule has to move with the dates, or a series moved later would lose its
          // last occurrence. For an all-day series moved by two days, UNTIL=20240610 becomes
          // UNTIL=20240612.
          if (move && ical::startsWithUpper(part, "UNTIL=")) {
            if (auto until = date(part.substr(6), {}, newZone)) {
              const Instant moved = (*move)(*until);
              // iCalendar wants UNTIL in UTC when DTSTART has a zone or is in UTC. Day and
              // floating styles use their own form.
              const bool inUTC =
                  newStyle.kind.tag == DateStyle::Kind::Case::zone || newStyle.kind.tag == DateStyle::Kind::Case::utc;
              written = "UNTIL=" + (inUTC ? DateStyle::utcStyle().text(moved) : newStyle.text(moved));
            }
          }
          out += (out.empty() ? "" : ";") + written;
        }
        kept.push_back("RRULE:" + out);
        continue;
      }
      if (name == "EXDATE" || name == "RDATE") {
        if (!seriesEdit) continue;
        for (auto& moved : movedDateLines(line, *content, move ? &*move : nullptr, newStyle, calendar)) {
          kept.push_back(std::move(moved));
        }
        continue;
      }
      kept.push_back(line);
    }

    // Keeping the UID is what makes this the same event to other calendar programs.
    std::vector<std::string> out{"BEGIN:VEVENT", "UID:" + master->uid, "DTSTAMP:" + DateStyle::utcStyle().text(now),
                                 dateProperty("DTSTART", newStart, "", newStyle)};
    if (keepsDuration && durationLine) {
      out.push_back(*durationLine);
    } else if (event.isAllDay) {
      const Instant startDay = newZone.startOfDay(newStart);
      // An all-day DTEND is exclusive and must lie at least one day after the start. An end within
      // a day is rounded up: 1 July until 2 July 15:00 gives DTEND 3 July, covering both days. An
      // end exactly at the start of a day stays there.
      const Instant least = newZone.addingDays(startDay, 1).value_or(startDay + std::chrono::duration<double>(86400));
      const Instant endDay = newZone.startOfDay(newEnd);
      const Instant last = newEnd == endDay ? newEnd : newZone.addingDays(endDay, 1).value_or(newEnd);
      out.push_back(dateProperty("DTEND", std::max(least, last), "", newStyle));
    } else {
      out.push_back(dateProperty("DTEND", std::max(newStart, newEnd), "", newStyle));
    }
    out.push_back("SUMMARY:" + escapeText(event.title));
    if (sequence >= 1) out.push_back("SEQUENCE:" + std::to_string(sequence));
    if (event.location && !event.location->empty()) out.push_back("LOCATION:" + escapeText(*event.location));
    if (event.notes && !event.notes->empty()) out.push_back("DESCRIPTION:" + escapeText(*event.notes));
    if (event.url) out.push_back("URL:" + *event.url);
    if (!seriesEdit && event.repeats != CalendarStore::Repeat::never) {
      out.push_back("RRULE:FREQ=" + ical::upper(CalendarStore::rawValue(event.repeats)));
    }
    // A stored organizer is copied unchanged, even if the event names another. A new one is
    // written just when there are attendees to invite.
    if (organizerLine) {
      out.push_back(*organizerLine);
    } else if (!event.attendees.empty() && event.organizer) {
      out.push_back("ORGANIZER" + personValue(event.organizer->name, event.organizer->address));
    }
    for (const EmailAddress& attendee : event.attendees) {
      if (attendee.address.empty()) continue;
      const std::string key = ical::lower(attendee.address);
      std::string status = "NEEDS-ACTION";
      // Replies were given for the old time. When the start, end or all-day state changes,
      // attendees go back to NEEDS-ACTION, which also asks for a new reply through RSVP.
      if (!timesChanged) {
        if (auto found = master->attendeeStatuses.find(key); found != master->attendeeStatuses.end()) {
          status = found->second;
        }
      }
      // The attendee's stored role, kind and other parameters stay: an edit of the time does
      // not make an optional participant required or a room a person.
      const auto storedParams = storedAttendees.find(key);
      auto storedParam = [&](const char* name) -> std::optional<std::string> {
        if (storedParams == storedAttendees.end()) return std::nullopt;
        auto found = storedParams->second.find(name);
        if (found == storedParams->second.end()) return std::nullopt;
        return found->second;
      };
      std::string line = "ATTENDEE;ROLE=" + ical::quotedIfNeeded(storedParam("ROLE").value_or("REQ-PARTICIPANT")) +
                         ";PARTSTAT=" + status;
      if (status == "NEEDS-ACTION") line += ";RSVP=TRUE";
      // Tells a scheduling server that this program sends the invitations, so the server should
      // not send its own.
      if (clientSchedules) line += ";SCHEDULE-AGENT=CLIENT";
      if (attendee.name) line += ";CN=" + parameterValue(*attendee.name);
      if (storedParams != storedAttendees.end()) {
        for (const auto& [name, value] : storedParams->second) {
          // These parameters were settled above, and copying them would write them twice or bring
          // back an old reply. Stored SCHEDULE- parameters go too, so an earlier agent setting
          // does not survive.
          if (name == "CN" || name == "ROLE" || name == "PARTSTAT" || name == "RSVP" || name.starts_with("SCHEDULE-")) {
            continue;
          }
          line += ";" + name + "=" + ical::quotedIfNeeded(value);
        }
      }
      line += ":mailto:" + attendee.address;
      out.push_back(std::move(line));
    }
    out.insert(out.end(), kept.begin(), kept.end());
    if (event.alerts) {
      for (auto& line : alarmText(*event.alerts, event.title)) out.push_back(std::move(line));
    }
    out.emplace_back("END:VEVENT");
    return out;
  };

  std::vector<std::string> out;
  for (const Block& block : blocks(text)) {
    if (auto* other = std::get_if<OtherLine>(&block)) {
      out.push_back(other->line);
      continue;
    }
    const auto& eventBlock = std::get<EventBlock>(block);
    if (eventBlock.isOverride) {
      // Overrides refer to occurrences of the stored rule, which is gone unless this is a series
      // edit.
      if (!seriesEdit) continue;
      for (const std::string& line : eventBlock.lines) {
        // An override finds its occurrence by RECURRENCE-ID, so that line must follow the moved
        // series or it would no longer match. The override's other lines, its own start included,
        // stay as stored.
        auto content = ical::startsWithUpper(line, "RECURRENCE-ID") ? contentLine(line) : std::nullopt;
        if (!content) {
          out.push_back(line);
          continue;
        }
        for (auto& moved : movedDateLines(line, *content, move ? &*move : nullptr, newStyle, calendar)) {
          out.push_back(std::move(moved));
        }
      }
      continue;
    }
    for (auto& line : editedMaster(eventBlock.lines)) out.push_back(std::move(line));
  }
  return joinedText(out);
}

// Decides whether a rule with COUNT is simple enough for endedRule to count its occurrences. An
// unknown part such as BYSETPOS rules it out. Monthly BYDAY=2TU passes, while the same entry in a
// weekly rule fails because it is longer than two characters.
bool CalendarObject::isCountable(const std::map<std::string, std::string>& rule) {
  static const std::set<std::string, std::less<>> kKnown{"FREQ", "INTERVAL", "COUNT",     "UNTIL",
                                                         "WKST", "BYDAY",    "BYMONTHDAY"};
  for (const auto& [key, value] : rule) {
    if (!kKnown.contains(key)) return false;
  }
  auto freq = rule.find("FREQ");
  if (freq == rule.end()) return false;
  const std::string f = ical::upper(freq->second);
  const bool byDay = rule.contains("BYDAY"), byMonthDay = rule.contains("BYMONTHDAY");
  if (f == "HOURLY" || f == "YEARLY") return !byDay && !byMonthDay;
  if (f == "DAILY" || f == "WEEKLY") {
    if (byMonthDay) return false;
    if (byDay) {
      for (std::string_view entry : ical::splitNonEmpty(rule.at("BYDAY"), ',')) {
        if (entry.size() > 2) return false;
      }
    }
    return true;
  }
  if (f == "MONTHLY") return !byDay || !byMonthDay;
  return false;
}

// Applies the same rule as updating does for UNTIL: a day or floating series keeps its own form,
// and a zoned one is written in UTC.
std::string CalendarObject::untilText(Instant date, const DateStyle& style) {
  using Kind = DateStyle::Kind::Case;
  if (style.kind.tag == Kind::day || style.kind.tag == Kind::floating) return style.text(date);
  return DateStyle::utcStyle().text(date);
}

// With onlyThis the occurrence gets an EXDATE and the rule stays. Otherwise the rule ends just
// before date, and later extra dates and overrides are removed. An event that does not repeat
// gives no result.
std::optional<std::string> CalendarObject::removingOccurrences(std::string_view text, Instant date, bool onlyThis,
                                                               Instant now, const Calendar& calendar) {
  const ical::TextZoneScope zones(text);
  const auto object = parse(text, calendar);
  if (!object) return std::nullopt;
  const Component* master = nullptr;
  for (const auto& each : object->components) {
    const Component& c = *each;
    if (!c.recurrenceId) {
      master = &c;
      break;
    }
  }
  if (!master || (!master->rrule && master->rdates.empty())) return std::nullopt;
  const auto stored = startStyle(text, calendar);
  if (!stored) return std::nullopt;
  const DateStyle& storedStyle = stored->first;
  const Calendar storedZone = calendar.withTimeZone(storedStyle.timeZone);

  auto endedRule = [&](const ContentLine& content, const std::string& line) -> std::string {
    const auto rule = master->rrule.value_or(std::map<std::string, std::string>{});
    // UNTIL is inclusive, so the cut must fall before the first removed occurrence: the previous
    // day for an all-day series, otherwise one second earlier. Removing from 20240610T090000Z on
    // gives UNTIL=20240610T085959Z.
    const Instant cut = storedStyle.kind.tag == DateStyle::Kind::Case::day
                            ? storedZone.addingDays(date, -1).value_or(date)
                            : date - std::chrono::duration<double>(1);
    if (auto until = rule.find("UNTIL"); until != rule.end()) {
      // The series already ends by the cut, and writing the later date would lengthen it.
      if (auto read = CO::date(until->second, {}, storedZone); read && *read <= cut) return line;
    }
    if (auto count = rule.find("COUNT"); count != rule.end()) {
      if (auto c = integer(count->second)) {
        if (!isCountable(rule)) throw EditError(EditError::Kind::uncountableRule);
        const auto counted = ruleStarts(*master, rule, instantFromSeconds(-62135596800.0), cut, storedZone, 200000);
        // The COUNT is used up before the cut, so replacing it with UNTIL could bring in extra
        // occurrences. With COUNT=5 and three starts up to the cut, the rule is rewritten instead.
        if (static_cast<std::int64_t>(counted.starts.size()) >= *c) return line;
        // If counting stopped before the cut, the number found proves nothing, so the removal
        // fails instead of writing a wrong end.
        if (!counted.reachedEnd) throw EditError(EditError::Kind::uncountableRule);
      }
    }
    std::string out;
    for (std::string_view part : ical::splitNonEmpty(content.value, ';')) {
      // A rule may not have both COUNT and UNTIL, so both are taken out before the new end is
      // added. The other parts keep their order: FREQ=DAILY;COUNT=10 becomes FREQ=DAILY followed
      // by the new UNTIL.
      if (ical::startsWithUpper(part, "UNTIL=") || ical::startsWithUpper(part, "COUNT=")) continue;
      out += std::string(part) + ";";
    }
    return "RRULE:" + out + "UNTIL=" + untilText(cut, storedStyle);
  };

  auto cutMaster = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    std::int64_t storedSequence = 0;
    // Above 0 inside a nested component such as an alarm, whose lines are copied without being
    // read as properties of the event.
    long depth = 0;
    for (const std::string& line : lines) {
      const std::string upper = ical::upper(line);
      if (upper.starts_with("BEGIN:") && upper != "BEGIN:VEVENT") {
        ++depth;
        out.push_back(line);
        continue;
      }
      if (upper.starts_with("END:") && upper != "END:VEVENT") {
        --depth;
        out.push_back(line);
        continue;
      }
      auto content = depth == 0 ? contentLine(line) : std::nullopt;
      if (!content) {
        out.push_back(line);
        continue;
      }
      // The stored SEQUENCE and DTSTAMP are not copied, because new ones are inserted after the
      // loop.
      if (content->name == "SEQUENCE") {
        storedSequence = integer(content->value).value_or(0);
      } else if (content->name == "DTSTAMP") {
      } else if (content->name == "RRULE" && !onlyThis) {
        out.push_back(endedRule(*content, line));
      } else if (content->name == "RDATE" && !onlyThis) {
        std::string kept;
        for (std::string_view entry : ical::splitNonEmpty(content->value, ',')) {
          const auto dates = dateList(entry, content->params, calendar);
          // Entries before the cut stay, and so do those that cannot be read, since nothing shows
          // that they belong to the removed part.
          if (dates.empty() || dates.front() < date) kept += (kept.empty() ? "" : ",") + std::string(entry);
        }
        if (!kept.empty()) out.push_back(contentLineText(content->name, content->params, kept));
      } else {
        out.push_back(line);
      }
    }
    // Raising the sequence marks this as a newer revision for other programs. An absent or
    // unreadable number counts as 0, so the first removal writes 1.
    std::vector<std::string> added{"SEQUENCE:" + std::to_string(storedSequence + 1),
                                   "DTSTAMP:" + DateStyle::utcStyle().text(now)};
    if (onlyThis) added.push_back(dateProperty("EXDATE", date, "", storedStyle));
    // The new lines go right after UID, or after the BEGIN line if there is no UID. The min keeps
    // the position valid for an empty block.
    std::size_t at = std::min<std::size_t>(1, out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (ical::startsWithUpper(out[i], "UID")) {
        at = i + 1;
        break;
      }
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    return out;
  };

  std::vector<std::string> out;
  for (const Block& block : blocks(text)) {
    if (auto* other = std::get_if<OtherLine>(&block)) {
      out.push_back(other->line);
      continue;
    }
    const auto& eventBlock = std::get<EventBlock>(block);
    if (eventBlock.isOverride) {
      std::optional<Instant> identifier;
      for (const std::string& line : eventBlock.lines) {
        if (!ical::startsWithUpper(line, "RECURRENCE-ID")) continue;
        if (auto content = contentLine(line)) {
          const auto dates = dateList(content->value, content->params, calendar);
          if (!dates.empty()) identifier = dates.front();
        }
        break;
      }
      // Compares the occurrence an override replaces, not the time it was moved to. An override
      // without a readable RECURRENCE-ID cannot be matched and is kept.
      const bool drop = identifier && (onlyThis ? *identifier == date : *identifier >= date);
      if (!drop) out.insert(out.end(), eventBlock.lines.begin(), eventBlock.lines.end());
      continue;
    }
    for (auto& line : cutMaster(eventBlock.lines)) out.push_back(std::move(line));
  }
  return joinedText(out);
}

}  // namespace quenvale
