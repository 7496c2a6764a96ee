#pragma once
// The month face of the calendar: the weekday names from the chosen first day of the week, and
// six weeks of day cells. A cell shows its date (today on a red capsule, the first of a month with
// the month's name), its events as one-line chips as far as its height holds them, and "N more"
// for the rest. A click makes a day current, a double click or "New Event" of its menu opens the
// new-event popover beside it; its menu also pastes a copied event and shows the day alone.

#include <vector>

#include "app/window/widgets/ui_pch.hpp"
#include "core/icalendar/time_zone.hpp"

namespace kestovar {

class CalendarContext;
class DayCell;
class MonthCells;

class MonthGrid : public Gtk::Box {
 public:
  explicit MonthGrid(CalendarContext& context);
  ~MonthGrid() override;
  /// The visible days (42), the events, the selection or the style changed.
  void refresh();

 private:
  CalendarContext& context_;
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 0};
  std::vector<Gtk::Label*> names_;
  MonthCells* cells_ = nullptr;
  sigc::connection style_, tick_;
};

}  // namespace kestovar
