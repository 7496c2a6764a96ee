/*
 * Exercises AppDatabase's mail store and its queue of pending actions against a real in-memory
 * database. The fixture helpers insert accounts, mailboxes and message locations directly. Tests
 * then pass ServerLocation values to the store, either looked up through serverLocations or
 * written by hand, and check the outcome through the store's own getters or raw SQL. The first
 * group covers lookups and UID rewriting; the second follows queued rows from enqueue through
 * attempts and partial completion to deletion, revert or failed decoding.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/store/app_database.hpp"
#include "core/store/mailbox_for_role.hpp"
#include "core/support/logger.hpp"

namespace quenvale {
namespace {

Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }

// An in-memory store with accounts, mailboxes and message locations written straight through the
// record mapping.
class QueueStore : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with its own database
  // and no rows carry over. That is why 9999 can serve as an id that does not exist.
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();

  // The insert goes through a lambda that captures the record by reference, because insertRecord
  // fills in the generated id, which is then returned. The address doubles as the account's other
  // text field, so tests need only vary the email, provider and demo flag.
  std::int64_t account(const std::string& email, MailProvider provider = MailProvider::generic, bool isDemo = false) {
    Account a = Account::make(std::nullopt, email, std::nullopt, email, "", "imap.example.org", 993,
                              ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                              AuthType::password, provider, at(1'700'000'000), isDemo);
    store->dbWriter().write([&](Database& db) { insertRecord(db, a); });
    return *a.id;
  }
  // The default uidValidity of 77 stands for a mailbox whose validity is known; pass std::nullopt
  // for one where it is not.
  std::int64_t mailbox(std::int64_t accountId, const std::string& path, std::optional<MailboxRole> role = std::nullopt,
                       std::optional<std::int64_t> uidValidity = 77) {
    Mailbox m = Mailbox::make(std::nullopt, accountId, path, std::nullopt, "/", role);
    m.uidValidity = uidValidity;
    store->dbWriter().write([&](Database& db) {
      insertRecord(db, m);
      // Each mailbox starts with a non-null mod-sequence, so a later NULL proves that the store
      // cleared it, and a remaining 500 proves that it left the mailbox alone.
      db.execute("UPDATE mailbox SET highestModSeq = 500 WHERE id = ?", {*m.id});
    });
    return *m.id;
  }
  /// A message with one location in the mailbox; returns the location id.
  std::int64_t location(std::int64_t accountId, std::int64_t mailboxId, std::optional<std::int64_t> uid) {
    Message message = Message::make(std::nullopt, accountId, std::nullopt, "Subject", EmailAddress("a@example.org"), {},
                                    {}, at(1'700'000'000), std::nullopt, 100, false, false);
    MessageLocation l = MessageLocation::make(std::nullopt, 0, mailboxId, uid, false, false, false, {});
    store->dbWriter().write([&](Database& db) {
      insertRecord(db, message);
      // The message has to be inserted first: its id exists only after that, and replaces the 0
      // the location was made with. Both inserts share one write block.
      l.messageId = *message.id;
      insertRecord(db, l);
    });
    return *l.id;
  }
  // Runs a query for a single integer. A query that yields no value gives -1, which cannot be
  // mistaken for a COUNT of 0 or for an expected uid.
  std::int64_t integer(const std::string& sql, const Arguments& arguments = {}) {
    return store->dbWriter().read([&](Database& db) { return db.fetchInt64(sql, arguments).value_or(-1); });
  }
};

// MARK: Server locations

TEST_F(QueueStore, ServerLocationsLeaveOutLocalOnlyDemoAndUnknownLocations) {
  const auto ann = account("ann@example.org");
  const auto demo = account("demo@example.org", MailProvider::generic, true);
  const auto inbox = mailbox(ann, "INBOX", MailboxRole::inbox, 1234);
  const auto noValidity = mailbox(ann, "Notes", std::nullopt, std::nullopt);
  const auto demoInbox = mailbox(demo, "INBOX", MailboxRole::inbox);
  const auto onServer = location(ann, inbox, 10);
  const auto localOnly = location(ann, inbox, std::nullopt);
  const auto unknownValidity = location(ann, noValidity, 3);
  const auto demoLocation = location(demo, demoInbox, 11);

  EXPECT_TRUE(store->serverLocations({}).empty());
  // Six ids go in and two results come out: localOnly has no uid, demoLocation belongs to a demo
  // account, 9999 matches no row, and the repeated onServer counts once. A missing uidValidity
  // does not exclude a location; it is passed on as std::nullopt.
  auto found = store->serverLocations({onServer, localOnly, unknownValidity, demoLocation, 9999, onServer});
  // Sorting by id keeps the comparison independent of the order in which the store returns its
  // results.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.locationId < b.locationId; });
  EXPECT_EQ(found, (std::vector<ServerLocation>{{onServer, ann, "INBOX", 10, 1234},
                                                {unknownValidity, ann, "Notes", 3, std::nullopt}}));
}

TEST_F(QueueStore, ServerLocationsOfALargeSelectionComeBackOnceEach) {
  const auto ann = account("ann@example.org");
  const auto inbox = mailbox(ann, "INBOX");
  std::vector<std::int64_t> ids;
  // All 1,200 inserts share one write block, and the locations all point at one message, since
  // only their ids matter here.
  store->dbWriter().write([&](Database& db) {
    Message message = Message::make(std::nullopt, ann, std::nullopt, "S", EmailAddress("a@example.org"), {}, {},
                                    at(1'700'000'000), std::nullopt, 1, false, false);
    insertRecord(db, message);
    for (std::int64_t uid = 1; uid <= 1'200; ++uid) {
      MessageLocation l = MessageLocation::make(std::nullopt, *message.id, inbox, uid, false, false, false, {});
      insertRecord(db, l);
      ids.push_back(*l.id);
    }
  });
  auto doubled = ids;
  doubled.insert(doubled.end(), ids.rbegin(), ids.rend());  // each id twice, in different groups
  const auto found = store->serverLocations(doubled);
  std::set<std::int64_t> seen;
  for (const auto& l : found) seen.insert(l.locationId);
  // The two checks work together: 1,200 results rule out duplicates only if the 1,200 ids among
  // them are also distinct. The first id sits at positions 0 and 2,399 of the input, so duplicates
  // must be caught across the whole selection and not just among neighbours.
  EXPECT_EQ(found.size(), ids.size());
  EXPECT_EQ(seen.size(), ids.size());
}

TEST_F(QueueStore, RoleMailboxWithAndWithoutTheGmailArchiveStandIn) {
  const auto gmail = account("g@gmail.com", MailProvider::gmail);
  const auto other = account("o@example.org");
  const auto allMail = mailbox(gmail, "[Gmail]/All Mail", MailboxRole::all);
  mailbox(other, "All", MailboxRole::all);
  const auto sent = mailbox(other, "Sent", MailboxRole::sent);

  store->dbWriter().read([&](Database& db) {
    // mailboxForRole falls back to the mailbox with the "all" role when a Gmail account has no
    // archive, while fetchRoleMailbox reports only a mailbox that really holds the role. The
    // fallback covers neither trash nor other providers: the second account also has an "all"
    // mailbox, yet gets no archive.
    EXPECT_EQ(mailboxForRole(db, MailboxRole::archive, gmail)->id, allMail);
    EXPECT_FALSE(fetchRoleMailbox(db, MailboxRole::archive, gmail));
    EXPECT_FALSE(mailboxForRole(db, MailboxRole::trash, gmail));
    EXPECT_FALSE(mailboxForRole(db, MailboxRole::archive, other));
    EXPECT_FALSE(fetchRoleMailbox(db, MailboxRole::archive, other));
    EXPECT_EQ(fetchRoleMailbox(db, MailboxRole::sent, other)->id, sent);
    EXPECT_FALSE(mailboxForRole(db, MailboxRole::archive, 9999));
  });
}

TEST_F(QueueStore, LocationUIDIsRewrittenAndUnknownLocationsAreNoError) {
  const auto ann = account("ann@example.org");
  const auto inbox = mailbox(ann, "INBOX");
  const auto moved = location(ann, inbox, std::nullopt);
  store->dbWriter().write([&](Database& db) {
    // The uid comes before the location id in this call. 4,294,967,295 is the largest 32-bit
    // unsigned value and so the highest UID IMAP allows; it must survive storage without turning
    // negative or being cut.
    AppDatabase::setLocationUID(db, 4'294'967'295, moved);
    AppDatabase::setLocationUID(db, 5, 9999);
  });
  EXPECT_EQ(integer("SELECT uid FROM messageLocation WHERE id = ?", {moved}), 4'294'967'295);
  // An unknown location id must update nothing, and must not insert a row either.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messageLocation WHERE uid = 5"), 0);
}

// MARK: Queued rows

TEST_F(QueueStore, OneRowPerAccountWithItsOwnLocationsInOrder) {
  const auto ann = account("ann@example.org");
  const auto bob = account("bob@example.org");
  const std::vector<ServerLocation> locations = {
      {1, ann, "INBOX", 1, 5}, {2, bob, "INBOX", 2, 6}, {3, ann, "Sent", 3, std::nullopt}, {4, ann, "INBOX", 4, 5}};
  // An empty selection queues nothing, so no row without work is created.
  store->enqueue(PendingAction::flagged(true), {});
  EXPECT_EQ(store->pendingOpCount(), 0);

  store->enqueue(PendingAction::flagged(true), locations);
  const auto ops = store->pendingOps();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_LT(*ops[0].id, *ops[1].id);
  for (const auto& op : ops) {
    EXPECT_EQ(op.kind, "flag");
    EXPECT_EQ(op.attempts, 0);
    EXPECT_EQ(op.payload.action, PendingAction::flagged(true));
    // The mixed list is split by account: ann's row holds locations 1, 3 and 4 in their input
    // order, and bob's holds only 2. Which account's row comes first is deliberately not assumed.
    const auto expected = op.accountId == ann ? std::vector<ServerLocation>{locations[0], locations[2], locations[3]}
                                              : std::vector<ServerLocation>{locations[1]};
    EXPECT_EQ(op.payload.locations, expected);
    EXPECT_EQ(store->pendingOp(*op.id), op);
  }
  EXPECT_EQ(store->pendingOpCount(), 2);

  // Deleting an account takes its queued rows with it and leaves those of other accounts.
  store->dbWriter().write([&](Database& db) { db.execute("DELETE FROM account WHERE id = ?", {bob}); });
  EXPECT_EQ(store->pendingOpCount(), 1);
}

TEST_F(QueueStore, AFailingInsertLeavesNoRowOfTheCall) {
  const auto ann = account("ann@example.org");
  // The second account does not exist: its row breaks the foreign key, and the whole call goes.
  EXPECT_THROW(store->enqueue(PendingAction::erase(), {{1, ann, "INBOX", 1, 5}, {2, 9999, "INBOX", 2, 5}}), StoreError);
  EXPECT_EQ(store->pendingOpCount(), 0);
}

TEST_F(QueueStore, DeletingCountingAndRemovingMovedLocations) {
  const auto ann = account("ann@example.org");
  const std::vector<ServerLocation> locations = {
      {1, ann, "INBOX", 1, 5}, {2, ann, "INBOX", 2, 5}, {3, ann, "INBOX", 3, 5}};
  store->enqueue(PendingAction::move(MailboxRole::archive), locations);
  const auto id = *store->pendingOps().at(0).id;

  store->countAttempt(id);
  store->countAttempt(id);
  // Counting an attempt on a row that is gone is silently ignored.
  store->countAttempt(9999);
  EXPECT_EQ(store->pendingOp(id)->attempts, 2);

  store->removeMovedLocations({locations[1]}, id);
  EXPECT_EQ(store->pendingOp(id)->payload.locations, (std::vector<ServerLocation>{locations[0], locations[2]}));
  // The list still names location 2, which the previous call already removed. Repeating a removal
  // is harmless, and only 1 and 3 are left to drop.
  store->removeMovedLocations(locations, id);
  const auto emptied = store->pendingOp(id);
  ASSERT_TRUE(emptied) << "a row whose moves all finished stays";
  EXPECT_TRUE(emptied->payload.locations.empty());
  EXPECT_EQ(emptied->attempts, 2);
  store->removeMovedLocations(locations, 9999);

  // The result tells whether a row was actually deleted, so a second call with the same id returns
  // false.
  EXPECT_TRUE(store->deletePendingOp(id));
  EXPECT_FALSE(store->deletePendingOp(id));
  EXPECT_FALSE(store->pendingOp(id));
}

TEST_F(QueueStore, RevertingADroppedRowDeletesOnlyUnclaimedLocalCopies) {
  const auto ann = account("ann@example.org");
  const auto bob = account("bob@example.org");
  const auto annInbox = mailbox(ann, "INBOX");
  const auto annArchive = mailbox(ann, "Archive");
  const auto bobInbox = mailbox(bob, "INBOX");
  const auto claimed = location(ann, annArchive, std::nullopt);    // named by another queued row
  const auto unclaimed = location(ann, annArchive, std::nullopt);  // local only, named by nobody
  const auto withUID = location(ann, annInbox, 8);
  // Local copies have no uid in the table and are written as uid 0 in the queued location. This
  // row is what protects the claimed copy below.
  store->enqueue(PendingAction::seen(true), {{claimed, ann, "Archive", 0, 77}});

  store->revertDropped(
      {{claimed, ann, "Archive", 0, 77}, {unclaimed, ann, "Archive", 0, 77}, {withUID, ann, "INBOX", 8, 77}});
  // Of the three locations, only the one that has no stored uid and is named by no queued row
  // disappears. Separately, both of ann's mailboxes lose their mod-sequence, while bob's keeps
  // 500.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messageLocation WHERE id = ?", {claimed}), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messageLocation WHERE id = ?", {unclaimed}), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messageLocation WHERE id = ?", {withUID}), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM mailbox WHERE accountId = ? AND highestModSeq IS NOT NULL", {ann}), 0);
  EXPECT_EQ(integer("SELECT highestModSeq FROM mailbox WHERE id = ?", {bobInbox}), 500);

  // Nothing to delete: the account's mailboxes still forget their mod-sequence.
  store->revertDropped({{withUID, bob, "INBOX", 8, 77}});
  EXPECT_EQ(integer("SELECT COUNT(*) FROM mailbox WHERE accountId = ? AND highestModSeq IS NOT NULL", {bob}), 0);
}

TEST_F(QueueStore, PendingUIDsMatchAccountAndExactPath) {
  const auto ann = account("ann@example.org");
  const auto bob = account("bob@example.org");
  store->enqueue(PendingAction::seen(true),
                 {{1, ann, "INBOX", 10, 5}, {2, ann, "Inbox", 11, 5}, {3, bob, "INBOX", 12, 5}});
  store->enqueue(PendingAction::erase(), {{4, ann, "INBOX", 13, std::nullopt}});
  // UIDs are gathered across rows and action kinds, here 10 from the seen row and 13 from the
  // erase row, whose uidValidity is unknown. Paths compare by case, so "Inbox" keeps its own set.
  EXPECT_EQ(store->pendingUIDs(ann, "INBOX"), (std::set<std::int64_t>{10, 13}));
  EXPECT_EQ(store->pendingUIDs(ann, "Inbox"), (std::set<std::int64_t>{11}));
  EXPECT_EQ(store->pendingUIDs(bob, "Sent"), (std::set<std::int64_t>{}));
}

// Guards every access to the collected messages, both in the sink and in the checks. They live at
// namespace scope because the sink lambda captures nothing.
std::mutex logMutex;
std::vector<std::string> logged;

TEST_F(QueueStore, AnUndecodableRowIsSetAsideWithALogLine) {
  const auto ann = account("ann@example.org");
  const auto inbox = mailbox(ann, "INBOX");
  const auto local = location(ann, inbox, std::nullopt);
  store->enqueue(PendingAction::seen(true), {{1, ann, "INBOX", 10, 5}});
  store->dbWriter().write([&](Database& db) {
    // The action object carries two keys, "seen" and "flagged", where decoding accepts exactly
    // one. Writing the row in raw SQL bypasses enqueue, which takes a single action.
    db.execute(
        "INSERT INTO pendingOp (accountId, kind, payload, createdAt) VALUES (?, 'seen', "
        "'{\"action\":{\"seen\":{\"_0\":true},\"flagged\":{\"_0\":true}},\"locations\":[]}', "
        "'2024-01-01 00:00:00.000')",
        {ann});
  });
  // The id must be read before the next enqueue, while the malformed row is still the newest.
  const auto bad = integer("SELECT MAX(id) FROM pendingOp");
  store->enqueue(PendingAction::erase(), {{local, ann, "INBOX", 11, 5}});

  Logger::setSink([](LogLevel, const std::string&, const std::string& category, const std::string& message) {
    std::lock_guard lock(logMutex);
    if (category == "queue") logged.push_back(message);
  });
  const auto ops = store->pendingOps();
  EXPECT_EQ(store->pendingUIDs(ann, "INBOX"), (std::set<std::int64_t>{10, 11}));
  store->revertDropped({{local, ann, "INBOX", 11, 5}});  // still named by the erase row: kept
  // The sink is removed before the assertions, because a failing ASSERT returns from the test at
  // once and would otherwise leave it installed for later tests.
  Logger::setSink(nullptr);

  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].payload.action, PendingAction::seen(true));
  EXPECT_EQ(ops[1].payload.action, PendingAction::erase());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM pendingOp"), 3) << "the bad row stays in the table";
  EXPECT_EQ(store->pendingOpCount(), 2) << "but is not counted as queued";
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messageLocation WHERE id = ?", {local}), 1);
  {
    std::lock_guard lock(logMutex);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find(std::to_string(bad)), std::string::npos) << logged.front();
  }
  try {
    // Reading the list skips a malformed row, but asking for it by id throws a decoding error
    // instead of reporting it as absent.
    store->pendingOp(bad);
    ADD_FAILURE() << "the row itself does not decode";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::decoding);
    EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
  }
  // Deletion works by id without decoding the payload, so a malformed row can still be removed.
  EXPECT_TRUE(store->deletePendingOp(bad));
}

}  // namespace
}  // namespace quenvale
