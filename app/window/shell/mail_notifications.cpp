#include "app/window/shell/mail_notifications.hpp"

#include "app/model/app_model.hpp"
#include "app/model/intents/mail_intents.hpp"
#include "app/model/messages/message_ops.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

MailNotifications::MailNotifications(Glib::RefPtr<Gtk::Application> application, std::shared_ptr<AppModel> model,
                                     std::function<void()> showMainWindow)
    : application_(std::move(application)), model_(std::move(model)), showMainWindow_(std::move(showMainWindow)) {
  installActions();
}

MailNotifications::~MailNotifications() = default;

void MailNotifications::installActions() {
  const auto add = [this](const char* name, NotificationResponse response) {
    application_->add_action_with_parameter(
        name, Glib::VARIANT_TYPE_INT64, [this, response](const Glib::VariantBase& parameter) {
          const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<gint64>>(parameter).get();
          respond(response, id);
        });
  };
  add("notification-open", NotificationResponse::open);
  add("notification-reply", NotificationResponse::reply);
  add("notification-mark-read", NotificationResponse::markRead);
  add("notification-delete", NotificationResponse::remove);
}

void MailNotifications::post(const std::vector<quenvale::NewMailNotice>& batch) {
  const auto planned = planNewMailNotifications(batch, newMailNotificationsOn(model_->settings()), alert_);
  for (const auto& planned : planned) {
    auto notification = Gio::Notification::create(planned.title);
    // A desktop notification has a title and a body only: the subject, then the account.
    std::string body = planned.subtitle;
    if (!planned.body.empty()) body += body.empty() ? planned.body : "\n" + planned.body;
    notification->set_body(body);
    if (planned.messageId) {
      const auto target = Glib::Variant<gint64>::create(*planned.messageId);
      notification->set_default_action_variant("app.notification-open", target);
      notification->add_button_variant(localized("Reply"), "app.notification-reply", target);
      notification->add_button_variant(localized("Mark as Read"), "app.notification-mark-read", target);
      notification->add_button_variant(localized("Delete"), "app.notification-delete", target);
    }
    // Without a default action (the summary) a click only activates the application.
    application_->send_notification(planned.id, notification);
  }
}

void MailNotifications::postReminder(std::int64_t messageId, const std::string& sender, const std::string& subject) {
  auto notification = Gio::Notification::create(localized("Remind Me"));
  notification->set_body(sender + "\n" + (subject.empty() ? localized("(No Subject)") : subject));
  const auto target = Glib::Variant<gint64>::create(messageId);
  notification->set_default_action_variant("app.notification-open", target);
  notification->add_button_variant(localized("Reply"), "app.notification-reply", target);
  notification->add_button_variant(localized("Mark as Read"), "app.notification-mark-read", target);
  notification->add_button_variant(localized("Delete"), "app.notification-delete", target);
  application_->send_notification("remind-" + std::to_string(messageId), notification);
}

void MailNotifications::withdraw(const std::string& id) { application_->withdraw_notification(id); }

void MailNotifications::respond(NotificationResponse response, std::int64_t messageId) {
  // The model's message operations, made at start-up with the application's questions.
  auto ops = model_->messageOps;
  if (!ops) return;
  switch (response) {
    case NotificationResponse::markRead:
      model_->spawn([ops, messageId]() -> asio::awaitable<void> { co_await ops->markReadById(messageId); });
      break;
    case NotificationResponse::remove:
      model_->spawn([ops, messageId]() -> asio::awaitable<void> { co_await ops->deleteMessage(messageId); });
      break;
    case NotificationResponse::reply:
      if (reply_) {
        reply_(messageId);
        break;
      }
      [[fallthrough]];
    case NotificationResponse::open:
      if (showMainWindow_) showMainWindow_();
      // The message itself is selected in the list (shown where the list already covers it).
      showMessage(*model_, messageId);
      break;
  }
}

}  // namespace kestovar
