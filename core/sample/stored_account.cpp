/*
 * Inserts an account with its standard and custom mailboxes through the caller's database handle,
 * and makes attachment records that state a name, type and size but hold no content.
 */
#include "core/sample/stored_account.hpp"

#include <array>
#include <utility>

#include "core/store/records.hpp"

namespace quenvale {

namespace {

constexpr std::array<std::pair<const char*, MailboxRole>, 6> standardMailboxes = {{
    {"INBOX", MailboxRole::inbox},
    {"Drafts", MailboxRole::drafts},
    {"Sent", MailboxRole::sent},
    {"Junk", MailboxRole::junk},
    {"Trash", MailboxRole::trash},
    {"Archive", MailboxRole::archive},
}};

}  // namespace

StoredAccount storeAccountWithMailboxes(Database& db, Account account, const std::vector<std::string>& customFolders) {
  // Must come first: the insert fills in the account's id, which each mailbox below carries.
  insertRecord(db, account);
  StoredAccount stored{std::move(account), {}};
  const std::int64_t accountId = *stored.account.id;
  for (const auto& [path, role] : standardMailboxes) {
    Mailbox mailbox = Mailbox::make(std::nullopt, accountId, path, std::nullopt, "/", role);
    insertRecord(db, mailbox);
    stored.mailboxes[role] = *mailbox.id;
  }
  for (const std::string& folder : customFolders) {
    // Without a role, these folders are stored in the database but do not appear in the returned
    // map of mailbox ids.
    Mailbox mailbox = Mailbox::make(std::nullopt, accountId, folder, std::nullopt, "/", std::nullopt);
    insertRecord(db, mailbox);
  }
  return stored;
}

Attachment attachmentWithoutContent(std::string filename, std::string mimeType, std::int64_t size) {
  Attachment attachment;
  attachment.filename = std::move(filename);
  attachment.mimeType = std::move(mimeType);
  attachment.size = size;
  return attachment;
}

}  // namespace quenvale
