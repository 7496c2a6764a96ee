/*
 * Works out plain numbers for a day column and draws nothing. Timed events pass through a filter,
 * a lane assignment and a frame calculation, with their times turned into hours on the way.
 * Pointer positions become a range in minutes, which is then turned into calendar times or into a
 * highlight's rectangle. The functions depend on their arguments alone; the one thing they share
 * is a counter of the lane layouts made.
 */
#include "app/window/calendar/time_grid_layout.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace kestovar {

using quenvale::Instant;
using Event = quenvale::CalendarStore::Event;

namespace {

using LaneGroup = std::vector<std::pair<const Event*, int>>;

std::atomic<std::int64_t> layoutsWorkedOut{0};

// Every event of the group gets the group's lane count; the group is emptied.
void closeLaneGroup(LaneGroup& group, std::map<std::string, LanePlace>& lanes) {
  // Lanes in a group are taken from 0 without gaps, so the highest one plus 1 is the count. An
  // empty group adds nothing, which lets the first event close one harmlessly.
  int highest = -1;
  for (const auto& [event, lane] : group) highest = std::max(highest, lane);
  for (const auto& [event, lane] : group) lanes[event->id] = LanePlace{lane, highest + 1};
  group.clear();
}

}  // namespace

std::int64_t laneLayoutsWorkedOut() { return layoutsWorkedOut.load(std::memory_order_relaxed); }

std::map<std::string, LanePlace> laneLayout(const std::vector<Event>& events) {
  layoutsWorkedOut.fetch_add(1, std::memory_order_relaxed);
  std::vector<const Event*> sorted;
  sorted.reserve(events.size());
  for (const auto& event : events) sorted.push_back(&event);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Event* a, const Event* b) { return a->start < b->start; });

  std::map<std::string, LanePlace> lanes;
  LaneGroup group;
  Instant groupEnd = Instant(std::chrono::duration<double>(-std::numeric_limits<double>::max()));
  std::vector<std::optional<Instant>> laneEnds;
  for (const Event* event : sorted) {
    // Starting exactly at the group's end is no overlap, so a new group begins. Example: A
    // 9:00-10:00, B 9:30-11:00 and C 10:00-10:30 form one group; A gets lane 0, B lane 1, C lane 0
    // again, and all three a count of 2.
    if (event->start >= groupEnd) closeLaneGroup(group, lanes);
    laneEnds.clear();
    for (const auto& [placed, lane] : group) {
      if (laneEnds.size() <= static_cast<std::size_t>(lane)) laneEnds.resize(static_cast<std::size_t>(lane) + 1);
      auto& end = laneEnds[static_cast<std::size_t>(lane)];
      if (!end || placed->end > *end) end = placed->end;
    }
    int lane = 0;
    while (static_cast<std::size_t>(lane) < laneEnds.size()) {
      const auto& end = laneEnds[static_cast<std::size_t>(lane)];
      if (!end || *end <= event->start) break;
      ++lane;
    }
    group.emplace_back(event, lane);
    if (event->end >= groupEnd) groupEnd = event->end;
  }
  // The loop closes a group only when a later event arrives, so the last one is still open here.
  closeLaneGroup(group, lanes);
  return lanes;
}

double hourOffset(Instant date, Instant dayStart, const quenvale::Calendar& calendar) {
  if (date <= dayStart) return 0;
  if (!calendar.isSameDay(date, dayStart)) return 24;
  const auto fields = calendar.fields(date);
  return fields.hour + fields.minute / 60.0;
}

Instant dateAtMinute(int minute, Instant dayStart, const quenvale::Calendar& calendar) {
  // 24:00 is no time of day that could be set, so the day's end is reached as the next day's
  // start.
  if (minute >= 1440) return calendar.addingDays(dayStart, 1).value_or(dayStart);
  const int m = std::max(minute, 0);
  return calendar.settingTime(dayStart, m / 60, m % 60, 0).value_or(dayStart);
}

// With 48 points an hour, a drag between 100 and 130 points covers minutes 125 to 162.5 and gives
// 120 to 165, whichever way it went.
NewRange draggedRange(Instant day, double startY, double currentY, double hourHeight) {
  auto minutes = [hourHeight](double y) { return std::clamp(y / hourHeight * 60.0, 0.0, 1440.0); };
  const double a = minutes(startY), b = minutes(currentY);
  const int from = static_cast<int>(std::floor(std::min(a, b) / 15.0)) * 15;
  const int end = static_cast<int>(std::ceil(std::max(a, b) / 15.0)) * 15;
  const int to = std::min(std::max(end, from + 15), 1440);
  return NewRange{day, from, to, true, true};
}

NewRange clickedHour(Instant day, int hour) { return NewRange{day, hour * 60, hour * 60 + 60, false, false}; }

RangeTimes rangeTimes(const NewRange& range, const quenvale::Calendar& calendar) {
  RangeTimes times;
  times.start = dateAtMinute(range.from, range.day, calendar);
  const Instant end = dateAtMinute(range.to, range.day, calendar);
  // Across a clock change both ends can resolve to the same time; the length in minutes is then
  // added as elapsed seconds.
  times.end = end > times.start ? end : times.start + std::chrono::duration<double>((range.to - range.from) * 60.0);
  if (range.chosen) times.popoverEnd = times.end;
  return times;
}

Frame blockFrame(LanePlace place, double width, double top, double bottom) {
  const int count = std::max(place.count, 1);
  // In a column 204 points wide with 2 lanes, each lane has 100 points; the block in lane 1 starts
  // at 102 and is 98 wide.
  const double lane = (width - 4) / count;
  return Frame{lane * place.index + 2, top, lane - 2, std::max(20.0, bottom - top)};
}

Frame rangeFrame(const NewRange& range, double width, double hourHeight) {
  const double height = (range.to - range.from) / 60.0 * hourHeight;
  return Frame{2, range.from / 60.0 * hourHeight + 1, width - 4, std::max(14.0, height - 2)};
}

bool rangeShowsTimes(const NewRange& range, double hourHeight) {
  // Compares the full span, not the highlight's slightly smaller height: at 48 points an hour, 30
  // minutes (24 points) show no times, 45 minutes (36 points) do.
  return (range.to - range.from) / 60.0 * hourHeight >= 30;
}

std::vector<Event> timedEvents(const std::vector<Event>& dayEvents) {
  std::vector<Event> timed;
  for (const auto& event : dayEvents)
    if (!event.isAllDay) timed.push_back(event);
  return timed;
}

}  // namespace kestovar
