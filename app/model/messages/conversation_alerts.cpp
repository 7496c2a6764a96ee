// Muted and notified conversations.
#include "app/model/messages/conversation_alerts.hpp"

#include "core/store/app_database.hpp"

namespace kestovar {

namespace {

std::set<std::int64_t> readConversationKeys(const Settings& settings, std::string_view key) {
  std::set<std::int64_t> keys;
  auto stored = settings.list(key);
  if (!stored) return keys;
  for (const auto& value : *stored) {
    const auto* id = value.asInteger();
    if (!id) return {};
    keys.insert(*id);
  }
  return keys;
}

SettingList storedConversationKeys(const std::set<std::int64_t>& keys) { return SettingList(keys.begin(), keys.end()); }

}  // namespace

ConversationAlerts::ConversationAlerts(std::shared_ptr<Settings> settings, Registrar& registrar)
    : muted(registrar, readConversationKeys(*settings, "mutedConversations")),
      notify(registrar, readConversationKeys(*settings, "notifyConversations")),
      settings_(std::move(settings)) {}

void ConversationAlerts::setMuted(bool on, std::int64_t conversation) {
  auto mutedNow = muted.peek();
  if (on) {
    mutedNow.insert(conversation);
    auto notifyNow = notify.peek();
    notifyNow.erase(conversation);
    notify = std::move(notifyNow);
  } else {
    mutedNow.erase(conversation);
  }
  muted = std::move(mutedNow);
  save();
}

void ConversationAlerts::setNotify(bool on, std::int64_t conversation) {
  auto notifyNow = notify.peek();
  if (on) {
    notifyNow.insert(conversation);
    auto mutedNow = muted.peek();
    mutedNow.erase(conversation);
    muted = std::move(mutedNow);
  } else {
    notifyNow.erase(conversation);
  }
  notify = std::move(notifyNow);
  save();
}

void ConversationAlerts::save() {
  settings_->set("mutedConversations", storedConversationKeys(muted.peek()));
  settings_->set("notifyConversations", storedConversationKeys(notify.peek()));
}

std::optional<bool> ConversationAlerts::alert(const std::set<std::int64_t>& muted, const std::set<std::int64_t>& notify,
                                              const quenvale::AppDatabase& db, std::int64_t messageId) {
  if (muted.empty() && notify.empty()) return std::nullopt;
  std::optional<quenvale::Message> message;
  try {
    message = db.message(messageId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!message || !message->id) return std::nullopt;
  const std::int64_t key = message->threadId.value_or(*message->id);
  if (muted.contains(key)) return false;
  if (notify.contains(key)) return true;
  return std::nullopt;
}

}  // namespace kestovar
