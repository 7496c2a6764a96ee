#pragma once
// The VIP senders: a list of sender addresses (with the name known when each was added) kept on
// this device under "vipSenders", and the smart mailbox "VIP" that shows their mail, which the
// list keeps in step (made by the first add, rewritten by every change, deleted when the list
// empties). Rows show a star for a VIP sender, the quick filter's VIP criterion reads the
// addresses, and a VIP's new mail is announced even while new-mail notifications are off.
// Main thread only; the store is written off it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/observation.hpp"
#include "app/model/start/settings.hpp"
#include "core/rules/smart_mailbox.hpp"

namespace quenvale {
class AppDatabase;
}

namespace kestovar {

class AppModel;

struct VIPSender {
  std::string address;
  std::optional<std::string> name;
  bool operator==(const VIPSender&) const = default;
};

class VIPList {
 public:
  /// The smart mailbox's stable identity.
  static constexpr const char* smartMailboxSyncId = "pelwyn.vip";

  /// Reads the stored list; undecodable data gives an empty one (replaced at the next save).
  VIPList(std::shared_ptr<Settings> settings, Registrar& registrar);
  VIPList(const VIPList&) = delete;
  VIPList& operator=(const VIPList&) = delete;

  /// The senders in display order, and their addresses as stored.
  Observed<std::vector<VIPSender>> senders;
  Observed<std::set<std::string>> addresses;

  /// Adds the address lower-cased and trimmed of spaces and tabs, unless it has no "@" or is
  /// listed already; keeps the list sorted by name (else address), ignoring case; then saves.
  void add(const std::string& address, std::optional<std::string> name, AppModel& model);
  /// Removes the lower-cased address (nothing else trimmed) and saves, also when it was not listed.
  void remove(const std::string& address, AppModel& model);
  /// Stores the list, and brings the smart mailbox in step off the main thread (the model's
  /// mailboxes, counts and list read again after); store failures become the model's error
  /// message.
  void save(AppModel& model);
  /// The model's smart mailbox with the VIP identity, if any.
  std::optional<quenvale::SmartMailbox> findSmartMailbox(AppModel& model) const;
  /// Makes the smart mailbox when there are VIPs and the model has none.
  void syncSmartMailbox(AppModel& model);
  /// True when the message's sender is a VIP; none otherwise (never false), and none without a
  /// store read when there are no VIPs.
  static std::optional<bool> isVIP(const std::set<std::string>& addresses, const quenvale::AppDatabase& db,
                                   std::int64_t messageId);

 private:
  std::shared_ptr<Settings> settings_;
  bool mailboxWriting_ = false;
  bool mailboxWanted_ = false;
};

}  // namespace kestovar
