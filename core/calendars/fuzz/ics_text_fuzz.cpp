// The iCalendar text pieces the calendar backends share, on any bytes: a stored object and a
// second text (a new master or a changed occurrence) split at a line "--then--". Every block
// read begins and ends with its component's lines, and what is written reads back as as many
// blocks of each kind as were written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/calendars/ics_text.hpp"
#include "core/icalendar/text_helpers.hpp"

using namespace quenvale;

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

void checkBlocks(std::string_view text, std::string_view name) {
  for (const auto& block : icstext::components(text, name)) {
    if (block.size() < 2) fault();
    if (!ical::startsWithUpper(block.front(), "BEGIN:") || !ical::equalsIgnoringCase(block.front().substr(6), name))
      fault();
    if (!ical::startsWithUpper(block.back(), "END:") || !ical::equalsIgnoringCase(block.back().substr(4), name))
      fault();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find("\n--then--\n");
  const std::string_view stored = input.substr(0, split);
  const std::string_view other = split == std::string_view::npos ? std::string_view() : input.substr(split + 10);
  for (const char* name : {"VEVENT", "VTIMEZONE", "VALARM"}) checkBlocks(stored, name);
  for (const char* name : {"UID", "SUMMARY", "DTSTART", "RRULE"}) (void)icstext::propertyValue(stored, name);
  for (const auto& block : icstext::components(stored, "VTIMEZONE")) (void)icstext::zoneId(block);

  const auto events = icstext::components(stored, "VEVENT");
  const std::string again = icstext::calendarText(events);
  if (icstext::components(again, "VEVENT").size() != events.size()) fault();

  const std::string master = icstext::replacingMaster(stored, other);
  checkBlocks(master, "VEVENT");
  checkBlocks(master, "VTIMEZONE");
  if (const auto occurrence = icstext::replacingOccurrence(stored, other)) {
    checkBlocks(*occurrence, "VEVENT");
    if (icstext::components(*occurrence, "VEVENT").empty()) fault();
  }
  return 0;
}
