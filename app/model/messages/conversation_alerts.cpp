/*
 * Decides whether new mail in a conversation should alert, and keeps the user's choices in two
 * sets of conversation keys. The constructor fills the sets from the settings; setMuted and
 * setNotify change them and write both back through save(). The three alert() overloads differ in
 * where the sets come from (held fields, stored settings or the caller) and meet in answer(),
 * which holds the one lookup rule. buttons() turns the sets into menu items, and press() turns an
 * item back into a setter call.
 */
#include "app/model/messages/conversation_alerts.hpp"

#include "app/model/start/settings.hpp"
#include "core/store/app_database.hpp"

namespace kestovar {

namespace {

constexpr const char* mutedKey = "mutedConversations";
constexpr const char* notifyKey = "notifyConversations";

std::set<std::int64_t> keysOf(const Settings& settings, const char* key) {
  std::set<std::int64_t> keys;
  const auto list = settings.list(key);
  if (!list) return keys;
  for (const auto& value : *list) {
    const auto* number = value.asInteger();
    if (!number) return {};  // not a list of whole numbers: empty, as a wrong kind is
    keys.insert(*number);
  }
  return keys;
}

SettingValue listOf(const std::set<std::int64_t>& keys) {
  SettingList list;
  for (auto key : keys) list.emplace_back(key);
  return SettingValue(std::move(list));
}

// With both sets empty the database is not asked at all. Muted is tested first, so it wins for a
// key found in both sets, which stored settings may hold. For message 12 in thread 40 the key
// looked up is 40; without a thread it is 12.
std::optional<bool> answer(const std::set<std::int64_t>& muted, const std::set<std::int64_t>& notify,
                           std::int64_t messageId, const quenvale::AppDatabase& db) {
  if (muted.empty() && notify.empty()) return std::nullopt;
  std::optional<quenvale::Message> message;
  try {
    message = db.message(messageId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!message) return std::nullopt;
  const std::int64_t key = message->threadId.value_or(messageId);
  if (muted.count(key)) return false;
  if (notify.count(key)) return true;
  return std::nullopt;
}

}  // namespace

// The settings parameter is read twice before it is moved: members are initialised in declaration
// order, and settings_ is declared last. Declaring it ahead of the sets would leave them a null
// pointer to read.
ConversationAlerts::ConversationAlerts(Registrar& registrar, std::shared_ptr<Settings> settings)
    : muted(registrar, keysOf(*settings, mutedKey)),
      notify(registrar, keysOf(*settings, notifyKey)),
      settings_(std::move(settings)) {}

std::optional<bool> ConversationAlerts::alert(std::int64_t messageId, const quenvale::AppDatabase& db) const {
  return answer(muted.peek(), notify.peek(), messageId, db);
}

std::optional<bool> ConversationAlerts::alert(const Settings& settings, std::int64_t messageId,
                                              const quenvale::AppDatabase& db) {
  return answer(keysOf(settings, mutedKey), keysOf(settings, notifyKey), messageId, db);
}

std::optional<bool> ConversationAlerts::alert(const std::set<std::int64_t>& muted, const std::set<std::int64_t>& notify,
                                              const quenvale::AppDatabase& db, std::int64_t messageId) {
  return answer(muted, notify, messageId, db);
}

void ConversationAlerts::setMuted(bool on, std::int64_t key) {
  if (on) {
    muted.modify([&](auto& keys) { keys.insert(key); });
    // A key held in notify leaves it here, so these setters do not leave a key in both sets; the
    // count check spares a modify that would change nothing.
    if (notify.peek().count(key)) notify.modify([&](auto& keys) { keys.erase(key); });
  } else if (muted.peek().count(key)) {
    muted.modify([&](auto& keys) { keys.erase(key); });
  }
  save();
}

void ConversationAlerts::setNotify(bool on, std::int64_t key) {
  if (on) {
    notify.modify([&](auto& keys) { keys.insert(key); });
    if (muted.peek().count(key)) muted.modify([&](auto& keys) { keys.erase(key); });
  } else if (notify.peek().count(key)) {
    notify.modify([&](auto& keys) { keys.erase(key); });
  }
  save();
}

std::vector<ConversationAlerts::Button> ConversationAlerts::buttons(std::int64_t key) const {
  std::vector<Button> out;
  if (notify.get().count(key))
    out.push_back({"Stop Notifying Me", "bell.slash", Button::Action::stopNotifying});
  else
    out.push_back({"Notify Me", "bell", Button::Action::notify});
  if (muted.get().count(key))
    out.push_back({"Unmute", "bell", Button::Action::unmute});
  else
    out.push_back({"Mute", "bell.slash", Button::Action::mute});
  return out;
}

void ConversationAlerts::press(const Button& button, std::int64_t key) {
  switch (button.action) {
    case Button::Action::notify:
      setNotify(true, key);
      break;
    case Button::Action::stopNotifying:
      setNotify(false, key);
      break;
    case Button::Action::mute:
      setMuted(true, key);
      break;
    case Button::Action::unmute:
      setMuted(false, key);
      break;
  }
}

// Writes both lists, since one setter call may have changed both sets.
void ConversationAlerts::save() {
  settings_->set(mutedKey, listOf(muted.peek()));
  settings_->set(notifyKey, listOf(notify.peek()));
}

}  // namespace kestovar
