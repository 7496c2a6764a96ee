/*
 * Shows one yes-or-no alert at a time over the main window and turns its outcome into the result
 * of an awaited task. ask() creates the task and suspends on it; the alert's response, a later
 * ask(), takeBack() or the destructor finishes it. alert_ and answer_ stand for the open question
 * and are cleared before the task is finished.
 */
#include "app/window/main_window/window_presenter.hpp"

#include "app/window/add_account/oauth_browser.hpp"

namespace kestovar {

WindowPresenter::WindowPresenter(MainContext& main, std::function<Gtk::Window*()> front)
    : main_(main), front_(std::move(front)) {}

WindowPresenter::~WindowPresenter() { takeBack(); }

void WindowPresenter::bringToFront() {
  if (front_) front_();
}

asio::awaitable<bool> WindowPresenter::ask(std::string message, std::string informative, std::string allow,
                                           std::string deny) {
  // A question still open from before is answered "no" first: one alert at a time.
  takeBack();
  // The local pointer keeps the task alive until its result is read, since answer() moves the
  // member away.
  auto answer = std::make_shared<MainTask<bool>>(main_);
  answer_ = answer;
  Gtk::Window* parent = front_ ? front_() : nullptr;
  GtkWidget* dialog = adw_message_dialog_new(parent ? parent->gobj() : nullptr, message.c_str(), informative.c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog);
  // The affirmative answer last, at the trailing side, as GNOME's alerts place it.
  adw_message_dialog_add_response(alert, "deny", deny.c_str());
  adw_message_dialog_add_response(alert, "allow", allow.c_str());
  adw_message_dialog_set_response_appearance(alert, "allow", ADW_RESPONSE_SUGGESTED);
  adw_message_dialog_set_default_response(alert, "allow");
  adw_message_dialog_set_close_response(alert, "deny");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog* shown, const char* response, gpointer self) {
                     auto* presenter = static_cast<WindowPresenter*>(self);
                     // A response from an alert that is no longer the current one must not settle
                     // a newer question.
                     if (presenter->alert_ != GTK_WIDGET(shown)) return;
                     presenter->alert_ = nullptr;
                     presenter->answer(std::string_view(response) == "allow");
                   }),
                   this);
  alert_ = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
  co_return co_await answer->result();
}

void WindowPresenter::answer(bool allowed) {
  // Moving the pointer out leaves the member null, so a second call does nothing; takeBack()
  // relies on this when no question is open.
  if (auto answer = std::move(answer_)) answer->finish(allowed);
}

void WindowPresenter::takeBack() {
  if (GtkWidget* alert = alert_) {
    // Closed without a response: the asker hears "no" from here.
    alert_ = nullptr;
    g_signal_handlers_disconnect_by_data(alert, this);
    gtk_window_destroy(GTK_WINDOW(alert));
  }
  answer(false);
}

void WindowPresenter::openURL(const std::string& url) { openInBrowser(url); }

}  // namespace kestovar
