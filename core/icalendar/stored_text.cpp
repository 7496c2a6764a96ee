// Stored event text: the split into blocks, the master's start style, series helpers, the
// refusal of inexact edits, and the user's answer written into a stored event.

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

// Works on stored event text and supplies the errors for edits that cannot be made exactly. Apart
// from originalStart, which goes through the full parser, the text methods start from unfolded
// lines. Two of them count nested BEGIN and END pairs, so that lines of an inner component such as
// an alarm are not taken for the event's own. settingAnswer is the one that writes lines back as
// text. An EditError carries the English message from its construction and looks up the localized
// one on request.
CalendarObject::EditError::EditError(Kind kind) : std::runtime_error(englishText(kind)), kind_(kind) {}

const char* CalendarObject::EditError::englishText(Kind kind) {
  switch (kind) {
    case Kind::uncountableRule:
      return "Pelwyn can't shorten this repeating event exactly. Delete only this event, or change it in the app it "
             "was made in.";
    case Kind::unmovableRule:
      return "Pelwyn can't move all of this repeating event exactly. Change its Repeat setting, or move it in the app "
             "it was made in.";
  }
  return "";
}

std::string CalendarObject::EditError::errorDescription() const { return localized(englishText(kind_)); }

std::vector<CalendarObject::Block> CalendarObject::blocks(std::string_view text) {
  std::vector<Block> out;
  // Lines gather here until an END at depth 0 moves the whole event to the result; an event that
  // is never closed does not reach it.
  std::optional<EventBlock> open;
  long depth = 0;
  for (std::string& line : unfoldedLines(text)) {
    if (line.empty()) continue;
    const std::string upper = ical::upper(line);
    if (!open) {
      if (upper == "BEGIN:VEVENT") {
        open = EventBlock{{std::move(line)}, false};
        depth = 0;
      } else {
        out.emplace_back(OtherLine{std::move(line)});
      }
      continue;
    }
    open->lines.push_back(std::move(line));
    if (upper.starts_with("BEGIN:")) {
      ++depth;
    } else if (upper.starts_with("END:")) {
      if (depth <= 0) {
        out.emplace_back(std::move(*open));
        open.reset();
      } else {
        --depth;
      }
    } else if (depth == 0 && upper.starts_with("RECURRENCE-ID")) {
      open->isOverride = true;
    }
  }
  return out;
}

// Gives the style of the first closed event that has a start and is no override, and whether it
// has a DURATION. The decision waits for END because RECURRENCE-ID may follow DTSTART.
std::optional<std::pair<CalendarObject::DateStyle, bool>> CalendarObject::startStyle(std::string_view text,
                                                                                     const Calendar& calendar) {
  // The scope must exist before a DateStyle is built, so that a TZID can resolve to a VTIMEZONE
  // block found in the same text.
  const ical::TextZoneScope zones(text);
  bool inEvent = false;
  long depth = 0;
  bool isOverride = false;
  bool hasDuration = false;
  std::optional<DateStyle> style;
  for (const std::string& line : unfoldedLines(text)) {
    const std::string upper = ical::upper(line);
    if (!inEvent) {
      if (upper == "BEGIN:VEVENT") {
        inEvent = true;
        depth = 0;
        isOverride = hasDuration = false;
        style.reset();
      }
      continue;
    }
    if (upper.starts_with("BEGIN:")) {
      ++depth;
      continue;
    }
    if (upper.starts_with("END:")) {
      if (depth == 0) {
        if (!isOverride && style) return std::make_pair(*style, hasDuration);
        inEvent = false;
      } else {
        --depth;
      }
      continue;
    }
    if (depth != 0) continue;
    auto content = contentLine(line);
    if (!content) continue;
    if (content->name == "RECURRENCE-ID") {
      isOverride = true;
    } else if (content->name == "DTSTART") {
      style = DateStyle(content->params, content->value, calendar);
    } else if (content->name == "DURATION") {
      hasDuration = true;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CalendarObject::seriesMarker(std::string_view text) {
  static constexpr std::string_view kPrefix = "X-PELWYN-SERIES:";
  for (const std::string& line : unfoldedLines(text)) {
    if (line.starts_with(kPrefix)) {
      std::string rest = line.substr(kPrefix.size());
      // A marker that is empty or holds a space, a quote or another listed character counts as
      // absent, and later lines are not tried.
      const bool url = !rest.empty() && rest.find_first_of(" \t\r\"<>\\^`{|}") == std::string::npos;
      if (!url) return std::nullopt;
      return rest;
    }
  }
  return std::nullopt;
}

// Traces an override's new start back to its RECURRENCE-ID: for an occurrence moved from 09:00 to
// 11:00, asking with 11:00 gives 09:00. Text that does not parse, or a date without such an
// override, gives the date back unchanged.
Instant CalendarObject::originalStart(std::string_view text, Instant date, const Calendar& calendar) {
  auto object = parse(text, calendar);
  if (!object) return date;
  for (const auto& each : object->components) {
    const Component& c = *each;
    if (c.recurrenceId && c.start == date) return *c.recurrenceId;
  }
  return date;
}

std::optional<std::string> CalendarObject::settingAnswer(std::string_view text, std::string_view status,
                                                         const std::set<std::string>& addresses) {
  std::vector<std::string> lines = unfoldedLines(text);
  bool changed = false;
  for (std::string& line : lines) {
    if (!ical::startsWithUpper(line, "ATTENDEE")) continue;
    auto content = contentLine(line);
    if (!content) continue;
    const Invitation::Person attendee = person(content->params, content->value);
    // The address is lowercased before the lookup, so the set has to hold lowercase addresses to
    // match.
    if (!addresses.contains(ical::lower(attendee.email))) continue;
    auto params = content->params;
    params["PARTSTAT"] = std::string(status);
    // RSVP asks for an answer, so it goes once PARTSTAT holds one.
    params.erase("RSVP");
    std::string rebuilt = "ATTENDEE";
    for (const auto& [name, value] : params) rebuilt += ";" + name + "=" + ical::quotedIfNeeded(value);
    rebuilt += ":" + content->value;
    line = std::move(rebuilt);
    changed = true;
  }
  if (!changed) return std::nullopt;
  // Empty lines are no content lines: a text that ended with a line end would otherwise come
  // back with an empty line before its last CR LF, which RFC 5545 does not allow.
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return joinedText(lines);
}

}  // namespace quenvale
