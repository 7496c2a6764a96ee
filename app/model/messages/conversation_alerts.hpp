#pragma once
// The user's choice to mute a conversation (new mail in it never notifies) or to be notified
// about it (new mail in it always notifies), kept in the settings ("mutedConversations" and
// "notifyConversations", lists of conversation keys). A conversation's key is the thread id of
// its messages, or a message's own id when it has none (MessageSummary::threadId).
//
// Main thread only: the sets are observed fields of the state object's registrar, so the list
// rows that show a muted conversation redraw when they change.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/observation.hpp"

namespace quenvale {
class AppDatabase;
struct MessageSummary;
}  // namespace quenvale

namespace kestovar {

class Settings;

class ConversationAlerts {
 public:
  /// Reads both sets from the settings; a missing value, or one that is not a list of whole
  /// numbers, gives an empty set (written over at the next change).
  ConversationAlerts(Registrar& registrar, std::shared_ptr<Settings> settings);

  Observed<std::set<std::int64_t>> muted;
  Observed<std::set<std::int64_t>> notify;

  /// False when the message's conversation is muted, true when it notifies, none otherwise or
  /// when the message cannot be read (both sets empty: nothing is read).
  std::optional<bool> alert(std::int64_t messageId, const quenvale::AppDatabase& db) const;
  /// Muting takes the conversation out of `notify`, and notifying out of `muted`; each change
  /// is saved at once.
  void setMuted(bool muted, std::int64_t conversationKey);
  void setNotify(bool notify, std::int64_t conversationKey);

  /// One menu item of a row: its title, icon and what it does.
  struct Button {
    std::string title;
    std::string icon;
    enum class Action { notify, stopNotifying, mute, unmute };
    Action action;
    bool operator==(const Button&) const = default;
  };
  /// The two items a row's menu shows for its conversation: "Notify Me" or "Stop Notifying Me",
  /// then "Mute" or "Unmute" (icons are the application's symbol names).
  std::vector<Button> buttons(std::int64_t conversationKey) const;
  /// Does what the item says.
  void press(const Button& button, std::int64_t conversationKey);

  /// The alert answer over the stored settings alone (the new-mail notifications, which may
  /// outlive the state object).
  static std::optional<bool> alert(const Settings& settings, std::int64_t messageId, const quenvale::AppDatabase& db);
  /// The same over sets already read (hooks that hold the sets, not the state object).
  static std::optional<bool> alert(const std::set<std::int64_t>& muted, const std::set<std::int64_t>& notify,
                                   const quenvale::AppDatabase& db, std::int64_t messageId);

 private:
  void save();
  std::shared_ptr<Settings> settings_;
};

}  // namespace kestovar
