// Parsing and expanding a calendar of 10,000 stored events (500 of them repeating) for a year,
// one iCalendar text per event as the store keeps them, beside libical doing the same expansion
// in the same run. Counters report the occurrences each found, which must agree.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/icalendar/calendar_object.hpp"

namespace {

using quenvale::CalendarObject;

constexpr int kEvents = 10000;
// Has to divide kEvents evenly: 10000 / 500 = 20 makes every twentieth event a repeating one,
// starting with event 0.
constexpr int kRepeating = 500;
constexpr time_t kYearStart = 1735689600;  // 2025-01-01T00:00:00Z
constexpr time_t kYearEnd = 1767225600;    // 2026-01-01T00:00:00Z
constexpr time_t kMonthEnd = 1738368000;   // 2025-02-01T00:00:00Z

const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Europe/Istanbul", "UTC"};
// Some series end before the measured year: 60 daily occurrences begun in 2023 add nothing to the
// count but still have to be parsed and ruled out.
const char* const kRules[] = {"FREQ=DAILY;COUNT=60",
                              "FREQ=WEEKLY;BYDAY=MO,WE,FR",
                              "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU;UNTIL=20251231T235959Z",
                              "FREQ=MONTHLY;BYDAY=2TU",
                              "FREQ=MONTHLY;BYMONTHDAY=15",
                              "FREQ=YEARLY",
                              "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR"};

std::string two(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The fixed seed and the plain remainders give the same texts on every run. Adding, removing or
// reordering a draw changes every event after it, and with them the occurrence counts.
std::vector<std::string> makeCalendar() {
  std::mt19937 rng(16);
  std::vector<std::string> texts;
  texts.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const bool repeating = i % (kEvents / kRepeating) == 0;
    // Single events start in 2024 or 2025, so about half lie outside the measured year. Repeating
    // ones may start in 2023 and run into it.
    const int year = repeating ? 2023 + static_cast<int>(rng() % 3) : 2024 + static_cast<int>(rng() % 2);
    // Stopping at day 28 keeps the date valid in every month, February included.
    const int month = 1 + static_cast<int>(rng() % 12), day = 1 + static_cast<int>(rng() % 28);
    // Hours run from 7 to 17, so hour + 1 is at most 18 and the event ends on the day it starts.
    const int hour = 7 + static_cast<int>(rng() % 11);
    const bool allDay = rng() % 10 == 0;
    // Drawn even for all-day events, which ignore it.
    const char* zone = kZones[rng() % 4];
    const std::string date = std::to_string(year) + two(month) + two(day);
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\nUID:event-" +
                       std::to_string(i) + "@bench\r\nDTSTAMP:20250101T000000Z\r\n";
    if (allDay) {
      // There is no DTEND, and iCalendar gives such a date-only event a length of one day.
      text += "DTSTART;VALUE=DATE:" + date + "\r\n";
    } else if (std::string(zone) == "UTC") {
      text += "DTSTART:" + date + "T" + two(hour) + "0000Z\r\nDTEND:" + date + "T" + two(hour + 1) + "0000Z\r\n";
    } else {
      // Starts at half past and ends on the next full hour: hour 9 gives 09:30 to 10:00 local
      // time. The text carries no VTIMEZONE, so the zone has to be found by its name.
      text += "DTSTART;TZID=" + std::string(zone) + ":" + date + "T" + two(hour) + "3000\r\nDTEND;TZID=" + zone + ":" +
              date + "T" + two(hour + 1) + "0000\r\n";
    }
    // The doubled backslashes leave iCalendar escapes in the text, so the parsers also have
    // unescaping to do.
    text += "SUMMARY:Meeting " + std::to_string(i) + "\\, project review\r\n";
    text += "DESCRIPTION:Agenda:\\n1. Status\\n2. Next steps\\nJoin at https://meet.example.com/" + std::to_string(i) +
            "\r\n";
    text += "ORGANIZER;CN=\"Doe, Jane\":mailto:jane@example.com\r\n";
    text += "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n";
    text += "ATTENDEE;CN=Bob;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:bob@example.com\r\n";
    if (repeating) {
      // i / 20 numbers the repeating events and the remainder goes round the seven rules: event
      // 160 is number 8 and takes rule 1, the weekly MO,WE,FR.
      text += std::string("RRULE:") + kRules[(i / (kEvents / kRepeating)) % std::size(kRules)] + "\r\n";
      if (!allDay && std::string(zone) != "UTC") {
        // Repeats the zone and local time of DTSTART exactly, since an EXDATE only removes an
        // occurrence it equals. Here it takes out the start of the series.
        text += "EXDATE;TZID=" + std::string(zone) + ":" + std::to_string(year) + two(month) + two(day) + "T" +
                two(hour) + "3000\r\n";
      }
    }
    text += "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
    text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    texts.push_back(std::move(text));
  }
  return texts;
}

// Built once, on the first call, and shared, so the benchmarks work on identical input. They call
// it ahead of their timed loops, which keeps the building out of the figures.
const std::vector<std::string>& calendarTexts() {
  static const std::vector<std::string> texts = makeCalendar();
  return texts;
}

void ParseAndExpandYear(benchmark::State& state) {
  const auto& texts = calendarTexts();
  const quenvale::Calendar calendar{quenvale::TimeZone::utc(), 2};
  std::size_t occurrences = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter reports one pass over the calendar and not a sum
    // that grows with the iteration count.
    occurrences = 0;
    for (const std::string& text : texts) {
      auto object = CalendarObject::parse(text, calendar);
      // A text that fails to parse is passed over, and shows only as a lower occurrence count than
      // libical's.
      if (!object) continue;
      occurrences +=
          object
              ->occurrences(quenvale::instantFromSeconds(kYearStart), quenvale::instantFromSeconds(kYearEnd), calendar)
              .size();
    }
  }
  state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(ParseAndExpandYear)->Unit(benchmark::kMillisecond);

void LibicalParseAndExpandYear(benchmark::State& state) {
  const auto& texts = calendarTexts();
  std::size_t occurrences = 0;
  const icaltimetype from = icaltime_from_timet_with_zone(kYearStart, 0, icaltimezone_get_utc_timezone());
  const icaltimetype to = icaltime_from_timet_with_zone(kYearEnd, 0, icaltimezone_get_utc_timezone());
  for (auto _ : state) {
    occurrences = 0;
    for (const std::string& text : texts) {
      icalcomponent* root = icalparser_parse_string(text.c_str());
      if (!root) continue;
      icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
      // libical takes a plain C callback, so the lambda captures nothing and reaches the counter
      // through the data pointer.
      icalcomponent_foreach_recurrence(
          event, from, to,
          [](icalcomponent*, struct icaltime_span* span, void* data) {
            // The same overlap rule as ours: starts before the end, ends after the start.
            if (span->start < kYearEnd && (span->end > kYearStart || span->end == span->start)) {
              // An all-day occurrence on 2024-12-31 ends exactly at kYearStart and is not counted,
              // while one of zero length at that instant is.
              ++*static_cast<std::size_t*>(data);
            }
          },
          &occurrences);
      // Frees the event along with its root, so it must follow the expansion, and the event needs
      // no call of its own.
      icalcomponent_free(root);
    }
  }
  state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(LibicalParseAndExpandYear)->Unit(benchmark::kMillisecond);

// A month listed from objects already parsed (parsed once per stored row and entity tag).
void ExpandMonthFromParsed(benchmark::State& state) {
  const quenvale::Calendar calendar{quenvale::TimeZone::utc(), 2};
  std::vector<CalendarObject> objects;
  for (const std::string& text : calendarTexts()) {
    // Parsing happens before the timed loop, so only the expansion is measured.
    if (auto object = CalendarObject::parse(text, calendar)) objects.push_back(std::move(*object));
  }
  std::size_t occurrences = 0;
  for (auto _ : state) {
    occurrences = 0;
    for (const CalendarObject& object : objects) {
      occurrences +=
          object
              .occurrences(quenvale::instantFromSeconds(kYearStart), quenvale::instantFromSeconds(kMonthEnd), calendar)
              .size();
    }
  }
  state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(ExpandMonthFromParsed)->Unit(benchmark::kMillisecond);

// A 10 KB text with 32 custom zones whose changes repeat daily, each block new to the process
// (the zones read from blocks are kept by the blocks' text).
void ParseDailyChangingZones(benchmark::State& state) {
  const quenvale::Calendar calendar{quenvale::TimeZone::utc(), 2};
  int run = 0;
  for (auto _ : state) {
    // Building the text is kept out of the measured time.
    state.PauseTiming();
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < 32; ++i) {
      // The run number in TZID makes each iteration's blocks differ from the last one's. A yearly
      // rule naming all seven weekdays repeats every day, and from 1601 to the event in 2025 that
      // is roughly 155,000 changes for each of the two rules in a zone.
      text += "BEGIN:VTIMEZONE\r\nTZID:Daily " + std::to_string(run) + "-" + std::to_string(i) +
              "\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nRRULE:FREQ=YEARLY;BYDAY=SU,MO,TU,WE,TH,FR,SA\r\n"
              "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
              "DTSTART:16010101T120000\r\nRRULE:FREQ=YEARLY;BYDAY=SU,MO,TU,WE,TH,FR,SA\r\nTZOFFSETFROM:+0000\r\n"
              "TZOFFSETTO:+0100\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    }
    // The event is in UTC and refers to none of the zones, so the time measured is that of reading
    // the blocks.
    text += "BEGIN:VEVENT\r\nUID:z\r\nDTSTART:20250601T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ++run;
    state.ResumeTiming();
    // Keeps the compiler from dropping a parse whose result is not used.
    benchmark::DoNotOptimize(CalendarObject::parse(text, calendar));
  }
}
BENCHMARK(ParseDailyChangingZones)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
