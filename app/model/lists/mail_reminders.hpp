#pragma once
// The remind-me reminders of messages: a message comes back to the top of the inboxes at a
// chosen time. Kept in the settings store under "mailReminders" as a list of dictionaries
// ("messageId", "threadId" and "date" in whole seconds since 1970). Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/messages/mail_actions.hpp"
#include "app/model/start/settings.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

class MailReminders final : public MailReminderStore {
 public:
  /// At most this many reminders are read back; a larger stored list is cut.
  static constexpr std::size_t maxReminders = 10000;

  explicit MailReminders(std::shared_ptr<Settings> settings);

  std::vector<MailReminder> reminders() const override { return reminders_; }
  void add(MailReminder reminder);
  /// Removes every reminder equal to this one, writes the rest and withdraws the reminder's
  /// notification ("remind-" followed by the message id).
  void remove(const MailReminder& reminder) override;
  /// The rows whose reminder is due at `now` first (matched by message or thread id), then the
  /// others in their order; the rows unchanged when none is due.
  std::vector<quenvale::MessageSummary> dueReminders(std::vector<quenvale::MessageSummary> rows,
                                                     quenvale::Date now) const;
  /// Withdraws a pending desktop notification by its identifier; none: nothing to withdraw.
  std::function<void(const std::string&)> withdrawNotification;

 private:
  void write();
  std::shared_ptr<Settings> settings_;
  std::vector<MailReminder> reminders_;
};

}  // namespace kestovar
