/*
 * Checks how accounts are added, found, renamed and deleted, and how the stored folders follow the
 * server's list and sync state. The tests set up rows through SyncStore, call the store and then
 * count rows or read them back, because most of the rules concern what must disappear and what
 * must survive. Messages and their places in mailboxes are separate rows: a place can go while its
 * message stays, and the tests tell the cases apart in which the message goes too.
 */
#include <gtest/gtest.h>

#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace {

using namespace testing;

TEST(Accounts, AddingRetiresDemoDataAndRefusesDuplicatesByAsciiCase) {
  SyncStore s;
  // The demo account gets a mailbox and a message, so the zero counts below show that retiring it
  // removes its contents as well as the account row.
  Account demo = s.account("demo@example.org", MailProvider::generic, true);
  std::int64_t demoInbox = s.mailbox(*demo.id, "INBOX", MailboxRole::inbox);
  s->saveHeaders({header(1, "<d@x>")}, *demo.id, demoInbox);

  Account added = s->addAccount(makeAccount("Ann@Example.org"));
  ASSERT_TRUE(added.id);
  EXPECT_EQ(s->accounts(), std::vector<Account>{added});
  EXPECT_EQ(s.count("message"), 0);
  EXPECT_EQ(s.count("mailbox"), 0);

  // Same address and host apart from ASCII case: refused, and nothing changes.
  Account again = makeAccount("ann@EXAMPLE.org", MailProvider::generic, false, "IMAP.example.org");
  try {
    s->addAccount(again);
    FAIL() << "duplicate accepted";
  } catch (const AppDatabase::DuplicateAccountError& error) {
    EXPECT_EQ(error.email, "ann@EXAMPLE.org");
    EXPECT_STREQ(error.what(), "ann@EXAMPLE.org is already in Pelwyn.");
  }
  // SQLite's lower() folds ASCII only: a non-ASCII letter in another case is another account.
  s->addAccount(makeAccount("ÅSA@example.org"));
  EXPECT_NO_THROW(s->addAccount(makeAccount("åsa@example.org")));
  // A demo account with the same address is no duplicate (and is removed by the add).
  s.account("demo2@example.org", MailProvider::generic, true);
  EXPECT_NO_THROW(s->addAccount(makeAccount("demo2@example.org")));
  // The four are Ann, the two spellings of Åsa, and demo2 as a real account. Equal counts in both
  // lists show that no demo account is left.
  EXPECT_EQ(s->realAccounts().size(), 4u);
  EXPECT_EQ(s->accounts().size(), 4u);
  // The lookup ignores ASCII case in address and host alike, but both have to match: the right
  // address on another host finds nothing.
  EXPECT_EQ(s->existingAccount("ANN@example.ORG", "imap.EXAMPLE.org"), added);
  EXPECT_FALSE(s->existingAccount("ann@example.org", "other.example.org"));
}

TEST(Accounts, ListsDuplicatesRenamesAndDeletesWithEverythingBelonging) {
  SyncStore s;
  Account a = s.account("a@example.org");
  // These accounts go in without the duplicate check of addAccount, which would refuse this one
  // and the next.
  Account b = s.account("A@example.org");
  Account c = s.account("a@EXAMPLE.org");
  s.account("a@example.org", MailProvider::generic, true);  // demo: never a duplicate
  // The first account of the group is not reported, only the later ones in the order they were
  // added. Here a stays out and b and c are listed.
  std::vector<Account> duplicates = s->duplicateAccounts();
  ASSERT_EQ(duplicates.size(), 2u);
  EXPECT_EQ(*duplicates[0].id, *b.id);
  EXPECT_EQ(*duplicates[1].id, *c.id);
  EXPECT_EQ(s->realAccounts().size(), 3u);
  EXPECT_EQ(s->accounts().size(), 4u);

  s->updateAccountNames(*a.id, "Ann Smith", "Work");
  auto renamed = s->account(*a.id);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->fullName, "Ann Smith");
  EXPECT_EQ(renamed->displayName, "Work");
  // An unknown id is ignored without an error, and deleteAccount below behaves the same way.
  EXPECT_NO_THROW(s->updateAccountNames(999, "x", "y"));

  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  s->saveHeaders({header(1, "<m@x>")}, *a.id, inbox);
  s->deleteAccount(*a.id);
  EXPECT_FALSE(s->account(*a.id));
  EXPECT_EQ(s.count("message"), 0);
  EXPECT_EQ(s.count("mailbox"), 0);
  EXPECT_NO_THROW(s->deleteAccount(999));
}

