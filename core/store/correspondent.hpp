#pragma once
// A person the user exchanges mail with, found in the stored mail: every sender and every To and
// Cc recipient of the messages of real accounts, the user's own addresses left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.hpp"

namespace quenvale {

struct Correspondent {
  /// Lower case.
  std::string address;
  /// The non-empty display name seen most often with the address.
  std::optional<std::string> name;
  /// Appearances: one per message sent from the address, one per To or Cc entry holding it.
  std::int64_t messages = 0;
  /// The latest date of the messages that carry the address.
  Date lastSeen{};
  /// The contact card holding the address, once linked (core/contacts/correspondent_links.hpp).
  std::optional<std::string> contactId;
  std::optional<std::string> contactName;

  bool operator==(const Correspondent&) const = default;

  /// Whether the local part marks an automated sender ("noreply", "info", "bounces"..., alone or
  /// followed by "+", "-" or ".").
  bool isAutomated() const;
};

/// The 16 local parts of automated senders, in order.
const std::vector<std::string_view>& automatedLocalParts();

}  // namespace quenvale
