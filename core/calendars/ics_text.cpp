/*
 * Cuts iCalendar text into component blocks, each a list of unfolded lines from its BEGIN to its
 * END, and builds new calendar text from such blocks. An edit never patches the stored text in
 * place: it collects zone blocks first, then events, and wraps them in a fresh VCALENDAR. Only
 * VTIMEZONE and VEVENT blocks pass through an edit, so other components and the stored calendar's
 * own header lines are not carried over.
 */
#include "core/calendars/ics_text.hpp"

#include <set>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale::icstext {

namespace {

bool isBegin(std::string_view line, std::string_view name) {
  return ical::startsWithUpper(line, "BEGIN:") && ical::equalsIgnoringCase(line.substr(6), name);
}

bool isEnd(std::string_view line, std::string_view name) {
  return ical::startsWithUpper(line, "END:") && ical::equalsIgnoringCase(line.substr(4), name);
}

// True for a changed occurrence, false for a master. The block's own BEGIN and END are skipped, so
// depth 0 means the event's own properties, and a RECURRENCE-ID inside a nested component does not
// count.
bool isOverride(const std::vector<std::string>& block) {
  long depth = 0;
  for (std::size_t i = 1; i + 1 < block.size(); ++i) {
    if (ical::startsWithUpper(block[i], "BEGIN:")) ++depth;
    if (ical::startsWithUpper(block[i], "END:")) --depth;
    if (depth == 0 && ical::startsWithUpper(block[i], "RECURRENCE-ID")) return true;
  }
  return false;
}

}  // namespace

// Outside a block only a matching BEGIN is looked for, so components nested in others are found
// too, such as a VALARM in a VEVENT. A block that the text ends before closing is dropped.
std::vector<std::vector<std::string>> components(std::string_view ics, std::string_view name) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  long depth = 0;  // nesting inside the component being collected
  bool inside = false;
  for (std::string& line : CalendarObject::unfoldedLines(ics)) {
    if (!inside) {
      if (isBegin(line, name)) {
        inside = true;
        depth = 0;
        current.assign(1, std::move(line));
      }
      continue;
    }
    if (ical::startsWithUpper(line, "BEGIN:")) ++depth;
    // The old depth is compared, and only END lines lower it. With an alarm in an event,
    // BEGIN:VALARM makes it 1, END:VALARM compares 1 and leaves 0, and END:VEVENT compares 0 and
    // closes the block.
    const bool ends = ical::startsWithUpper(line, "END:") && depth-- == 0;
    current.push_back(std::move(line));
    if (ends) {
      // A closing END with another name discards the whole block, so callers can rely on matching
      // first and last lines.
      if (isEnd(current.back(), name)) out.push_back(std::move(current));
      current.clear();
      inside = false;
    }
  }
  return out;
}

// Reads only the first VEVENT or VTODO and gives up at its END. Waiting for that component keeps
// the DTSTART of a preceding VTIMEZONE from being taken for the event's.
std::optional<std::string> propertyValue(std::string_view ics, std::string_view name) {
  long depth = -1;  // -1: not yet inside the first VEVENT or VTODO
  for (const std::string& line : CalendarObject::unfoldedLines(ics)) {
    if (depth < 0) {
      if (isBegin(line, "VEVENT") || isBegin(line, "VTODO")) depth = 0;
      continue;
    }
    if (ical::startsWithUpper(line, "BEGIN:")) {
      ++depth;
    } else if (ical::startsWithUpper(line, "END:")) {
      if (depth-- == 0) return std::nullopt;
    } else if (depth == 0) {
      auto content = CalendarObject::contentLine(line);
      if (content && content->name == name) return content->value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> zoneId(const std::vector<std::string>& block) {
  for (const std::string& line : block) {
    if (!ical::startsWithUpper(line, "TZID")) continue;
    // The prefix test also passes longer names such as TZID-ALIAS-OF, so the parsed name decides.
    if (auto content = CalendarObject::contentLine(line); content && content->name == "TZID") return content->value;
  }
  return std::nullopt;
}

std::string replacingMaster(std::string_view stored, std::string_view master) {
  std::vector<std::vector<std::string>> blocks = components(stored, "VTIMEZONE");
  std::set<std::string> zones;
  for (const auto& block : blocks) zones.insert(zoneId(block).value_or(""));
  for (auto& block : components(master, "VTIMEZONE")) {
    // For a zone both texts define, the stored block wins. Blocks without a TZID share the empty
    // key, so at most one of them is added here.
    if (zones.insert(zoneId(block).value_or("")).second) blocks.push_back(std::move(block));
  }
  for (auto& block : components(master, "VEVENT")) {
    if (!isOverride(block)) {
      blocks.push_back(std::move(block));
      break;
    }
  }
  for (auto& block : components(stored, "VEVENT")) {
    if (isOverride(block)) blocks.push_back(std::move(block));
  }
  return calendarText(blocks);
}

namespace {

// The RECURRENCE-ID of a VEVENT block as an instant, read with the zones of `text`.
std::optional<Instant> recurrenceInstant(const std::vector<std::string>& block, std::string_view text) {
  const ical::TextZoneScope zones(text);
  long depth = 0;
  for (std::size_t i = 1; i + 1 < block.size(); ++i) {
    if (ical::startsWithUpper(block[i], "BEGIN:")) ++depth;
    if (ical::startsWithUpper(block[i], "END:")) --depth;
    if (depth != 0 || !ical::startsWithUpper(block[i], "RECURRENCE-ID")) continue;
    const auto content = CalendarObject::contentLine(block[i]);
    if (!content || content->name != "RECURRENCE-ID") continue;
    const auto dates = CalendarObject::dateList(content->value, content->params, Calendar::current());
    if (!dates.empty()) return dates.front();
  }
  return std::nullopt;
}

}  // namespace

// Absent when the new text has no changed occurrence or its RECURRENCE-ID gives no date.
std::optional<std::string> replacingOccurrence(std::string_view stored, std::string_view occurrence) {
  std::optional<std::vector<std::string>> changed;
  std::optional<Instant> at;
  for (auto& block : components(occurrence, "VEVENT")) {
    if (!isOverride(block)) continue;
    at = recurrenceInstant(block, occurrence);
    changed = std::move(block);
    break;
  }
  if (!changed || !at) return std::nullopt;
  std::vector<std::vector<std::string>> blocks = components(stored, "VTIMEZONE");
  std::set<std::string> zones;
  for (const auto& block : blocks) zones.insert(zoneId(block).value_or(""));
  for (auto& block : components(occurrence, "VTIMEZONE")) {
    if (zones.insert(zoneId(block).value_or("")).second) blocks.push_back(std::move(block));
  }
  for (auto& block : components(stored, "VEVENT")) {
    // Instants are compared, not text: 20240105T100000 in Europe/Berlin replaces a stored
    // 20240105T090000Z. A stored occurrence whose date can't be read never equals the new one and
    // is kept.
    if (isOverride(block) && recurrenceInstant(block, stored) == at) continue;
    blocks.push_back(std::move(block));
  }
  blocks.push_back(std::move(*changed));
  return calendarText(blocks);
}

// Blocks are written in the order given, so callers put zones ahead of the events that use them.
std::string calendarText(const std::vector<std::vector<std::string>>& blocks) {
  std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", kProductIdLine, "CALSCALE:GREGORIAN"};
  for (const auto& block : blocks) lines.insert(lines.end(), block.begin(), block.end());
  lines.push_back("END:VCALENDAR");
  return CalendarObject::joinedText(lines);
}

}  // namespace quenvale::icstext
