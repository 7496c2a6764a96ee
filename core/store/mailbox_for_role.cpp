/*
 * Looks a mailbox up by exact role, and wraps that query with one fallback that runs only after it
 * finds nothing.
 */
#include "core/store/mailbox_for_role.hpp"

#include "core/store/records.hpp"

namespace quenvale {

std::optional<Mailbox> fetchRoleMailbox(Database& db, MailboxRole role, std::int64_t accountId) {
  return fetchRecord<Mailbox>(db, "SELECT * FROM mailbox WHERE accountId = ? AND role = ?",
                              {accountId, toSQL(rawValue(role))});
}

std::optional<Mailbox> mailboxForRole(Database& db, MailboxRole role, std::int64_t accountId) {
  auto byRole = [&](MailboxRole wanted) { return fetchRoleMailbox(db, wanted, accountId); };
  if (auto mailbox = byRole(role)) return mailbox;
  // For other roles the miss is final, and move() then leaves that account's messages in place.
  if (role != MailboxRole::archive) return std::nullopt;
  auto account = fetchRecordById<Account>(db, accountId);
  if (!account || account->provider != MailProvider::gmail) return std::nullopt;
  // Still empty when no "all" mailbox is stored.
  return byRole(MailboxRole::all);
}

}  // namespace quenvale
