#pragma once
// The context menu of an event: Get Info, the calendar it lives in, the answers to an invitation,
// Delete, Cut, Copy, Paste, Duplicate, the next and previous occurrence of a series, and mailing
// the event, its series or its participants. Its items are worked out from the event and the
// model each time it opens; every action hands its work to the model and returns at once.

#include <functional>

#include "app/window/widgets/ui_pch.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

class CalendarContext;

/// Opens the menu at (x, y) of `parent`, which owns it (unparent it before `parent` goes).
Gtk::PopoverMenu* openEventMenu(Gtk::Widget& parent, CalendarContext& context,
                                const quenvale::CalendarStore::Event& event, std::function<void()> showInfo, double x,
                                double y);

/// Deletes an event: a repeating event asks which part of its series goes, any other is removed
/// whole. The selection stays as it is (the details popover deletes this way).
void deleteEvent(CalendarContext& context, const quenvale::CalendarStore::Event& event);

/// Deletes an event as the calendar's Delete command and the context menu do: the selection is
/// cleared first, then as `deleteEvent`.
void deleteEventFromCalendar(CalendarContext& context, const quenvale::CalendarStore::Event& event);

/// Opens a new message (the compose window takes it from the model).
void openComposeFor(CalendarContext& context, const std::string& to, const std::string& subject,
                    const std::string& body, const std::optional<std::string>& attachment);

}  // namespace kestovar
