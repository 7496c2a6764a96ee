#pragma once
// One queued server action of one account, a row of table `pendingOp`, replayed in id order
// when the account's server can be reached. Rows go with their account (ON DELETE CASCADE).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/offline/pending_action.hpp"

namespace quenvale {

struct PendingOp {
  std::optional<std::int64_t> id;  ///< absent until inserted; the replay order
  std::int64_t accountId = 0;      ///< every location of the payload belongs to it
  std::string kind;                ///< PendingAction::kind(), for log lines only
  PendingPayload payload;          ///< stored as JSON text
  std::int64_t attempts = 0;       ///< failures the replay has waited on
  std::chrono::system_clock::time_point createdAt{};

  bool operator==(const PendingOp&) const;
};

}  // namespace quenvale
