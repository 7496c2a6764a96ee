#include "app/window/calendar/calendar_password_alert.hpp"

#include <sigc++/adaptors/track_obj.h>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::localized;

CalendarPasswordAlert::CalendarPasswordAlert(std::shared_ptr<AppModel> model, Gtk::Window& window)
    : model_(std::move(model)), window_(window) {
  watchWhenReady();
}

CalendarPasswordAlert::~CalendarPasswordAlert() {
  waiting_.disconnect();
  question_.reset();
}

void CalendarPasswordAlert::watchWhenReady() {
  // The calendar side is attached once the system calendar store is open.
  auto calendar = model_->calendarModel;
  if (!calendar) {
    waiting_ = Glib::signal_timeout().connect(
        [this] {
          if (!model_->calendarModel) return true;
          watchWhenReady();
          return false;
        },
        200);
    return;
  }
  question_ = std::make_unique<ScopeQuestion<quenvale::Account>>(
      model_->registrar(), calendar, calendar->calendarPasswordAccount, window_,
      [this](const quenvale::Account& account) {
        password_ = Gtk::make_managed<Gtk::PasswordEntry>();
        // The field goes with its dialog, however the dialog goes (the request emptied elsewhere
        // closes it without an answer).
        password_->signal_destroy().connect(sigc::track_obj(
            [this, field = password_] {
              if (password_ == field) password_ = nullptr;
            },
            *this));
        password_->set_show_peek_icon(true);
        // The prompt shows in the field as well, so it reads for sighted users too.
        password_->property_placeholder_text() = localized("Password");
        setAccessibleLabel(*password_, localized("Password"));
        QuestionText text{localized("Calendar Password"),
                          quenvale::localizedFormat(
                              "Enter the password you use for the calendar of %1$s. Mail keeps using its own password.",
                              {account.email}),
                          {{"cancel", localized("Cancel")}, {"add", localized("Add Calendars")}},
                          "add"};
        text.extra = password_;
        return text;
      },
      [this](const std::string& response, quenvale::Account account) {
        // Closing in any way has cleared the request; only "Add Calendars" saves what was typed
        // (the field, in the dialog that answers, is still there then). What was typed goes with
        // the field's secure buffer.
        auto* field = std::exchange(password_, nullptr);
        if (response != "add" || !field) return;
        std::string typed = field->get_text().raw();
        field->set_text("");
        if (auto calendar = model_->calendarModel) calendar->saveCalendarPassword(typed, account);
        std::fill(typed.begin(), typed.end(), '\0');
      });
}

}  // namespace kestovar
