#pragma once
// The sheet in which a new event is filled in before it is made: title, place, all-day switch,
// start and end, calendar and notes, with Cancel and Add. It edits its own copy of the event and
// creates it through the model; a failed save leaves it open with every value, and one press of
// Add makes one event (Add waits while a save runs).

#include "app/window/widgets/ui_pch.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

class CalendarContext;

/// Opens the editor over the window of `from` for `event`.
void presentEventEditor(CalendarContext& context, Gtk::Widget& from, quenvale::CalendarStore::NewEvent event);

}  // namespace kestovar
