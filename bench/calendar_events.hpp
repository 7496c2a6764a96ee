/*
 * Builds iCalendar text in one pass over the event index: each round draws its properties from one
 * generator with a fixed seed and appends the finished block. Results are reduced with % rather
 * than a library distribution, so the text does not depend on the standard library in use. The
 * order of the draws is part of the output: adding, dropping or moving one changes the events
 * after it, and figures taken before and after no longer compare.
 */
#pragma once
// The calendar the calendar benchmarks read: 10,000 events over 2023-2025, every twentieth one
// repeating by one of seven rules, in four zones, a tenth of them all-day. Each event is one VEVENT
// block (no VCALENDAR around it); the same seed always gives the same calendar.

#include <random>
#include <string>
#include <vector>

namespace kestovar_bench {

inline constexpr int kCalendarEvents = 10000;
// Should divide kCalendarEvents evenly: the step between repeating events is the quotient, here
// 10000 / 500 = 20.
inline constexpr int kCalendarRepeating = 500;

inline std::vector<std::string> calendarEventBlocks() {
  static const char* const zones[] = {"Europe/Berlin", "America/New_York", "Europe/Istanbul", "UTC"};
  static const char* const rules[] = {"FREQ=DAILY;COUNT=60",
                                      "FREQ=WEEKLY;BYDAY=MO,WE,FR",
                                      "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU;UNTIL=20251231T235959Z",
                                      "FREQ=MONTHLY;BYDAY=2TU",
                                      "FREQ=MONTHLY;BYMONTHDAY=15",
                                      "FREQ=YEARLY",
                                      "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR"};
  auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  std::mt19937 rng(16);
  std::vector<std::string> blocks;
  for (int i = 0; i < kCalendarEvents; ++i) {
    // True for i = 0, 20, 40 up to 9980, which makes 500 events.
    const bool repeating = i % (kCalendarEvents / kCalendarRepeating) == 0;
    const int year = repeating ? 2023 + static_cast<int>(rng() % 3) : 2024 + static_cast<int>(rng() % 2);
    // Days stop at 28 so that the date exists in each month, February included.
    const int month = 1 + static_cast<int>(rng() % 12), day = 1 + static_cast<int>(rng() % 28);
    const int hour = 7 + static_cast<int>(rng() % 11);
    const std::string zone = zones[rng() % 4];
    const std::string date = std::to_string(year) + two(month) + two(day);
    std::string text = "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench\r\nDTSTAMP:20250101T000000Z\r\n";
    // The zone and hour are drawn before this choice even though an all-day event uses neither.
    if (rng() % 10 == 0) {
      text += "DTSTART;VALUE=DATE:" + date + "\r\n";
    } else if (zone == "UTC") {
      text += "DTSTART:" + date + "T" + two(hour) + "0000Z\r\nDTEND:" + date + "T" + two(hour + 1) + "0000Z\r\n";
    } else {
      // Starts at half past and ends on the next full hour: hour 9 gives 093000 to 100000, thirty
      // minutes, where the UTC branch gives a full hour.
      text += "DTSTART;TZID=" + zone + ":" + date + "T" + two(hour) + "3000\r\nDTEND;TZID=" + zone + ":" + date + "T" +
              two(hour + 1) + "0000\r\n";
    }
    text += "SUMMARY:Meeting " + std::to_string(i) +
            "\r\nORGANIZER;CN=Jane:mailto:jane@example.com\r\n"
            "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n";
    if (repeating) text += "RRULE:" + std::string(rules[rng() % 7]) + "\r\n";
    text += "END:VEVENT\r\n";
    blocks.push_back(std::move(text));
  }
  return blocks;
}

}  // namespace kestovar_bench
