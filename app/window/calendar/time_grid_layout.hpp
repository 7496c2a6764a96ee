#pragma once
// The numbers of the day and week grid: which lane each timed event of a day takes beside the
// events it overlaps, where a time lies in a day column, the time range a drag or a double click
// makes, and the frames of the event blocks and of the range's highlight.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

/// An event's lane within its overlap group, and the number of lanes of that group.
struct LanePlace {
  int index = 0;
  int count = 1;
  bool operator==(const LanePlace&) const = default;
};

/// Lays the timed events of one day out in lanes: sorted by start (equal starts keep the given
/// order), an event takes the lowest lane whose last event has ended by its start, and every
/// event of one overlap group (a chain of events each overlapping the group so far) shares the
/// group's lane count. Keyed by event id: of two events with one id the later in that order wins.
std::map<std::string, LanePlace> laneLayout(const std::vector<quenvale::CalendarStore::Event>& events);
/// How many lane layouts were worked out so far (any thread): benchmarks check that drawing and
/// scrolling lay nothing out again.
std::int64_t laneLayoutsWorkedOut();

/// The position of a time in the day that starts at `dayStart`, in hours from 0 to 24: 0 at or
/// before the start, 24 on a later day, else the wall-clock hour and minute (seconds ignored).
double hourOffset(quenvale::Instant date, quenvale::Instant dayStart, const quenvale::Calendar& calendar);

/// The time `minute` minutes into the day at `dayStart` (the next existing time across a
/// change of the clocks); 1440 and more give the next day's start.
quenvale::Instant dateAtMinute(int minute, quenvale::Instant dayStart, const quenvale::Calendar& calendar);

/// A range of a day column being made into an event.
struct NewRange {
  quenvale::Instant day{};  ///< the start of the column's day
  int from = 0;             ///< minutes after `day`
  int to = 0;               ///< minutes after `day`, at most 1440
  bool dragging = false;    ///< the pointer that sizes it is still held down
  bool chosen = false;      ///< the end was chosen by dragging (not a double click)
  bool operator==(const NewRange&) const = default;
};

/// The range of a drag from `startY` to `currentY` (points from the column's top): both ends
/// clamped to the day, the earlier rounded down and the later up to quarter hours, at least 15
/// minutes, never past 1440.
NewRange draggedRange(quenvale::Instant day, double startY, double currentY, double hourHeight);
/// The hour a double click on the row of `hour` makes.
NewRange clickedHour(quenvale::Instant day, int hour);

/// The times of a range: its start, its end (a range keeps its length across a jump of the
/// clocks), and the end the new-event popover is given (only when the end was dragged).
struct RangeTimes {
  quenvale::Instant start{};
  quenvale::Instant end{};
  std::optional<quenvale::Instant> popoverEnd;
};
RangeTimes rangeTimes(const NewRange& range, const quenvale::Calendar& calendar);

/// A rectangle in a day column, in points.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

/// The block of an event in a column `width` points wide, from `top` to `bottom`: its lane's
/// share of the width less 4 points, 2 points in from the lane's start, and at least 20 points
/// high.
Frame blockFrame(LanePlace place, double width, double top, double bottom);

/// The highlight of a range: 2 points in from both sides, from 1 point below the start's line to
/// 1 point above the end's (at least 14 points high). It shows its times when it is 30 points or
/// more high.
Frame rangeFrame(const NewRange& range, double width, double hourHeight);
bool rangeShowsTimes(const NewRange& range, double hourHeight);

/// The events of a day column for the lane layout: the timed ones, in the given order.
std::vector<quenvale::CalendarStore::Event> timedEvents(const std::vector<quenvale::CalendarStore::Event>& dayEvents);

}  // namespace kestovar
