#pragma once
// The conversations the user muted (their new mail never notifies) or asked to be notified of
// (their new mail always notifies), by conversation key: the thread id of its messages, or a
// message's own id when it has none (a list row's `threadId`). Stored under
// "mutedConversations" and "notifyConversations" at every change. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "app/model/observation.hpp"
#include "app/model/start/settings.hpp"

namespace quenvale {
class AppDatabase;
}

namespace kestovar {

class ConversationAlerts {
 public:
  /// A stored value that is not a list of integers gives an empty set.
  ConversationAlerts(std::shared_ptr<Settings> settings, Registrar& registrar);
  ConversationAlerts(const ConversationAlerts&) = delete;
  ConversationAlerts& operator=(const ConversationAlerts&) = delete;

  Observed<std::set<std::int64_t>> muted;
  Observed<std::set<std::int64_t>> notify;

  /// Muting a conversation stops notifying it, and the reverse; undoing either touches only its
  /// own set. Each saves both sets.
  void setMuted(bool on, std::int64_t conversation);
  void setNotify(bool on, std::int64_t conversation);
  void save();

  /// The choice for a message's conversation: false muted, true notify, none otherwise (and
  /// none, without a store read, while both sets are empty, or when the message cannot be read).
  static std::optional<bool> alert(const std::set<std::int64_t>& muted, const std::set<std::int64_t>& notify,
                                   const quenvale::AppDatabase& db, std::int64_t messageId);

 private:
  std::shared_ptr<Settings> settings_;
};

}  // namespace kestovar
