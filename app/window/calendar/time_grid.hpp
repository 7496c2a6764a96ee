#pragma once
// The day and week face of the calendar: a header with each day's weekday, date and all-day
// events, and below it a scrolling grid of 24 hours: hour labels, one column a day with its timed
// events side by side where they overlap, and today's red current-time line, which moves with the
// clock. A drag over a column draws a new event's range in quarter hours, a double click an
// hour's; the new-event popover opens beside it when the pointer is let go.
//
// Each column keeps the lane layout of its events until they change: scrolling and redrawing
// lay nothing out again.

#include <optional>
#include <vector>

#include "app/window/calendar/time_grid_layout.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class CalendarContext;
class DayColumn;
class DayHeader;
class HourLabels;

class TimeGrid : public Gtk::Box {
 public:
  static constexpr double hourHeight = 48;
  static constexpr int gutter = 56;

  explicit TimeGrid(CalendarContext& context);
  ~TimeGrid() override;

  /// Shows these days (their starts) with the model's events; columns are reused.
  void setDays(const std::vector<quenvale::Instant>& days);
  /// The events, the selection or the style changed.
  void refresh();
  /// The hour of 07:00 at the top.
  void scrollToMorning();
  /// Scrolls the hours so that `widget` (inside a column) is wholly shown, if it is not.
  void scrollIntoView(Gtk::Widget& widget);
  /// Scrolls the hours so that the points from `top` to `bottom` of a column are shown, if they are not.
  void scrollSpanIntoView(double top, double bottom);

  // From the columns.
  const std::optional<NewRange>& creating() const { return creating_; }
  void setCreating(std::optional<NewRange> range);
  /// The drag is over: its range's popover opens.
  void finishDrag(quenvale::Instant day);

 private:
  void drawColumns();
  /// Leaves the width of a scroll bar beside the day columns free at the end of the header row.
  void fitHeaderToBar();

  CalendarContext& context_;
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Box headerDays_{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::Orientation::HORIZONTAL, 0};
  HourLabels* labels_ = nullptr;
  std::vector<DayHeader*> headers_;
  std::vector<DayColumn*> columns_;
  std::vector<quenvale::Instant> days_;
  std::optional<NewRange> creating_;
  bool scrollPending_ = false;
  sigc::connection tick_, style_, barLook_, barSetting_;
};

}  // namespace kestovar
