/*
 * Checks the store's half of the history backfill with no server involved: which mailbox comes
 * next, how progress adds up, and whether a batch is stored as one unit. Mailboxes must have
 * pulled state before the backfill offers them, so the tests give them that state first. They then
 * save headers or backfill state and read the effect back through the progress, the lowest stored
 * UID and the done flag.
 */
#include <gtest/gtest.h>

#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace backfill_store_test {

using testing::header;
using testing::SyncStore;

// Gives the mailbox a UIDVALIDITY of 7 and a UIDNEXT of 100, as a finished pull would. A mailbox
// without this state is not offered for backfill.
void pulled(SyncStore& s, std::int64_t mailboxId) {
  s->dbWriter().write([&](Database& db) { AppDatabase::saveMailboxState(db, mailboxId, {7, 100, std::nullopt}); });
}

TEST(BackfillTest, MailboxesAreWalkedInRoleOrderThenByPath) {
  SyncStore s;
  const auto a = s.account("ann@example.org");
  // Created in nearly the reverse of the expected order, so walking by row id would fail the test.
  const std::int64_t custom2 = s.mailbox(*a.id, "Zeta");
  const std::int64_t custom1 = s.mailbox(*a.id, "Alpha");
  const std::int64_t drafts = s.mailbox(*a.id, "Drafts", MailboxRole::drafts);
  const std::int64_t archive = s.mailbox(*a.id, "Archive", MailboxRole::archive);
  const std::int64_t sent = s.mailbox(*a.id, "Sent", MailboxRole::sent);
  const std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  const std::int64_t never = s.mailbox(*a.id, "Aaa never pulled");
  // Pulled like the others, yet absent from the expected order: these three roles are left out of
  // the backfill.
  for (MailboxRole role : {MailboxRole::all, MailboxRole::trash, MailboxRole::junk})
    pulled(s, s.mailbox(*a.id, std::string(rawValue(role)), role));
  for (std::int64_t id : {custom2, custom1, drafts, archive, sent, inbox}) pulled(s, id);
  (void)never;

  std::vector<std::int64_t> order;
  // The loop ends only because each mailbox is marked done; otherwise the same one would be
  // returned again.
  while (auto next = s->nextBackfillMailbox(*a.id)) {
    order.push_back(*next->id);
    s->setBackfillState(*next->id, 0, true);
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{inbox, sent, archive, drafts, custom1, custom2}));
  EXPECT_TRUE(s->backfillDone(inbox));
  EXPECT_FALSE(s->backfillDone(never));
  EXPECT_FALSE(s->backfillDone(987654));
}

TEST(BackfillTest, ProgressSumsTheBackfillSet) {
  SyncStore s;
  // With nothing to download the fraction is 1.0, not a division of 0 by 0.
  EXPECT_EQ(s->downloadProgress(), (DownloadProgress{0, 0, 0}));
  EXPECT_EQ(s->downloadProgress().fraction(), 1.0);
  EXPECT_TRUE(s->downloadProgress().isComplete());

  const auto a = s.account("ann@example.org");
  const auto demo = s.account("demo@example.org", MailProvider::generic, true);
  const std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  const std::int64_t sent = s.mailbox(*a.id, "Sent", MailboxRole::sent);
  const std::int64_t trash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
  const std::int64_t fresh = s.mailbox(*a.id, "Fresh");
  const std::int64_t demoInbox = s.mailbox(*demo.id, "INBOX", MailboxRole::inbox);
  for (std::int64_t id : {inbox, sent, trash, fresh, demoInbox}) pulled(s, id);
  s->saveHeaders({header(1, "<1@x>"), header(2, "<2@x>"), header(3, "<3@x>")}, *a.id, inbox);
  s->saveHeaders({header(1, "<4@x>"), header(2, "<5@x>")}, *a.id, sent);
  s->saveHeaders({header(1, "<6@x>")}, *a.id, trash);
  s->setBackfillState(inbox, 10, false);
  s->setBackfillState(sent, 1, true);  // more stored than the server now holds
  s->setBackfillState(trash, 50, false);
  s->setBackfillState(demoInbox, 50, false);
  // fresh: never backfilled, no count yet.
  const DownloadProgress progress = s->downloadProgress();
  // Inbox gives 3 of 10. Sent holds 2 but is capped at its server count, so 1 of 1. Trash and the
  // demo account add nothing. Inbox and Fresh are the 2 mailboxes still open.
  EXPECT_EQ(progress, (DownloadProgress{3 + 1, 10 + 1, 2}));
  EXPECT_DOUBLE_EQ(progress.fraction(), 4.0 / 11.0);
  EXPECT_FALSE(progress.isComplete());
}

// A batch's headers and its mailbox's progress are stored together or not at all: progress that
// claims messages the store never kept would close a mailbox with a hole in it.
TEST(BackfillTest, ABatchStoresItsHeadersAndProgressTogether) {
  SyncStore s;
  const auto a = s.account("ann@example.org");
  const std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  pulled(s, inbox);
  auto stored = [&] {
    return s->dbWriter().read([&](Database& db) {
      return db.fetchInt64("SELECT COUNT(*) FROM messageLocation WHERE mailboxId = ?", {inbox}).value_or(0);
    });
  };

  s->saveBackfillBatch({header(8, "<8@x>"), header(9, "<9@x>")}, *a.id, inbox, 40, false);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(s->downloadProgress(), (DownloadProgress{2, 40, 1}));
  EXPECT_EQ(s->lowestUID(inbox), 8);

  // The progress write fails: the batch's headers go with it, and the next call starts again
  // from the same lowest UID.
  s->dbWriter().write([&](Database& db) {
    // A TEMP trigger belongs to the connection that creates it, so it fires only because the batch
    // is written over that same connection.
    db.execute(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF serverCount ON mailbox BEGIN SELECT RAISE(ABORT, 'no'); END");
  });
  // The call passes true for done, so the false flag read below shows that this was undone as
  // well.
  EXPECT_THROW(s->saveBackfillBatch({header(6, "<6@x>"), header(7, "<7@x>")}, *a.id, inbox, 40, true), StoreError);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(s->lowestUID(inbox), 8);
  EXPECT_FALSE(s->backfillDone(inbox));
  s->dbWriter().write([&](Database& db) { db.execute("DROP TRIGGER refuse"); });

  // An empty batch (nothing left below the known UIDs) only closes the mailbox.
  s->saveBackfillBatch({}, *a.id, inbox, 2, true);
  // The server count drops from 40 to 2, which makes 2 of 2 with no mailbox open.
  EXPECT_EQ(s->downloadProgress(), (DownloadProgress{2, 2, 0}));
}

}  // namespace backfill_store_test
}  // namespace quenvale
