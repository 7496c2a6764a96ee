/*
 * Runs folder creation, renaming, deletion and erasing against a mail server and checks each
 * outcome on both sides: in the folder list the server returns and in the rows of the local store.
 * `host.run` drives one operation to its end before the next begins, so the steps of a test build
 * on one another and their order matters. `host.changes` is a running count across the whole test,
 * which is why it also proves that refused or empty operations report nothing. Folders made at the
 * top level carry unique names, while INBOX and Trash are used under their fixed names.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/sync/engine_folders.hpp"
#include "core/sync/tests/dovecot_host.hpp"

namespace quenvale {
namespace folder_ops_dovecot_test {

using sync_testing::DovecotHost;
using sync_testing::uniqueName;

// Compares whole paths, so a listed "Old/2023" or "Older" does not make "Old" count as listed.
bool listed(DovecotHost& host, const std::string& path) {
  const auto names = host.folderNames();
  return std::find(names.begin(), names.end(), path) != names.end();
}

// Takes a callable, not a started operation, so that an error thrown while the operation is being
// built is caught as well as one thrown while it runs. Exceptions of other types pass through and
// fail the test.
template <class Operation>
FolderError::Kind failure(DovecotHost& host, Operation operation) {
  try {
    host.run(operation());
  } catch (const FolderError& error) {
    return error.kind();
  }
  // This is what fails the test: the value returned below is only a filler and may equal the kind
  // the caller expects.
  ADD_FAILURE() << "no folder error";
  return FolderError::Kind::accountNotFound;
}

TEST(FolderOpsDovecotTest, CreateRenameAndDeleteOnServerAndInStore) {
  DovecotHost host(92);
  const std::int64_t accountId = *host.account.id;
  const std::string top = uniqueName("Work");
  const Mailbox work = host.run(createMailbox(host, "  " + top + " ", accountId, std::nullopt));
  EXPECT_EQ(work.path, top);
  const Mailbox old = host.run(createMailbox(host, "Old", accountId, work.id));
  const Mailbox sub = host.run(createMailbox(host, "2023", accountId, old.id));
  // Shares the prefix "Old" with the folder renamed later, to show that a rename rewrites paths
  // below "Old/" and not each path that begins with the same letters.
  const Mailbox sibling = host.run(createMailbox(host, "Older", accountId, work.id));
  EXPECT_EQ(sub.path, top + "/Old/2023");
  EXPECT_EQ(sub.name, "2023");
  EXPECT_EQ(sub.delimiter, "/");
  EXPECT_TRUE(listed(host, top + "/Old/2023"));
  EXPECT_EQ(host.changes, 4);

  EXPECT_EQ(failure(host, [&] { return createMailbox(host, "Old", accountId, work.id); }),
            FolderError::Kind::alreadyExists);
  EXPECT_EQ(failure(host, [&] { return createMailbox(host, "a/b", accountId, work.id); }),
            FolderError::Kind::invalidName);
  EXPECT_EQ(failure(host, [&] { return createMailbox(host, "x", 987654, std::nullopt); }),
            FolderError::Kind::accountNotFound);
  EXPECT_EQ(failure(host, [&] { return renameMailbox(host, *old.id, "Older"); }), FolderError::Kind::alreadyExists);
  // An unknown mailbox id is reported with the same kind as an unknown account.
  EXPECT_EQ(failure(host, [&] { return deleteMailbox(host, 987654); }), FolderError::Kind::accountNotFound);
  const std::int64_t inbox = host.storedMailbox("INBOX", MailboxRole::inbox);
  EXPECT_EQ(failure(host, [&] { return renameMailbox(host, inbox, "Elsewhere"); }), FolderError::Kind::specialMailbox);
  EXPECT_EQ(failure(host, [&] { return deleteMailbox(host, inbox); }), FolderError::Kind::specialMailbox);

  host.run(renameMailbox(host, *old.id, " Old "));  // the same name: nothing happens
  // Still the four creations: neither the refused calls above nor the rename to the same name
  // added a change.
  EXPECT_EQ(host.changes, 4);
  host.run(renameMailbox(host, *old.id, "New"));
  EXPECT_EQ(host.db->mailbox(*old.id)->path, top + "/New");
  EXPECT_EQ(host.db->mailbox(*old.id)->name, "New");
  // The child keeps its id and only its path follows the parent, from "Old/2023" to "New/2023"
  // below the top folder.
  EXPECT_EQ(host.db->mailbox(*sub.id)->path, top + "/New/2023");
  EXPECT_EQ(host.db->mailbox(*sibling.id)->path, top + "/Older");
  EXPECT_TRUE(listed(host, top + "/New/2023"));
  EXPECT_FALSE(listed(host, top + "/Old"));

  // Deleting a folder keeps the messages that lie elsewhere too.
  host.append(top + "/Older", sync_testing::message(uniqueName("only-here")));
  host.append(top + "/Older", sync_testing::message("shared-" + top));
  host.append("INBOX", sync_testing::message("shared-" + top));
  host.pullHeaders(top + "/Older", *sibling.id);
  host.pullHeaders("INBOX", inbox);
  const auto countMessages = [&] {
    return host.db->dbWriter().read([](Database& d) { return d.fetchInt64("SELECT COUNT(*) FROM message").value(); });
  };
  // Counted after both pulls. The "shared-" message lies in two folders and the "only-here"
  // message in one, so deleting "Older" lowers the count by exactly one.
  const std::int64_t before = countMessages();
  host.run(deleteMailbox(host, *sibling.id));
  EXPECT_FALSE(host.db->mailbox(*sibling.id));
  EXPECT_FALSE(listed(host, top + "/Older"));
  EXPECT_EQ(countMessages(), before - 1);
}

TEST(FolderOpsDovecotTest, ErasingTrashEmptiesServerAndStore) {
  DovecotHost host(92);
  const std::int64_t trash = host.storedMailbox("Trash", MailboxRole::trash);
  for (int i = 0; i < 3; ++i) host.append("Trash", sync_testing::message(uniqueName("trash")));
  host.pullHeaders("Trash", trash);
  ASSERT_GE(host.db->downloadProgress().total, 0);
  Account other = host.account;
  // The copy must not keep the id of the first account; `addAccount` returns the account with its
  // own id, which is used below.
  other.id.reset();
  other.email = "other@example.test";
  other.syncId = uniqueName("other");
  other = host.db->addAccount(other);  // has no Trash: skipped

  // One account with a Trash, one without and one id that does not exist: the last two neither
  // raise an error nor add to the change count.
  host.run(erase(host, MailboxRole::trash, {*host.account.id, *other.id, 987654}));
  EXPECT_EQ(host.select("Trash").messageCount, 0);
  EXPECT_EQ(host.db->dbWriter().read([&](Database& d) {
    return d.fetchInt64("SELECT COUNT(*) FROM messageLocation WHERE mailboxId = ?", {trash}).value();
  }),
            0);
  EXPECT_EQ(host.changes, 1);
  // Already empty: the server is only selected, and the change is still reported once.
  host.run(erase(host, MailboxRole::trash, {*host.account.id}));
  EXPECT_EQ(host.changes, 2);
}

}  // namespace folder_ops_dovecot_test
}  // namespace quenvale
