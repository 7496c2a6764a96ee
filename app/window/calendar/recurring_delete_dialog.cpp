/*
 * Asks about a repeating event in a message dialog and passes the chosen scope to the calendar
 * model. QuestionWindow owns the dialog and its signal handlers; an answer and a close() both go
 * through release(), which cuts the handlers first, so a question is answered at most once. The
 * two dialog classes only supply wording and an answer handler to a ScopeQuestion, which opens the
 * window when the model's optional value is set. The handler then starts a coroutine that deletes
 * or saves.
 */
#include "app/window/calendar/recurring_delete_dialog.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::localized;

namespace {

// A field of the dialog gives up the keyboard while the dialog still holds it: a dialog destroyed
// with the focus in a password field has that field's text lose the focus only after the field
// itself is gone, and the field's handler on its text then runs on the freed field.
void releaseFocus(GtkWidget* dialog) { gtk_window_set_focus(GTK_WINDOW(dialog), nullptr); }

}  // namespace

void QuestionWindow::show(Gtk::Widget& anchor, const QuestionText& text, Answered answered) {
  close();
  auto* root = gtk_widget_get_root(anchor.gobj());
  dialog_ = adw_message_dialog_new(nullptr, text.title.c_str(), text.message.c_str());
  answered_ = std::move(answered);
  if (root && GTK_IS_WINDOW(root)) {
    // Ahead of the window's own handler, which destroys the dialog with it.
    parent_ = GTK_WIDGET(root);
    // Once the window goes, `parent_` must be null, or a later release() would disconnect from a
    // freed widget. The dialog isn't let go here: its own "destroy" still brings the "cancel"
    // answer.
    g_signal_connect(parent_, "destroy", G_CALLBACK(+[](GtkWidget* parent, gpointer data) {
                       auto* self = static_cast<QuestionWindow*>(data);
                       g_signal_handlers_disconnect_by_data(parent, self);
                       self->parent_ = nullptr;
                       if (self->dialog_) releaseFocus(self->dialog_);
                     }),
                     this);
    gtk_window_set_transient_for(GTK_WINDOW(dialog_), GTK_WINDOW(root));
  }
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog_), TRUE);
  auto* alert = ADW_MESSAGE_DIALOG(dialog_);
  for (const auto& response : text.responses) {
    adw_message_dialog_add_response(alert, response.id.c_str(), response.label.c_str());
    adw_message_dialog_set_response_appearance(alert, response.id.c_str(), response.appearance);
  }
  if (text.extra) adw_message_dialog_set_extra_child(alert, GTK_WIDGET(text.extra->gobj()));
  adw_message_dialog_set_close_response(alert, "cancel");
  adw_message_dialog_set_default_response(alert, text.defaultResponse.c_str());
  g_signal_connect(dialog_, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                     static_cast<QuestionWindow*>(data)->answer(response);
                   }),
                   this);
  // Destroyed without an answer (with its window): the question was dismissed.
  g_signal_connect(dialog_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<QuestionWindow*>(data)->answer("cancel"); }),
                   this);
  gtk_window_present(GTK_WINDOW(dialog_));
}

GtkWidget* QuestionWindow::release() {
  if (parent_) g_signal_handlers_disconnect_by_data(std::exchange(parent_, nullptr), this);
  auto* dialog = std::exchange(dialog_, nullptr);
  if (!dialog) return nullptr;
  // Removes both the "response" and the "destroy" handler, as both carry `this`; the dialog's
  // later destruction then can't answer a second time or reach a deleted QuestionWindow.
  g_signal_handlers_disconnect_by_data(dialog, this);
  releaseFocus(dialog);
  return dialog;
}

void QuestionWindow::answer(const std::string& response) {
  // The dialog closes itself after its response.
  release();
  // The callback is moved to a local before it runs, so it may call show() or close() on this
  // object without destroying itself while running.
  if (auto answered = std::exchange(answered_, nullptr)) answered(response);
}

void QuestionWindow::close() {
  answered_ = nullptr;
  if (auto* dialog = release()) gtk_window_destroy(GTK_WINDOW(dialog));
}

RecurringDeleteDialog::RecurringDeleteDialog(CalendarContext& context, Gtk::Widget& anchor) {
  auto calendar = context.sharedModel()->calendarModel;
  AppModel& model = context.model();
  // `calendar` goes in twice: as the owner to keep alive, and as the home of the observed
  // optional, which ScopeQuestion holds by reference.
  question_ = std::make_unique<ScopeQuestion<CalendarStore::Event>>(
      model.registrar(), calendar, calendar->deleteScopeEvent, anchor,
      [](const CalendarStore::Event& event) {
        const auto question = recurringDeleteQuestion(event);
        // The default response is "cancel", so Enter deletes nothing.
        QuestionText text{question.title, question.message, {}, "cancel"};
        text.responses.push_back({"this", localized("Delete Only This Event"), ADW_RESPONSE_DESTRUCTIVE});
        if (question.offersFuture)
          text.responses.push_back({"future", localized("Delete All Future Events"), ADW_RESPONSE_DESTRUCTIVE});
        text.responses.push_back({"all", localized("Delete All Events"), ADW_RESPONSE_DESTRUCTIVE});
        text.responses.push_back({"cancel", localized("Cancel")});
        return text;
      },
      [&model](const std::string& response, CalendarStore::Event event) {
        if (response == "cancel") return;
        // Ids other than "this" and "future" mean the whole series, so "cancel" has to be turned
        // away above and a new response needs its own case here.
        const auto scope = response == "this"     ? CalendarStore::DeleteScope::thisEvent
                           : response == "future" ? CalendarStore::DeleteScope::futureEvents
                                                  : CalendarStore::DeleteScope::all;
        // Read again at answer time, since the model may hold no calendar by then.
        auto shared = model.calendarModel;
        if (!shared) return;
        model.spawn([shared, event = std::move(event), scope]() -> asio::awaitable<void> {
          co_await shared->deleteEvent(event, scope);
        });
      });
}

// Destroying `question_` closes an open dialog without running the answer handler and empties the
// model's pending value.
RecurringDeleteDialog::~RecurringDeleteDialog() = default;

RecurringEditDialog::RecurringEditDialog(CalendarContext& context, Gtk::Widget& anchor) {
  auto calendar = context.sharedModel()->calendarModel;
  AppModel& model = context.model();
  question_ = std::make_unique<ScopeQuestion<EventDraft>>(
      model.registrar(), calendar, calendar->editScopeDraft, anchor,
      [](const EventDraft&) {
        // The wording is the same for every draft. Here the default is "this", so Enter saves the
        // one occurrence, while closing still means "cancel".
        return QuestionText{localized("This is a repeating event."),
                            localized("Do you want to save the changes for this event only, or for all "
                                      "events of the series?"),
                            {{"this", localized("Save for This Event Only"), ADW_RESPONSE_SUGGESTED},
                             {"all", localized("Save for All Events")},
                             {"cancel", localized("Cancel")}},
                            "this"};
      },
      [&model](const std::string& response, EventDraft draft) {
        if (response == "cancel") return;
        const auto scope = response == "this" ? CalendarModel::EditScope::thisEvent : CalendarModel::EditScope::all;
        auto shared = model.calendarModel;
        if (!shared) return;
        // `mutable` lets the draft be moved on into the save; the closure is therefore good for
        // one run.
        model.spawn([shared, draft = std::move(draft), scope]() mutable -> asio::awaitable<void> {
          co_await shared->saveEventDraft(std::move(draft), scope);
        });
      });
}

RecurringEditDialog::~RecurringEditDialog() = default;

}  // namespace kestovar
