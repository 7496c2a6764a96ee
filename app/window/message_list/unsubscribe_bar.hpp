#pragma once
// The banner at the top of a shown message from a mailing list: it offers to leave the list (a
// one-click request, a mail to the list, or the list's web page, the best the message offers),
// asks first with what will happen, and then says that the sender was left. A message without
// usable unsubscribe information shows no banner at all.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/window/widgets/ui_pch.hpp"
#include "core/model/date.hpp"
#include "core/model/message.hpp"
#include "core/text/unsubscribe.hpp"

namespace kestovar {

class AppModel;
class MailboxOps;

class UnsubscribeBar : public Gtk::Box {
 public:
  UnsubscribeBar(std::shared_ptr<AppModel> model, std::shared_ptr<MailboxOps> mailboxes);
  ~UnsubscribeBar() override;

  /// Shows the banner for this message (none: hidden). A message shown again reads its state
  /// anew; a reading overtaken by another message is dropped.
  void show(const std::optional<quenvale::Message>& message);
  /// The hosting view's actions are enabled (while false, confirming does nothing).
  void setActionsEnabled(bool enabled) { actionsEnabled_ = enabled; }

 private:
  void draw();
  void confirm();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<MailboxOps> mailboxes_;
  std::optional<quenvale::Message> message_;
  std::optional<quenvale::Unsubscribe> unsubscribe_;
  std::optional<quenvale::Date> unsubscribedAt_;
  bool working_ = false;
  bool actionsEnabled_ = true;
  std::uint64_t loading_ = 0;
  Gtk::Image* icon_ = nullptr;
  Gtk::Label* text_ = nullptr;
  Gtk::Button* button_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
