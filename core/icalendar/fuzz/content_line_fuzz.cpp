// Fuzz target: the content-line layer (unfolding, splitting, text and parameter values, folding)
// and the meeting-date search, which reads ordinary message text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/meeting_dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenvale::CalendarObject;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : CalendarObject::unfoldedLines(text)) {
    // What is folded unfolds to the same line.
    const std::string folded = CalendarObject::foldLines(line);
    const auto again = CalendarObject::unfoldedLines(folded);
    if (line.find_first_of("\r\n") == std::string::npos && (again.size() != 1 || again[0] != line)) std::abort();
    auto content = CalendarObject::contentLine(line);
    if (!content) continue;
    const auto person = CalendarObject::person(content->params, content->value);
    (void)person;
    const std::string unescaped = CalendarObject::unescapeText(content->value);
    // Escaping round-trips every text without carriage returns (which it writes as line breaks).
    if (unescaped.find('\r') == std::string::npos &&
        CalendarObject::unescapeText(CalendarObject::escapeText(unescaped)) != unescaped) {
      std::abort();
    }
    for (const auto& [name, value] : content->params) {
      const std::string decoded = CalendarObject::decodeParameterValue(value);
      (void)CalendarObject::parameterValue(decoded);
    }
    (void)CalendarObject::contentLineText(content->name, content->params, content->value);
    (void)CalendarObject::duration(content->value);
    (void)CalendarObject::integer(content->value);
  }
  static const quenvale::Calendar calendar{*quenvale::TimeZone::named("Europe/Berlin"), 2};
  (void)quenvale::MeetingDates::find(text, quenvale::instantFromSeconds(1748851200), calendar);
  return 0;
}
