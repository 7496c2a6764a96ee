#include "app/window/calendar/calendar_password_alert.hpp"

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
  watch_.reset();
  if (dialog_) gtk_window_destroy(GTK_WINDOW(dialog_));
}

void CalendarPasswordAlert::watchWhenReady() {
  // The calendar side is attached once the system calendar store is open.
  if (!model_->calendarModel) {
    waiting_ = Glib::signal_timeout().connect(
        [this] {
          if (!model_->calendarModel) return true;
          watchWhenReady();
          return false;
        },
        200);
    return;
  }
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

void CalendarPasswordAlert::draw() {
  auto calendar = model_->calendarModel;
  const auto& account = calendar->calendarPasswordAccount.get();
  if (!account || dialog_) return;
  dialog_ = adw_message_dialog_new(
      window_.gobj(), localized("Calendar Password").c_str(),
      quenvale::localizedFormat(
          "Enter the password you use for the calendar of %1$s. Mail keeps using its own password.", {account->email})
          .c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog_);
  auto* password = Gtk::make_managed<Gtk::PasswordEntry>();
  password->set_show_peek_icon(true);
  setAccessibleLabel(*password, localized("Password"));
  adw_message_dialog_set_extra_child(alert, GTK_WIDGET(password->gobj()));
  adw_message_dialog_add_response(alert, "cancel", localized("Cancel").c_str());
  adw_message_dialog_add_response(alert, "add", localized("Add Calendars").c_str());
  adw_message_dialog_set_default_response(alert, "add");
  adw_message_dialog_set_close_response(alert, "cancel");
  struct Answer {
    CalendarPasswordAlert* self;
    Gtk::PasswordEntry* password;
    quenvale::Account account;
  };
  g_signal_connect_data(
      dialog_, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        auto* self = answer->self;
        self->dialog_ = nullptr;
        std::string typed = answer->password->get_text();
        answer->password->set_text("");
        // Closing in any way clears the request; only "Add Calendars" saves what was typed.
        if (auto calendar = self->model_->calendarModel) {
          if (std::string_view(response) == "add") calendar->saveCalendarPassword(typed, answer->account);
          calendar->calendarPasswordAccount = std::nullopt;
        }
        std::fill(typed.begin(), typed.end(), '\0');
      }),
      new Answer{this, password, *account}, +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog_));
}

}  // namespace kestovar
