#pragma once
// The calendar in the main window's detail area: a first-use or no-access prompt, or the calendar
// itself: a toolbar (the title, Day, Week and Month, Previous, Today and Next, New Event) above the
// month grid or the time grid. Delete removes the selected event (asking first which part of a
// series goes), Escape clears the selection. Everything it shows comes from the model.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/window/compose/address_sources.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

class AppModel;
class CalendarContext;
class EditorPopover;
class EventPopoverContent;
class MonthGrid;
class RecurringDeleteDialog;
class RecurringEditDialog;
class TimeGrid;

class CalendarScreen : public Gtk::Box {
 public:
  /// `openMessage` opens a stored message in a window of its own (related mail of an event).
  CalendarScreen(std::shared_ptr<AppModel> model, std::function<void(std::int64_t)> openMessage,
                 AddressSources addressSources = {});
  ~CalendarScreen() override;

  /// Opens the event editor sheet on a new event.
  void editNewEvent(quenvale::CalendarStore::NewEvent event);

 private:
  void attachWhenReady();
  void drawFace();
  void drawGrid();
  void showNewEvent();
  void deleteSelected();

  std::unique_ptr<CalendarContext> context_;
  Gtk::Stack faces_;
  Gtk::Box calendar_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Label title_;
  Gtk::ToggleButton day_, week_, month_;
  Gtk::Button newEvent_;
  Gtk::Stack grids_;
  TimeGrid* timeGrid_ = nullptr;
  MonthGrid* monthGrid_ = nullptr;
  std::unique_ptr<EditorPopover> newPopover_;
  std::unique_ptr<RecurringDeleteDialog> deleteDialog_;
  std::unique_ptr<RecurringEditDialog> editDialog_;
  std::unique_ptr<Watch> faceWatch_, gridWatch_;
  sigc::connection waiting_;
  bool choosingMode_ = false;
  std::optional<int> shownMode_;
};

}  // namespace kestovar
