#include "app/window/calendar/recurring_delete_dialog.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::localized;

RecurringDeleteDialog::RecurringDeleteDialog(CalendarContext& context, Gtk::Widget& anchor)
    : context_(context), anchor_(anchor) {
  watch_ = std::make_unique<Watch>(context_.model().registrar(), [this] { draw(); });
}

RecurringDeleteDialog::~RecurringDeleteDialog() {
  watch_.reset();
  if (dialog_) gtk_window_destroy(GTK_WINDOW(dialog_));
}

void RecurringDeleteDialog::draw() {
  auto* calendar = context_.calendar();
  if (!calendar) return;
  const auto& pending = calendar->deleteScopeEvent.get();
  if (!pending || dialog_) return;
  const auto question = recurringDeleteQuestion(*pending);
  auto* root = gtk_widget_get_root(anchor_.gobj());
  dialog_ = adw_message_dialog_new(root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, question.title.c_str(),
                                   question.message.c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog_);
  adw_message_dialog_add_response(alert, "this", localized("Delete Only This Event").c_str());
  if (question.offersFuture)
    adw_message_dialog_add_response(alert, "future", localized("Delete All Future Events").c_str());
  adw_message_dialog_add_response(alert, "all", localized("Delete All Events").c_str());
  adw_message_dialog_add_response(alert, "cancel", localized("Cancel").c_str());
  for (const char* id : {"this", "future", "all"})
    if (adw_message_dialog_has_response(alert, id))
      adw_message_dialog_set_response_appearance(alert, id, ADW_RESPONSE_DESTRUCTIVE);
  adw_message_dialog_set_close_response(alert, "cancel");
  adw_message_dialog_set_default_response(alert, "cancel");
  g_signal_connect(dialog_, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                     auto* self = static_cast<RecurringDeleteDialog*>(data);
                     self->dialog_ = nullptr;
                     auto calendar = self->context_.sharedModel()->calendarModel;
                     if (!calendar) return;
                     const auto event = calendar->deleteScopeEvent.peek();
                     // Cleared before the deletion starts: a second request may ask again at once.
                     calendar->deleteScopeEvent = std::nullopt;
                     const std::string chosen = response;
                     if (!event || chosen == "cancel") return;
                     const auto scope = chosen == "this"     ? CalendarStore::DeleteScope::thisEvent
                                        : chosen == "future" ? CalendarStore::DeleteScope::futureEvents
                                                             : CalendarStore::DeleteScope::all;
                     self->context_.model().spawn([calendar, event = *event, scope]() -> asio::awaitable<void> {
                       co_await calendar->deleteEvent(event, scope);
                     });
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(dialog_));
}

RecurringEditDialog::RecurringEditDialog(CalendarContext& context, Gtk::Widget& anchor)
    : context_(context), anchor_(anchor) {
  watch_ = std::make_unique<Watch>(context_.model().registrar(), [this] { draw(); });
}

RecurringEditDialog::~RecurringEditDialog() {
  watch_.reset();
  if (dialog_) gtk_window_destroy(GTK_WINDOW(dialog_));
}

void RecurringEditDialog::draw() {
  auto* calendar = context_.calendar();
  if (!calendar) return;
  const auto& pending = calendar->editScopeDraft.get();
  if (!pending || dialog_) return;
  auto* root = gtk_widget_get_root(anchor_.gobj());
  dialog_ = adw_message_dialog_new(root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr,
                                   localized("This is a repeating event.").c_str(),
                                   localized("Do you want to save the changes for this event only, or for all "
                                             "events of the series?")
                                       .c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog_);
  adw_message_dialog_add_response(alert, "this", localized("Save for This Event Only").c_str());
  adw_message_dialog_add_response(alert, "all", localized("Save for All Events").c_str());
  adw_message_dialog_add_response(alert, "cancel", localized("Cancel").c_str());
  adw_message_dialog_set_response_appearance(alert, "this", ADW_RESPONSE_SUGGESTED);
  adw_message_dialog_set_close_response(alert, "cancel");
  adw_message_dialog_set_default_response(alert, "this");
  g_signal_connect(
      dialog_, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
        auto* self = static_cast<RecurringEditDialog*>(data);
        self->dialog_ = nullptr;
        auto calendar = self->context_.sharedModel()->calendarModel;
        if (!calendar) return;
        auto draft = calendar->editScopeDraft.peek();
        // Cleared before the save starts: a second change may ask again at once.
        calendar->editScopeDraft = std::nullopt;
        const std::string chosen = response;
        if (!draft || chosen == "cancel") return;
        const auto scope = chosen == "this" ? CalendarModel::EditScope::thisEvent : CalendarModel::EditScope::all;
        self->context_.model().spawn([calendar, draft = std::move(*draft), scope]() mutable -> asio::awaitable<void> {
          co_await calendar->saveEventDraft(std::move(draft), scope);
        });
      }),
      this);
  gtk_window_present(GTK_WINDOW(dialog_));
}

}  // namespace kestovar
