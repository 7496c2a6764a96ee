// The remind-me reminders as the settings store keeps them.
#include "app/model/lists/mail_reminders.hpp"

#include <algorithm>
#include <set>

namespace kestovar {

namespace {

constexpr std::string_view remindersKey = "mailReminders";

std::optional<std::int64_t> integerIn(const SettingDictionary& entry, std::string_view name) {
  auto found = entry.find(name);
  if (found == entry.end()) return std::nullopt;
  if (const auto* value = found->second.asInteger()) return *value;
  return std::nullopt;
}

}  // namespace

MailReminders::MailReminders(std::shared_ptr<Settings> settings) : settings_(std::move(settings)) {
  auto stored = settings_->list(remindersKey);
  if (!stored) return;
  for (const auto& value : *stored) {
    if (reminders_.size() == maxReminders) break;
    const auto* entry = value.asDictionary();
    if (!entry) continue;
    auto message = integerIn(*entry, "messageId");
    auto thread = integerIn(*entry, "threadId");
    auto seconds = integerIn(*entry, "date");
    if (!message || !thread || !seconds) continue;
    reminders_.push_back({*message, *thread, quenvale::Date(std::chrono::seconds(*seconds))});
  }
}

void MailReminders::add(MailReminder reminder) {
  // Kept to whole seconds, as stored: a reminder read back equals the one added.
  reminder.date = std::chrono::floor<std::chrono::seconds>(reminder.date);
  reminders_.push_back(reminder);
  write();
}

void MailReminders::remove(const MailReminder& reminder) {
  std::erase(reminders_, reminder);
  write();
  if (withdrawNotification) withdrawNotification("remind-" + std::to_string(reminder.messageId));
}

std::vector<quenvale::MessageSummary> MailReminders::dueReminders(std::vector<quenvale::MessageSummary> rows,
                                                                  quenvale::Date now) const {
  std::set<std::int64_t> messages, threads;
  for (const auto& reminder : reminders_) {
    if (reminder.date > now) continue;
    messages.insert(reminder.messageId);
    threads.insert(reminder.threadId);
  }
  if (messages.empty()) return rows;
  std::stable_partition(rows.begin(), rows.end(), [&](const quenvale::MessageSummary& row) {
    return messages.contains(row.messageId) || threads.contains(row.threadId);
  });
  return rows;
}

void MailReminders::write() {
  SettingList list;
  list.reserve(reminders_.size());
  for (const auto& reminder : reminders_) {
    SettingDictionary entry;
    entry.emplace("messageId", reminder.messageId);
    entry.emplace("threadId", reminder.threadId);
    entry.emplace("date",
                  static_cast<std::int64_t>(
                      std::chrono::duration_cast<std::chrono::seconds>(reminder.date.time_since_epoch()).count()));
    list.push_back(std::move(entry));
  }
  settings_->set(remindersKey, std::move(list));
}

}  // namespace kestovar