// Returns the folders stored for the account after the save, not the list passed in: saving an
// empty list below still gives back three.
std::vector<Mailbox> saveFolders(SyncStore& s, const std::vector<Mailbox>& list, std::int64_t accountId) {
  return s->dbWriter().write([&](Database& db) { return AppDatabase::saveMailboxes(db, list, accountId); });
}

TEST(Mailboxes, FolderListMirrorsTheServerKeepingIdsAndState) {
  SyncStore s;
  Account a = s.account("a@example.org");
  Account other = s.account("o@example.org");
  // The other account has a folder with the same path, so removing "Old" must be limited to the
  // account being saved.
  std::int64_t otherBox = s.mailbox(*other.id, "Old");

  auto first = saveFolders(s,
                           {Mailbox::make(std::nullopt, *a.id, "INBOX", "Inbox", "/", MailboxRole::inbox),
                            Mailbox::make(std::nullopt, *a.id, "Old", std::nullopt, "/"),
                            Mailbox::make(std::nullopt, *a.id, "Work", std::nullopt, "/")},
                           *a.id);
  ASSERT_EQ(first.size(), 3u);
  // Throws when the path is missing, which gtest reports as a failed test, so callers can use the
  // result without checking it.
  auto byPath = [](const std::vector<Mailbox>& list, const std::string& path) {
    for (const auto& m : list)
      if (m.path == path) return m;
    throw std::runtime_error("missing " + path);
  };
  const Mailbox inbox = byPath(first, "INBOX");
  const Mailbox old = byPath(first, "Old");
  // None of these values is part of a folder list. The second save has to update the INBOX row in
  // place; deleting and inserting it again would lose them along with the id.
  s->dbWriter().write([&](Database& db) {
    AppDatabase::saveMailboxState(db, *inbox.id, {7, 100, 55}, at(1000));
    db.execute("UPDATE mailbox SET serverCount = 42, backfillDone = 1 WHERE id = ?", {*inbox.id});
  });
  // A message only in "Old" and one in both "Old" and "INBOX".
  s->saveHeaders({header(1, "<only-old@x>"), header(2, "<both@x>")}, *a.id, *old.id);
  // The Message-ID is already stored, so UID 9 becomes a second place of that message. There are
  // now two messages with three places.
  s->saveHeaders({header(9, "<both@x>")}, *a.id, *inbox.id);

  // An empty list changes nothing.
  EXPECT_EQ(saveFolders(s, {}, *a.id).size(), 3u);

  // "Old" is gone, INBOX changes its name and role, "Work" appears twice (second wins), "New" arrives.
  auto second = saveFolders(s,
                            {Mailbox::make(std::nullopt, *a.id, "INBOX", "Posteingang", ".", MailboxRole::inbox),
                             Mailbox::make(std::nullopt, *a.id, "Work", "Work", "/"),
                             Mailbox::make(std::nullopt, *a.id, "Work", "Arbeit", ".", MailboxRole::archive),
                             Mailbox::make(std::nullopt, *a.id, "New", std::nullopt, "/")},
                            *a.id);
  // Four entries make three folders, INBOX, Work and New, because the two entries for Work share
  // one path.
  ASSERT_EQ(second.size(), 3u);
  const Mailbox inboxAfter = byPath(second, "INBOX");
  EXPECT_EQ(inboxAfter.id, inbox.id);
  EXPECT_EQ(inboxAfter.name, "Posteingang");
  EXPECT_EQ(inboxAfter.delimiter, ".");
  EXPECT_EQ(inboxAfter.uidValidity, 7);
  EXPECT_EQ(inboxAfter.uidNext, 100);
  EXPECT_EQ(inboxAfter.highestModSeq, 55);
  EXPECT_EQ(inboxAfter.lastSyncAt, at(1000));
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT serverCount FROM mailbox WHERE id = ?", {*inbox.id}), 42);
  EXPECT_EQ(byPath(second, "Work").name, "Arbeit");
  EXPECT_EQ(byPath(second, "Work").role, MailboxRole::archive);
  // The orphan went with "Old"; the message still in INBOX stayed; the other account is untouched.
  EXPECT_EQ(s.count("message"), 1);
  EXPECT_EQ(s.scalar<std::string>("SELECT messageIdHeader FROM message"), "<both@x>");
  // The version can still be read after its mailbox is gone, and its value of 2 matches the two
  // places that went with the folder.
  EXPECT_EQ(s.removalVersion(*old.id), 2);
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(*) FROM mailbox WHERE id = ?", {otherBox}), 1);
}

