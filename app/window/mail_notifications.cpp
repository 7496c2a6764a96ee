/*
 * Turns batches of new-mail notices into desktop notifications and carries out what the user picks
 * on them. post() plans a batch and packs a message id into the actions of each notification that
 * has one; installActions() registers those actions on the application and passes the unpacked id
 * to respond(). Marking read and deleting run as spawned coroutines on the MessageOps made in the
 * constructor, while opening only calls the main-window callback. When an operation asks for
 * confirmation, its coroutine waits on a dialog whose response finishes the awaited task.
 */
#include "app/window/mail_notifications.hpp"

#include "app/model/app_model.hpp"
#include "app/model/main_task.hpp"
#include "app/model/message_ops.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

/// Asks before a message already in Trash is erased.
class DialogPrompts final : public MessagePrompts {
 public:
  DialogPrompts(MainContext& main, std::function<Gtk::Window*()> parent) : main_(main), parent_(std::move(parent)) {}

  // The coroutine suspends here without blocking the main loop: the dialog is presented, and the
  // "response" handler later supplies the result.
  asio::awaitable<bool> confirmPermanentDelete(std::int64_t count) override {
    // One message has a sentence of its own; a count of 3 gives "3" followed by the localized
    // text, whose leading space separates the two.
    const std::string question = count == 1
                                     ? localized("Delete this message permanently?")
                                     : std::to_string(count) + localized(" messages will be deleted permanently.");
    // Shared by this coroutine and the signal handler, so the task lives until both have let go of
    // it.
    auto answer = std::make_shared<MainTask<bool>>(main_);
    auto* dialog = adw_message_dialog_new(parent_() ? parent_()->gobj() : nullptr, question.c_str(),
                                          localized("You can't undo this action.").c_str());
    adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(dialog), "cancel", localized("Cancel").c_str(), "delete",
                                     localized("Delete").c_str(), nullptr);
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), "delete", ADW_RESPONSE_DESTRUCTIVE);
    // Closing the dialog without a choice counts as "cancel", so the waiting coroutine gets false
    // instead of staying suspended.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
    using Slot = std::shared_ptr<MainTask<bool>>;
    // The connection owns a heap copy of the shared pointer, and GLib calls the second lambda to
    // delete it when the handler goes away.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
          (*static_cast<Slot*>(data))->finish(std::string_view(response) == "delete");
        }),
        new Slot(answer), +[](gpointer data, GClosure*) { delete static_cast<Slot*>(data); }, GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
    co_return co_await answer->result();
  }

 private:
  MainContext& main_;
  std::function<Gtk::Window*()> parent_;
};

}  // namespace

MailNotifications::MailNotifications(Glib::RefPtr<Gtk::Application> application, std::shared_ptr<AppModel> model,
                                     std::function<void()> showMainWindow)
    : application_(std::move(application)), model_(std::move(model)), showMainWindow_(std::move(showMainWindow)) {
  auto sink = std::make_shared<ModelListSink>(model_);
  // The parent is looked up through the lambda when a question is asked, so it is the value of
  // promptParent_ at that moment.
  ops_ = MessageOps::make(
      model_, sink, std::make_shared<DialogPrompts>(*model_->environment().main, [this] { return promptParent_; }));
  installActions();
}

MailNotifications::~MailNotifications() = default;

void MailNotifications::installActions() {
  // The declared parameter type must match the 64-bit targets made in post(): GIO does not
  // activate an action with a parameter of another type.
  const auto add = [this](const char* name, NotificationResponse response) {
    application_->add_action_with_parameter(
        name, Glib::VARIANT_TYPE_INT64, [this, response](const Glib::VariantBase& parameter) {
          const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<gint64>>(parameter).get();
          respond(response, id);
        });
  };
  add("notification-open", NotificationResponse::open);
  add("notification-mark-read", NotificationResponse::markRead);
  add("notification-delete", NotificationResponse::remove);
}

void MailNotifications::post(const std::vector<quenvale::NewMailNotice>& batch) {
  const auto planned = planNewMailNotifications(batch, newMailNotificationsOn(model_->settings()), alert_);
  for (const auto& planned : planned) {
    auto notification = Gio::Notification::create(planned.title);
    // A desktop notification has a title and a body only: the subject, then the account.
    std::string body = planned.subtitle;
    // A subtitle "Lunch" with the body "Work" gives two lines; with an empty subtitle the body
    // stands alone, without a blank first line.
    if (!planned.body.empty()) body += body.empty() ? planned.body : "\n" + planned.body;
    notification->set_body(body);
    // The click and both buttons need a message to act on, so they are set only when there is an
    // id, and they share one target.
    if (planned.messageId) {
      const auto target = Glib::Variant<gint64>::create(*planned.messageId);
      notification->set_default_action_variant("app.notification-open", target);
      notification->add_button_variant(localized("Mark as Read"), "app.notification-mark-read", target);
      notification->add_button_variant(localized("Delete"), "app.notification-delete", target);
    }
    // Without a default action (the summary) a click only activates the application.
    application_->send_notification(planned.id, notification);
  }
}

void MailNotifications::respond(NotificationResponse response, std::int64_t messageId) {
  // The coroutines capture this copy rather than the object, so the operations stay alive until
  // the work ends.
  auto ops = ops_;
  switch (response) {
    case NotificationResponse::markRead:
      model_->spawn([ops, messageId]() -> asio::awaitable<void> { co_await ops->markReadById(messageId); });
      break;
    case NotificationResponse::remove:
      model_->spawn([ops, messageId]() -> asio::awaitable<void> { co_await ops->deleteMessage(messageId); });
      break;
    case NotificationResponse::reply:
    case NotificationResponse::open:
      if (showMainWindow_) showMainWindow_();
      break;
  }
}

}  // namespace kestovar
