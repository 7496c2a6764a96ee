#pragma once
// The prompt for an account's own calendar password: while the model names an account whose
// calendar server refused the mail password, an alert over the main window asks for it. "Add
// Calendars" hands it to the model, which keeps it beside the mail password and links the
// calendars again; either button, Escape or the window's going closes the alert, clears the
// request and forgets what was typed.

#include <memory>

#include "app/window/calendar/recurring_delete_dialog.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/account.hpp"

namespace kestovar {

class AppModel;

class CalendarPasswordAlert : public sigc::trackable {
 public:
  CalendarPasswordAlert(std::shared_ptr<AppModel> model, Gtk::Window& window);
  ~CalendarPasswordAlert();

 private:
  void watchWhenReady();
  std::shared_ptr<AppModel> model_;
  Gtk::Window& window_;
  Gtk::PasswordEntry* password_ = nullptr;
  std::unique_ptr<ScopeQuestion<quenvale::Account>> question_;
  sigc::connection waiting_;
};

}  // namespace kestovar
