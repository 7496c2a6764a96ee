#pragma once
// One queued server operation, stored one row per operation in table `pendingOp` and replayed
// when the account's server can be reached. Rows go with their account (ON DELETE CASCADE).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quenvale {

struct PendingOp {
    std::optional<std::int64_t> id;  ///< absent until inserted
    std::int64_t accountId = 0;
    std::string kind;     ///< which operation; the values belong to the replay code
    std::string payload;  ///< the JSON form of the operation's payload
    std::int64_t attempts = 0;
    std::chrono::system_clock::time_point createdAt{};

    bool operator==(const PendingOp&) const;
};

}  // namespace quenvale
