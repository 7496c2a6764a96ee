#pragma once
// Where one local message location lives on the IMAP server: the unit that queued server
// actions carry. A snapshot taken when the location was read; nothing keeps it in step with the
// store afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenvale {

struct ServerLocation {
  std::int64_t locationId = 0;              ///< messageLocation.id
  std::int64_t accountId = 0;               ///< mailbox.accountId
  std::string mailboxPath;                  ///< mailbox.path, as used in SELECT
  std::int64_t uid = 0;                     ///< messageLocation.uid (never absent here)
  std::optional<std::int64_t> uidValidity;  ///< mailbox.uidValidity as stored when read

  bool operator==(const ServerLocation&) const = default;
};

// JSON form (kept inside queued rows, so it must stay readable across versions): an object with
// "locationId", "accountId", "mailboxPath", "uid" and, when known, "uidValidity". Reading needs
// the first four, takes a missing or null "uidValidity" as unknown and ignores other members.
void to_json(nlohmann::json& j, const ServerLocation& location);
void from_json(const nlohmann::json& j, ServerLocation& location);

/// The locations of each account, each list in input order.
std::map<std::int64_t, std::vector<ServerLocation>> groupedByAccount(const std::vector<ServerLocation>& locations);
/// The locations in each mailbox path (compared exactly), each list in input order.
std::map<std::string, std::vector<ServerLocation>> groupedByMailboxPath(const std::vector<ServerLocation>& locations);

}  // namespace quenvale
