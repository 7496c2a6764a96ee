#include "app/window/shell/mail_notifications.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/intents/mail_intents.hpp"
#include "app/model/messages/message_ops.hpp"
#include "core/support/crypto.hpp"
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
  // These actions are on the session bus (the desktop's notification server runs them there),
  // where any program may call them: each takes the token its notification was posted with,
  // never a message id, and does nothing for a token no notification of ours carries.
  const auto add = [this](const char* name, NotificationResponse response) {
    application_->add_action_with_parameter(
        name, Glib::VARIANT_TYPE_STRING, [this, response](const Glib::VariantBase& parameter) {
          const auto token = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get().raw();
          const auto found = tokens_.find(token);
          if (found == tokens_.end()) return;
          respond(response, found->second.messageId);
        });
  };
  add("notification-open", NotificationResponse::open);
  add("notification-reply", NotificationResponse::reply);
  add("notification-mark-read", NotificationResponse::markRead);
  add("notification-delete", NotificationResponse::remove);
}

std::string MailNotifications::tokenFor(const std::string& notificationId, std::int64_t messageId) {
  // A notification posted again under its id replaces the one shown: its old token goes, and so
  // does the oldest one once as many are kept as a desktop shows.
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second.notificationId == notificationId; });
  if (tokens_.size() >= maxTokens) {
    tokens_.erase(std::min_element(tokens_.begin(), tokens_.end(),
                                   [](const auto& a, const auto& b) { return a.second.posted < b.second.posted; }));
  }
  const auto bytes = quenvale::secureRandomBytes(16);
  std::string token = quenvale::hexString(bytes.data(), bytes.size());
  tokens_[token] = Posted{notificationId, messageId, ++posted_};
  return token;
}

void MailNotifications::addButtons(Gio::Notification& notification, const std::string& notificationId,
                                   std::int64_t messageId) {
  const auto target = Glib::Variant<Glib::ustring>::create(tokenFor(notificationId, messageId));
  notification.set_default_action_variant("app.notification-open", target);
  notification.add_button_variant(localized("Reply"), "app.notification-reply", target);
  notification.add_button_variant(localized("Mark as Read"), "app.notification-mark-read", target);
  notification.add_button_variant(localized("Delete"), "app.notification-delete", target);
}

void MailNotifications::post(const std::vector<quenvale::NewMailNotice>& batch) {
  const auto planned = planNewMailNotifications(batch, newMailNotificationsOn(model_->settings()), alert_);
  for (const auto& planned : planned) {
    auto notification = Gio::Notification::create(planned.title);
    // A desktop notification has a title and a body only: the subject, then the account.
    std::string body = planned.subtitle;
    if (!planned.body.empty()) body += body.empty() ? planned.body : "\n" + planned.body;
    notification->set_body(body);
    if (planned.messageId) addButtons(*notification, planned.id, *planned.messageId);
    // Without a default action (the summary) a click only activates the application.
    application_->send_notification(planned.id, notification);
  }
}

void MailNotifications::postReminder(std::int64_t messageId, const std::string& sender, const std::string& subject) {
  auto notification = Gio::Notification::create(localized("Remind Me"));
  notification->set_body(sender + "\n" + (subject.empty() ? localized("(No Subject)") : subject));
  const std::string id = "remind-" + std::to_string(messageId);
  addButtons(*notification, id, messageId);
  application_->send_notification(id, notification);
}

void MailNotifications::withdraw(const std::string& id) {
  application_->withdraw_notification(id);
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second.notificationId == id; });
}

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
