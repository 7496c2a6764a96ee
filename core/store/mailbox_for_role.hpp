#pragma once
// The mailbox of a role in an account, read inside the caller's transaction; used when messages
// move to a role (trash, junk, archive) rather than to a named mailbox.

#include <cstdint>
#include <optional>

#include "core/model/mailbox.hpp"
#include "core/store/database.hpp"

namespace quenvale {

/// The account's first mailbox of `role`, or nothing. Gmail keeps no archive folder: archiving
/// there means leaving only the "all" mailbox, so for the archive role a Gmail account without an
/// archive mailbox gives its mailbox of role "all". Only reads; throws StoreError.
std::optional<Mailbox> mailboxForRole(Database& db, MailboxRole role, std::int64_t accountId);

}  // namespace quenvale

namespace quenvale {

/// The account's first mailbox of `role`, with no stand-in for any role (the Sent mailbox of the
/// sending path, the "all" mailbox of a server move). Only reads; throws StoreError.
std::optional<Mailbox> fetchRoleMailbox(Database& db, MailboxRole role, std::int64_t accountId);

}  // namespace quenvale
