// The free-slot walk over busy intervals.

#include <gtest/gtest.h>

#include "core/calendars/system_calendar_store.hpp"

namespace quenvale {
namespace {

using Seconds = std::chrono::duration<double>;
using Slots = std::vector<std::pair<Instant, Instant>>;

// Gives a Berlin wall-clock time in September 2026. Berlin changes no clocks in that month, so
// adding plain seconds to one of these instants moves the local time by the same amount.
Instant at(int day, int hour, int minute = 0) {
  return TimeZone::named("Europe/Berlin")->instant({2026, 9, day, hour, minute, 0});
}

// Must use the same zone as at(): working hours are formed in this calendar's days, so another
// zone would shift each expected slot.
const quenvale::Calendar berlin = quenvale::Calendar{}.withTimeZone(*TimeZone::named("Europe/Berlin"));

TEST(FreeSlots, WorkingHoursBetweenBusyIntervals) {
  struct Case {
    const char* name;
    // The table lists these by start; they may overlap, nest, touch or have no length.
    Slots busy;
    Instant from;
    Instant to;
    // Shortest slot wanted, in seconds. A gap of exactly this length counts, and a negative value
    // acts as zero.
    double duration;
    int startHour;
    int endHour;
    // Compared element by element, so order and exact ends matter.
    Slots expected;
  };
  // In the nested case the 11:00-11:30 meeting ends before the one around it, so free time resumes
  // at 12:00, not 11:30. In "a second short" the gap from 9:00 to 9:59:59 is 3599 seconds, under
  // the 3600 asked for.
  const Case cases[] = {
      {"empty day", {}, at(7, 0), at(8, 0), 3600, 9, 17, {{at(7, 9), at(7, 17)}}},
      {"one meeting",
       {{at(7, 10), at(7, 11)}},
       at(7, 0),
       at(8, 0),
       3600,
       9,
       17,
       {{at(7, 9), at(7, 10)}, {at(7, 11), at(7, 17)}}},
      {"overlapping and nested",
       {{at(7, 10), at(7, 12)}, {at(7, 11), at(7, 11, 30)}},
       at(7, 0),
       at(8, 0),
       3600,
       9,
       17,
       {{at(7, 9), at(7, 10)}, {at(7, 12), at(7, 17)}}},
      {"overnight",
       {{at(7, 16), at(8, 9, 30)}},
       at(7, 0),
       at(9, 0),
       1800,
       9,
       17,
       {{at(7, 9), at(7, 16)}, {at(8, 9, 30), at(8, 17)}}},
      {"from and to inside days",
       {},
       at(7, 13, 15),
       at(8, 15),
       60,
       9,
       17,
       {{at(7, 13, 15), at(7, 17)}, {at(8, 9), at(8, 15)}}},
      {"hours the wrong way round", {}, at(7, 0), at(9, 0), 60, 17, 9, {}},
      {"exactly long enough", {{at(7, 10), at(7, 17)}}, at(7, 0), at(8, 0), 3600, 9, 17, {{at(7, 9), at(7, 10)}}},
      {"a second short", {{at(7, 9, 59) + Seconds(59), at(7, 17)}}, at(7, 0), at(8, 0), 3600, 9, 17, {}},
      {"zero length between and at the end",
       {{at(7, 9), at(7, 12)}, {at(7, 12), at(7, 17)}},
       at(7, 0),
       at(8, 0),
       0,
       9,
       17,
       {{at(7, 9), at(7, 9)}, {at(7, 12), at(7, 12)}, {at(7, 17), at(7, 17)}}},
      {"to before the day of from", {}, at(7, 10), at(6, 10), 0, 9, 17, {}},
      {"negative length counts as zero",
       {{at(7, 10), at(7, 17)}},
       at(7, 0),
       at(8, 0),
       -600,
       9,
       17,
       {{at(7, 9), at(7, 10)}, {at(7, 17), at(7, 17)}}},
      {"a zero-length interval at the window start is no busy time",
       {{at(7, 9), at(7, 9)}},
       at(7, 0),
       at(8, 0),
       0,
       9,
       17,
       {{at(7, 9), at(7, 17)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freeSlotsAmong(c.busy, c.from, c.to, c.duration, c.startHour, c.endHour, berlin), c.expected);
  }
}

TEST(FreeSlots, HoursThatCannotBeFormedEndTheSearch) {
  // Hour 24 cannot be set on any day: nothing is found, and nothing loops.
  EXPECT_TRUE(freeSlotsAmong({}, at(7, 0), at(20, 0), 0, 9, 24, berlin).empty());
}

// Years of days and a hundred thousand busy intervals: each interval is looked at a bounded number of
// times, not once a day.
TEST(FreeSlots, CostFollowsTheIntervalsNotDaysTimesIntervals) {
  Slots busy;
  const Instant first = at(1, 10);
  // Half-hour intervals, sorted and apart. A 7-hour step drifts through the day, so they fall both
  // inside and outside working hours. They span about 80 years, well past the ten searched.
  for (int i = 0; i < 100000; ++i)
    busy.emplace_back(first + Seconds(3600.0 * 7 * i), first + Seconds(3600.0 * 7 * i + 1800));
  std::int64_t visited = 0;
  const auto slots =
      freeSlotsAmong(busy, at(1, 0), at(1, 0) + Seconds(86400.0 * 365 * 10), 600, 8, 18, berlin, &visited);
  // Without this, a search that gave up at once would also meet the bound below.
  EXPECT_FALSE(slots.empty());
  // Rescanning the list for each of the 3650 days would make up to 365 million visits, against the
  // 200,010 allowed.
  EXPECT_LE(visited, 2 * 100000 + 10);
}

}  // namespace
}  // namespace quenvale
