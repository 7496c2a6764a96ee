#pragma once
// The "Calendar" tab of the settings window: the clock style and the first day of the week under
// "Display", the default calendar, alert and length of new events under "New Events". Each choice
// is stored at once under its key and the calendar follows it.

#include <memory>

#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;
class DesktopClock;

class CalendarSettingsForm : public Gtk::Box {
 public:
  explicit CalendarSettingsForm(std::shared_ptr<AppModel> model);
  ~CalendarSettingsForm() override;

 private:
  void drawCalendars();
  std::shared_ptr<AppModel> model_;
  std::unique_ptr<DesktopClock> clock_;
  MenuToggle calendarButton_;
  Gtk::Label calendarLabel_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