TEST(Mailboxes, ChangedUidValidityDropsPlacesButKeepsMessagesForResync) {
  SyncStore s;
  Account a = s.account("a@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  auto state = [&](std::int64_t mailboxId, SyncedMailboxState st) {
    s->dbWriter().write([&](Database& db) { AppDatabase::saveMailboxState(db, mailboxId, st, at(2000)); });
  };
  s->saveHeaders({header(1, "<a@x>"), header(2, "<b@x>"), header(3, std::nullopt)}, *a.id, inbox);
  state(inbox, {10, 4, std::nullopt});  // stored NULL: nothing deleted
  s->setBackfillState(inbox, 3, true);
  state(inbox, {10, 5, 77});  // same value: nothing deleted, the history stays complete
  EXPECT_EQ(s.places(inbox).size(), 3u);
  EXPECT_TRUE(s->backfillDone(inbox));
  s->saveBody(s.messageAt(inbox, 1), std::string("kept body"), std::nullopt);
  const std::int64_t kept = s.messageAt(inbox, 1);

  // IMAP UIDs hold only under one UIDVALIDITY. Going from 10 to 11 makes UIDs 1 to 3 meaningless,
  // so their places must go, or new mail with the same numbers would be taken for the old.
  state(inbox, {11, 9, std::nullopt});
  EXPECT_TRUE(s.places(inbox).empty());
  EXPECT_FALSE(s->backfillDone(inbox));  // the older mail is fetched again under the new value
  EXPECT_EQ(s.count("message"), 3);      // no orphan clean-up here
  auto stored = s->dbWriter().read([&](Database& db) { return fetchRecordById<Mailbox>(db, inbox); });
  EXPECT_EQ(stored->uidValidity, 11);
  EXPECT_EQ(stored->uidNext, 9);
  // The absent value overwrites the stored 77; a mod-sequence from the old numbering must not be
  // carried over.
  EXPECT_FALSE(stored->highestModSeq);
  EXPECT_EQ(stored->lastSyncAt, at(2000));

  // The resync finds the kept messages by Message-ID and sender; their bodies survive.
  auto placedElsewhere = s->saveHeaders({header(101, "<a@x>"), header(102, "<b@x>")}, *a.id, inbox);
  // The kept messages have no place left at this point, so matching them again does not report
  // them as placed elsewhere.
  EXPECT_TRUE(placedElsewhere.empty());
  EXPECT_EQ(s.messageAt(inbox, 101), kept);
  EXPECT_EQ(s.message(kept)->bodyText, "kept body");
  // Still three: two messages were matched again, and the one saved without a Message-ID remains
  // without a place.
  EXPECT_EQ(s.count("message"), 3);

  // State for a mailbox that does not exist is ignored without an error.
  EXPECT_NO_THROW(state(9999, {1, 1, std::nullopt}));
}

TEST(Mailboxes, LowestUidIgnoresPlacesWithoutUid) {
  SyncStore s;
  Account a = s.account("a@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t work = s.mailbox(*a.id, "Work");
  auto lowest = [&](std::int64_t id) {
    return s->dbWriter().read([&](Database& db) { return AppDatabase::lowestUID(db, id); });
  };
  // An empty mailbox gives no value, which callers must not confuse with a UID of 0.
  EXPECT_FALSE(lowest(inbox));
  s->saveHeaders({header(40, "<a@x>"), header(17, "<b@x>"), header(99, "<c@x>")}, *a.id, inbox);
  EXPECT_EQ(lowest(inbox), 17);
  // Once UID 17 has moved away, INBOX holds 40 and 99, so the lowest becomes 40.
  s->move({s.place(inbox, 17)->id.value()}, work);
  EXPECT_EQ(lowest(inbox), 40);
  EXPECT_FALSE(lowest(work));  // its only place lost its UID in the move
}

}  // namespace
}  // namespace quenvale
