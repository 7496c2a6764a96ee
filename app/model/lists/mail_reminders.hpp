#pragma once
// The remind-me reminders of messages: a message comes back to the top of the inboxes at a
// chosen time. Kept in the settings store under "mailReminders" as a list of dictionaries
// ("messageId", "threadId", "date" in whole seconds since 1970, and "announced" once its desktop
// notification was shown). Main thread only.
//
// The desktop has no scheduler that would show a notification at a later time while Pelwyn is
// not running. The store's clock (`now`) is renewed every 30 seconds while it runs; a reminder
// is announced (its notification shown) when it falls due then, or, when it fell due while
// Pelwyn was closed, at the first renewal after the next start. It stays stored and due until
// the user has seen its message, so none is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/messages/mail_actions.hpp"
#include "app/model/observation.hpp"
#include "app/model/start/settings.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

class MailReminders final : public MailReminderStore {
 public:
  /// At most this many reminders are read back; a larger stored list is cut.
  static constexpr std::size_t maxReminders = 10000;
  /// How often the store's clock is renewed while the application runs.
  static constexpr std::chrono::seconds renewal{30};

  MailReminders(std::shared_ptr<Settings> settings, Registrar& registrar, quenvale::Date now);

  /// Every reminder in the order set (a read that redraws its reader when the list changes).
  std::vector<MailReminder> reminders() const override { return list_.get(); }
  /// The store's clock: whether a reminder is due is measured against it, never the wall clock.
  const Observed<quenvale::Date>& now() const { return now_; }

  /// Appends the reminder as it is (the stored list's own form); `schedule` is what the menus use.
  void add(MailReminder reminder);
  /// Sets the message's reminder: every reminder of the same message or conversation goes (its
  /// notification withdrawn), and the new one is appended.
  void schedule(quenvale::Date date, std::int64_t messageId, std::int64_t threadId);
  void schedule(const quenvale::MessageSummary& row, quenvale::Date date);
  /// Removes every reminder equal to this one, writes the rest and withdraws the reminder's
  /// notification ("remind-" followed by the message id).
  void remove(const MailReminder& reminder) override;

  /// The first reminder, in the order set, of the row's message or of its conversation.
  std::optional<MailReminder> reminder(const quenvale::MessageSummary& row) const;
  bool isDue(const MailReminder& reminder) const { return reminder.date <= now_.get(); }
  /// Whether the row's reminder (as `reminder` finds it) is due.
  bool isDue(const quenvale::MessageSummary& row) const;
  /// The due reminders in the order set.
  std::vector<MailReminder> dueList() const;
  /// Removes the row's reminder when it is due.
  void clearIfDue(const quenvale::MessageSummary& row);
  /// Removes the due reminders of the message, or of the conversation when given.
  void clearDue(std::int64_t messageId, std::optional<std::int64_t> threadId);
  /// The rows whose reminder is due first, the latest reminder first (equal dates keep the rows'
  /// order), then the other rows in their order; the rows untouched when none is due.
  std::vector<quenvale::MessageSummary> dueFirst(std::vector<quenvale::MessageSummary> rows) const;

  /// Renews the clock and announces every due reminder not announced yet, in the order set.
  void renew(quenvale::Date now);
  /// Shows a reminder's desktop notification; none: nothing is shown (it is announced all the
  /// same).
  std::function<void(const MailReminder&)> announce;
  /// Withdraws a pending desktop notification by its identifier; none: nothing to withdraw.
  std::function<void(const std::string&)> withdrawNotification;

  /// 21:00 today in the time zone (the process's when empty), or none from 20:00 on. A time the
  /// day skips becomes the next one that exists, a repeated one the first.
  static std::optional<quenvale::Date> tonight(quenvale::Date now, const std::string& timeZone = {});
  /// 08:00 on the day after `now`, with the same rules.
  static quenvale::Date tomorrowMorning(quenvale::Date now, const std::string& timeZone = {});

 private:
  void write();
  bool announced(const MailReminder& reminder) const;
  std::shared_ptr<Settings> settings_;
  Observed<std::vector<MailReminder>> list_;
  Observed<quenvale::Date> now_;
  /// The reminders whose notification was shown (stored with them).
  std::set<std::pair<std::int64_t, std::int64_t>> announced_;
};

}  // namespace kestovar
