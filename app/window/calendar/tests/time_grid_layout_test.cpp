/*
 * Checks the calculations that place events and new ranges in a day column, with dates and sizes
 * passed in and no widget made. Events that overlap share the width by lanes, and a block's frame
 * follows from its lane, the column's width and its top and bottom. Pointer positions go the other
 * way, from points to a range in minutes of the day, which then gives times or a highlight. Cases
 * on 30 March 2025 cover the day on which some of those minutes do not exist.
 */
#include "app/window/calendar/time_grid_layout.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

using quenvale::Instant;

// An event of 10 March 2025 from one time of day to another, written "09:30".
quenvale::CalendarStore::Event span(std::string id, int fromHour, int fromMinute, int toHour, int toMinute) {
  return eventAt(std::move(id), at(2025, 3, 10, fromHour, fromMinute), at(2025, 3, 10, toHour, toMinute));
}

TEST(LaneLayout, PutsOverlappingEventsSideBySide) {
  struct Case {
    const char* name;
    std::vector<quenvale::CalendarStore::Event> events;
    // A place is the lane, counted from 0, and the number of lanes its whole group shares. Places
    // are keyed by id, so an id given twice ends with one entry.
    std::map<std::string, LanePlace> expected;
  };
  // An event takes the lowest lane free at its start, and a group ends once all its events have
  // ended. In "chained", c starts at 10:30, after a ended at 10:00, and goes back to lane 0 while
  // b still holds lane 1. Touching events do not overlap, so the later one opens a new group. A
  // zero-length event shares the width only if another event is already open when its turn comes.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"single", {span("a", 9, 0, 10, 0)}, {{"a", {0, 1}}}},
      {"overlapping", {span("a", 9, 0, 10, 0), span("b", 9, 30, 10, 30)}, {{"a", {0, 2}}, {"b", {1, 2}}}},
      {"touching", {span("a", 9, 0, 10, 0), span("b", 10, 0, 11, 0)}, {{"a", {0, 1}}, {"b", {0, 1}}}},
      {"nested reuse a lane",
       {span("a", 9, 0, 12, 0), span("b", 9, 30, 10, 0), span("c", 10, 30, 11, 0)},
       {{"a", {0, 2}}, {"b", {1, 2}}, {"c", {1, 2}}}},
      {"chained",
       {span("a", 9, 0, 10, 0), span("b", 9, 30, 11, 0), span("c", 10, 30, 12, 0)},
       {{"a", {0, 2}}, {"b", {1, 2}}, {"c", {0, 2}}}},
      {"chained then a new group",
       {span("a", 9, 0, 10, 0), span("b", 9, 30, 10, 30), span("c", 10, 15, 11, 0), span("d", 11, 0, 12, 0)},
       {{"a", {0, 2}}, {"b", {1, 2}}, {"c", {0, 2}}, {"d", {0, 1}}}},
      {"same start keeps the given order",
       {span("c", 9, 0, 10, 0), span("a", 9, 0, 10, 0), span("b", 9, 0, 10, 0)},
       {{"c", {0, 3}}, {"a", {1, 3}}, {"b", {2, 3}}}},
      {"a short neighbour is narrowed with its group",
       {span("a", 9, 0, 11, 0), span("b", 9, 15, 9, 45), span("c", 10, 0, 10, 30), span("d", 10, 0, 10, 45)},
       {{"a", {0, 3}}, {"b", {1, 3}}, {"c", {1, 3}}, {"d", {2, 3}}}},
      {"unsorted input", {span("b", 9, 30, 10, 30), span("a", 9, 0, 10, 0)}, {{"a", {0, 2}}, {"b", {1, 2}}}},
      {"zero length ahead of an event at its start",
       {span("z", 10, 0, 10, 0), span("a", 10, 0, 11, 0)},
       {{"z", {0, 1}}, {"a", {0, 1}}}},
      {"zero length after an event at its start",
       {span("a", 10, 0, 11, 0), span("z", 10, 0, 10, 0)},
       {{"a", {0, 2}}, {"z", {1, 2}}}},
      {"zero length inside", {span("a", 9, 0, 11, 0), span("z", 10, 0, 10, 0)}, {{"a", {0, 2}}, {"z", {1, 2}}}},
      {"one id twice keeps the later", {span("a", 9, 0, 10, 0), span("a", 9, 30, 10, 30)}, {{"a", {1, 2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(laneLayout(c.events), c.expected) << c.name;
}

TEST(LaneLayout, BlocksShareTheirColumnByLane) {
  // 09:00-10:00 beside 09:30-10:30 in a column 204 points wide: two lanes of 100 points.
  EXPECT_EQ(blockFrame({0, 2}, 204, 432, 480), (Frame{2, 432, 98, 48}));
  // Lane 1 starts at 2 + 100 = 102, and a block leaves 2 of its lane's 100 points as a gap. At 48
  // points an hour, 09:30 is 9.5 * 48 = 456.
  EXPECT_EQ(blockFrame({1, 2}, 204, 456, 504), (Frame{102, 456, 98, 48}));
  // A five-minute event is still 20 points high.
  EXPECT_EQ(blockFrame({0, 1}, 104, 100, 104).height, 20);
}

TEST(HourOffset, FollowsTheWallClockOfTheDay) {
  const auto cal = berlin();
  const Instant day = at(2025, 3, 10);
  EXPECT_EQ(hourOffset(day, day, cal), 0);
  // Times outside the day are held to its edges, 0 before it and 24 after it.
  EXPECT_EQ(hourOffset(at(2025, 3, 9, 23), day, cal), 0);
  EXPECT_EQ(hourOffset(at(2025, 3, 10, 13, 45, 59), day, cal), 13.75);
  EXPECT_EQ(hourOffset(at(2025, 3, 11), day, cal), 24);
  EXPECT_EQ(hourOffset(at(2025, 3, 12, 9), day, cal), 24);
  // 30 March 2025: the clocks go from 02:00 to 03:00; 03:30 is 3.5 hours in.
  const Instant spring = at(2025, 3, 30);
  EXPECT_EQ(hourOffset(spring + std::chrono::hours(2) + std::chrono::minutes(30), spring, cal), 3.5);
}

TEST(DateAtMinute, SkipsForwardAcrossAJumpOfTheClocks) {
  const auto cal = berlin();
  EXPECT_EQ(dateAtMinute(14 * 60 + 15, at(2025, 3, 10), cal), at(2025, 3, 10, 14, 15));
  EXPECT_EQ(dateAtMinute(1440, at(2025, 3, 10), cal), at(2025, 3, 11));
  // 02:30 does not exist on 30 March: the next time that does.
  EXPECT_EQ(dateAtMinute(150, at(2025, 3, 30), cal), at(2025, 3, 30, 3, 30));
}

TEST(DragToCreate, RoundsToQuarterHours) {
  const Instant day = at(2025, 3, 10);
  constexpr double hour = 48;
  auto y = [](double hours) { return hours * hour; };
  struct Case {
    const char* name;
    double from, to;
    int expectedFrom, expectedTo;
  };
  // The two ends are put in order, then the start goes down to a quarter hour and the end up:
  // 11:20 up to 10:05 becomes 600 to 690. Both are held within 0 and 1440, so a drag that stays at
  // the bottom edge gives an empty range.
  const std::vector<Case> cases = {
      {"09:07 down to 09:52", y(9 + 7 / 60.0), y(9 + 52 / 60.0), 540, 600},
      {"11:20 up to 10:05", y(11 + 20 / 60.0), y(10 + 5 / 60.0), 600, 690},
      {"within one quarter hour", y(9 + 2 / 60.0), y(9 + 6 / 60.0), 540, 555},
      {"exactly on quarter hours", y(9), y(9.5), 540, 570},
      {"below the grid", y(23), y(30), 1380, 1440},
      {"above the grid", y(1), -40, 0, 60},
      {"from the bottom edge", y(24), y(24), 1440, 1440},
      {"from 23:50 downwards", y(23 + 50 / 60.0), y(23 + 55 / 60.0), 1425, 1440},
  };
  for (const auto& c : cases) {
    const NewRange range = draggedRange(day, c.from, c.to, hour);
    EXPECT_EQ(range.from, c.expectedFrom) << c.name;
    EXPECT_EQ(range.to, c.expectedTo) << c.name;
    EXPECT_TRUE(range.dragging && range.chosen) << c.name;
  }
}

TEST(DragToCreate, ARangeGivesThePopoverItsEndOnlyWhenDragged) {
  const auto cal = berlin();
  const Instant day = at(2025, 3, 10);
  const RangeTimes dragged = rangeTimes(draggedRange(day, 9 * 48, 10.5 * 48, 48), cal);
  EXPECT_EQ(dragged.start, at(2025, 3, 10, 9));
  EXPECT_EQ(dragged.popoverEnd, at(2025, 3, 10, 10, 30));
  const NewRange clicked = clickedHour(day, 14);
  // A click takes the whole hour, 14 * 60 = 840 to 900, with both flags off. The range still has
  // an end, but the popover is given none.
  EXPECT_EQ(clicked, (NewRange{day, 840, 900, false, false}));
  const RangeTimes times = rangeTimes(clicked, cal);
  EXPECT_EQ(times.start, at(2025, 3, 10, 14));
  EXPECT_EQ(times.end, at(2025, 3, 10, 15));
  EXPECT_FALSE(times.popoverEnd);
  // Ranges that differ only in how the end came are different ranges.
  NewRange chosen = clicked;
  chosen.chosen = true;
  EXPECT_NE(chosen, clicked);
  // 02:15 to 03:00 of 30 March: 02:15 does not exist and becomes 03:15, after 03:00; the range
  // keeps its 45 minutes.
  const RangeTimes spring = rangeTimes(NewRange{at(2025, 3, 30), 135, 180, false, true}, cal);
  EXPECT_EQ(spring.start, at(2025, 3, 30, 3, 15));
  EXPECT_EQ(spring.end - spring.start, std::chrono::duration<double>(45 * 60));
}

TEST(DragToCreate, TheHighlightShowsItsTimesFromHalfAnHourAtThisHeight) {
  const Instant day = at(2025, 3, 10);
  EXPECT_FALSE(rangeShowsTimes(NewRange{day, 540, 570, false, true}, 48));  // 24 points
  EXPECT_TRUE(rangeShowsTimes(NewRange{day, 540, 585, false, true}, 48));   // 36 points
  // The top is 9 * 48 = 432 plus 1, and the height 48 less 2, which leaves a point free above and
  // below.
  EXPECT_EQ(rangeFrame(NewRange{day, 540, 600, false, true}, 200, 48), (Frame{2, 433, 196, 46}));
  // A quarter hour is only 12 points, so the least height of 14 applies.
  EXPECT_EQ(rangeFrame(NewRange{day, 540, 555, false, true}, 200, 48).height, 14);
}

}  // namespace
}  // namespace kestovar::testing
