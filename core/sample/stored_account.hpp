#pragma once
// The one way the demo and screenshot data store an account: the account row, its six standard
// mailboxes in a fixed order, then its own folders.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/model/account.hpp"
#include "core/model/attachment.hpp"
#include "core/model/mailbox.hpp"
#include "core/store/database.hpp"

namespace quenvale {

/// A stored account and the ids of its standard mailboxes by role (custom folders are not in
/// the map).
struct StoredAccount {
  Account account;
  std::map<MailboxRole, std::int64_t> mailboxes;
};

/// In the caller's write transaction: inserts `account` (it receives its id), then INBOX,
/// Drafts, Sent, Junk, Trash and Archive with their roles, then each custom folder without a
/// role; every mailbox has its path as name and "/" as delimiter. Throws the first insert error.
StoredAccount storeAccountWithMailboxes(Database& db, Account account, const std::vector<std::string>& customFolders);

/// An attachment row of sample mail: a name, a type and a size, with no stored file and no
/// server part to fetch.
Attachment attachmentWithoutContent(std::string filename, std::string mimeType, std::int64_t size);

}  // namespace quenvale
