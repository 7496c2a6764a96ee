#pragma once
// Pieces of WHERE text shared by the list, count and search reads.

#include <set>
#include <string>
#include <vector>

#include "core/model/mailbox.hpp"

namespace quenvale::conditions {

/// The conditions joined with " AND "; "1" when there are none.
inline std::string joined(const std::vector<std::string>& conditions) {
  if (conditions.empty()) return "1";
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out += " AND ";
    out += conditions[i];
  }
  return out;
}

/// The exclusion of whichever of trash and junk `including` leaves out; nothing when it
/// includes both. Only the two fixed role texts are written into the SQL.
inline std::vector<std::string> roleExclusion(const std::set<MailboxRole>& including) {
  std::string roles;
  for (MailboxRole role : {MailboxRole::trash, MailboxRole::junk}) {
    if (including.count(role)) continue;
    if (!roles.empty()) roles += ", ";
    roles += "'" + std::string(rawValue(role)) + "'";
  }
  if (roles.empty()) return {};
  return {"l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN (" + roles + "))"};
}

}  // namespace quenvale::conditions
