#pragma once
// New mail as desktop notifications (GNotification): one per message, or one summary for a large
// batch, with "Reply", "Mark as Read" and "Delete" buttons; a click brings a main window to the
// front. GNotification takes no typed text, so "Reply" opens a quick reply window.
// The buttons' actions are on the session bus, where any program may call them: they carry a
// random token of their notification, never the message's id.
// Linux desktops have no standard status-bar item, so these notifications and the launcher's
// unread badge stand in for one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/start/shell_services.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class MessageOps;

class MailNotifications {
 public:
  /// `showMainWindow` brings a main window to the front, opening one when none is left.
  MailNotifications(Glib::RefPtr<Gtk::Application> application, std::shared_ptr<AppModel> model,
                    std::function<void()> showMainWindow);
  ~MailNotifications();

  /// Posts the notifications of one batch of new mail (main thread).
  void post(const std::vector<quenvale::NewMailNotice>& batch);
  /// Posts a reminder that fell due ("remind-" and the message id), with the new-mail buttons.
  void postReminder(std::int64_t messageId, const std::string& sender, const std::string& subject);
  /// Withdraws a notification posted earlier.
  void withdraw(const std::string& id);
  /// Muted and notify-always conversations and VIP senders (none: the setting alone decides).
  void setConversationAlert(ConversationAlert alert) { alert_ = std::move(alert); }
  /// Opens the quick reply to a message (none: "Reply" only brings a main window forward).
  void setReply(std::function<void(std::int64_t)> reply) { reply_ = std::move(reply); }

 private:
  void installActions();
  void respond(NotificationResponse response, std::int64_t messageId);
  /// A new random token for the buttons of the notification `notificationId` about a message.
  std::string tokenFor(const std::string& notificationId, std::int64_t messageId);
  void addButtons(Gio::Notification& notification, const std::string& notificationId, std::int64_t messageId);

  Glib::RefPtr<Gtk::Application> application_;
  std::shared_ptr<AppModel> model_;
  std::function<void()> showMainWindow_;
  ConversationAlert alert_;
  std::function<void(std::int64_t)> reply_;
  /// What each token of a notification shown names; at most `maxTokens`, the oldest going first.
  struct Posted {
    std::string notificationId;
    std::int64_t messageId = 0;
    std::uint64_t posted = 0;
  };
  static constexpr std::size_t maxTokens = 256;
  std::map<std::string, Posted> tokens_;
  std::uint64_t posted_ = 0;
};

}  // namespace kestovar
