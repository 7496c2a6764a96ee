#pragma once
// The calendar picker of the event editors: a pull-down whose label shows the chosen calendar
// (its colour dot, its title, and its account's name where there are several accounts) and whose
// items are the calendars that take new events, grouped by account (one account: directly).
// Choosing one writes its id through `chosen`; nothing else changes. It follows the calendars:
// one added or removed while it is shown appears in or leaves its menu. The new-event popover's
// picker is the plain form: one row for each calendar that takes new events, in the model's order
// of writable calendars, and a label of the chosen one's dot and title only (empty without one).

#include <functional>
#include <memory>
#include <string>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class CalendarContext;
class Watch;

class CalendarMenu : public Gtk::MenuButton {
 public:
  enum class Rows { byAccount, plain };
  CalendarMenu(CalendarContext& context, std::string calendarId, std::function<void(const std::string&)> chosen,
               Rows rows = Rows::byAccount);
  ~CalendarMenu() override;
  const std::string& calendarId() const { return calendarId_; }
  void setCalendarId(std::string id);

 private:
  void draw();
  void drawPlain();
  CalendarContext& context_;
  std::string calendarId_;
  std::function<void(const std::string&)> chosen_;
  Rows rows_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  Glib::RefPtr<Gio::SimpleAction> choice_;
  Gtk::Box label_;
  /// Draws again when the calendar accounts change, so calendars added or removed come and go.
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
