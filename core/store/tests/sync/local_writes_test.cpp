/*
 * Runs seen, flag, colour and move calls against in-memory stores and reads the rows back to see
 * what changed and what did not. The small tests file a few headers, remember location ids and
 * look rows up by id, since a move clears the UID they were first found by. The large test keeps
 * two stores alike: one takes the grouped move, the other a loop writing one row at a time, and
 * after every case both must hold the same locations and removal versions. A statement trace on
 * the first store limits how many updates it may run.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <tuple>

#include "core/store/mailbox_for_role.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace {

using namespace testing;

// Members are initialised in the order they are declared, so the store has to come first, then the
// accounts, then the mailboxes that need the accounts' ids.
struct LocalWrites : ::testing::Test {
  SyncStore s;
  Account a = s.account("a@example.org");
  Account g = s.account("g@gmail.com", MailProvider::gmail);
  std::int64_t aInbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t aTrash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
  std::int64_t aWork = s.mailbox(*a.id, "Work");
  std::int64_t gInbox = s.mailbox(*g.id, "INBOX", MailboxRole::inbox);
  std::int64_t gTrash = s.mailbox(*g.id, "[Gmail]/Trash", MailboxRole::trash);
  std::int64_t gAll = s.mailbox(*g.id, "[Gmail]/All Mail", MailboxRole::all);

  // Take the id before a move: this lookup goes by mailbox and UID, and a moved location has
  // neither of its old ones.
  std::int64_t placeId(std::int64_t mailbox, std::int64_t uid) { return s.place(mailbox, uid)->id.value(); }
  MessageLocation byId(std::int64_t id) {
    return s->dbWriter().read([&](Database& db) { return *fetchRecordById<MessageLocation>(db, id); });
  }
};

TEST_F(LocalWrites, FlagsAndColoursChangeOnlyTheirColumns) {
  std::vector<SyncedHeader> batch;
  for (std::int64_t uid = 1; uid <= 3; ++uid) batch.push_back(header(uid, "<m" + std::to_string(uid) + "@x>"));
  batch[2].flags.keywords = {"$Custom"};
  s->saveHeaders(batch, *a.id, aInbox);
  const std::vector<std::int64_t> ids = {placeId(aInbox, 1), placeId(aInbox, 2), 9999};

  EXPECT_NO_THROW(s->setSeen(true, {}));
  s->setSeen(true, ids);
  EXPECT_TRUE(byId(ids[0]).isSeen);
  EXPECT_TRUE(byId(ids[1]).isSeen);
  EXPECT_FALSE(s.place(aInbox, 3)->isSeen);

  s->setFlagColor(FlagColor::purple, {ids[0]});
  EXPECT_TRUE(byId(ids[0]).isFlagged);
  EXPECT_EQ(byId(ids[0]).flagColor, 5);
  s->setFlagged(false, {ids[0]});
  MessageLocation cleared = byId(ids[0]);
  EXPECT_FALSE(cleared.isFlagged);
  EXPECT_EQ(cleared.flagColor, 5);  // the colour number stays
  EXPECT_TRUE(cleared.isSeen);

  // A large selection goes through in groups, all in one transaction.
  std::vector<std::int64_t> many;
  // 40,001 ids are more than the 32,766 parameters SQLite by default allows in one statement, so
  // one IN list with a bound value for each would fail. Only the last id has a row, so the flag
  // shows up only if the final group is run too.
  for (std::int64_t i = 0; i < 40'000; ++i) many.push_back(100'000 + i);
  many.push_back(placeId(aInbox, 3));
  s->setFlagged(true, many);
  EXPECT_TRUE(s.place(aInbox, 3)->isFlagged);
  EXPECT_EQ(s.place(aInbox, 3)->keywords, std::vector<std::string>{"$Custom"});

  // A column name cannot be bound as a parameter, and this text would become a second assignment
  // if pasted into the statement. It must be refused with StoreError.
  EXPECT_THROW(
      s->dbWriter().write([&](Database& db) { AppDatabase::setLocationColumn(db, ids, true, "isSeen = 1, uid"); }),
      StoreError);
}

TEST_F(LocalWrites, MoveToMailboxStaysInTheAccount) {
  SyncedHeader flagged = header(1, "<m1@x>");
  flagged.flags = {true, true, true, {"$MailFlagBit1"}, false};
  s->saveHeaders({flagged, header(2, "<m2@x>")}, *a.id, aInbox);
  s->saveHeaders({header(1, "<g1@x>")}, *g.id, gInbox);
  const std::int64_t l1 = placeId(aInbox, 1), l2 = placeId(aInbox, 2), gl = placeId(gInbox, 1);
  const MessageLocation before = byId(l1);
  const std::int64_t versionBefore = s.removalVersion(aInbox);

  // Of the four ids two count: gl belongs to the other account and 9999 has no row. Neither makes
  // the call fail, so the result is the number moved, not the number asked for.
  EXPECT_EQ(s->move({l1, l2, gl, 9999}, aWork), 2);
  MessageLocation moved = byId(l1);
  EXPECT_EQ(moved.mailboxId, aWork);
  // IMAP gives out UIDs per mailbox, so the old number would point at nothing or at another
  // message in the new one.
  EXPECT_FALSE(moved.uid);
  MessageLocation expected = before;
  expected.mailboxId = aWork;
  expected.uid.reset();
  EXPECT_EQ(moved, expected);  // id, flags, keywords, colour and modSeq kept
  EXPECT_EQ(byId(gl).mailboxId, gInbox);
  EXPECT_EQ(byId(gl).uid, 1);
  // The version rises by one for each location that leaves, here l1 and l2.
  EXPECT_EQ(s.removalVersion(aInbox), versionBefore + 2);

  EXPECT_EQ(s->move({l1}, aWork), 0);  // already there
  EXPECT_EQ(s->move({l1}, 9999), 0);   // no such mailbox
  EXPECT_EQ(byId(l1).mailboxId, aWork);
}

TEST_F(LocalWrites, MoveToRoleFindsEachAccountsOwnMailbox) {
  s->saveHeaders({header(1, "<a1@x>"), header(2, "<a2@x>")}, *a.id, aInbox);
  s->saveHeaders({header(1, "<g1@x>"), header(2, "<g2@x>")}, *g.id, gInbox);
  const std::int64_t a1 = placeId(aInbox, 1), a2 = placeId(aInbox, 2);
  const std::int64_t g1 = placeId(gInbox, 1), g2 = placeId(gInbox, 2);

  EXPECT_EQ(s->move({a1, g1}, MailboxRole::trash), 2);
  EXPECT_EQ(byId(a1).mailboxId, aTrash);
  EXPECT_EQ(byId(g1).mailboxId, gTrash);
  EXPECT_EQ(s->move({a1}, MailboxRole::trash), 0);  // already in its trash

  // Archive: Gmail without an archive mailbox archives into All Mail; the other account has
  // neither and its location stays.
  EXPECT_EQ(s->move({a2, g2}, MailboxRole::archive), 1);
  EXPECT_EQ(byId(g2).mailboxId, gAll);
  EXPECT_FALSE(byId(g2).uid);
  EXPECT_EQ(byId(a2).mailboxId, aInbox);
  EXPECT_EQ(s->move({a2}, MailboxRole::junk), 0);

  // Once the Gmail account has an archive mailbox of its own, that one wins.
  std::int64_t gArchive = s.mailbox(*g.id, "Archive", MailboxRole::archive);
  // g2 lies in All Mail by now, so this also moves a location out of the mailbox that stood in for
  // the archive.
  EXPECT_EQ(s->move({g2}, MailboxRole::archive), 1);
  EXPECT_EQ(byId(g2).mailboxId, gArchive);
}

/// The move as first written, one read and one full-row write per location: the oracle the
/// grouped statements are held to.
std::int64_t movedOneByOne(Database& db, const std::vector<std::int64_t>& ids,
                           const std::function<std::optional<std::int64_t>(const Mailbox& current)>& targetOf) {
  std::int64_t moved = 0;
  for (std::int64_t id : ids) {
    auto location = fetchRecordById<MessageLocation>(db, id);
    if (!location) continue;
    auto current = fetchRecordById<Mailbox>(db, location->mailboxId);
    if (!current) continue;
    const auto target = targetOf(*current);
    // No target and already there are treated alike: the row is not written, so its UID survives,
    // and it is not counted.
    if (!target || *target == location->mailboxId) continue;
    location->mailboxId = *target;
    location->uid.reset();
    updateRecord(db, *location);
    ++moved;
  }
  return moved;
}

/// Counts the UPDATE statements the store's writing connection runs on messageLocation.
struct LocationUpdates {
  int seen = 0;
  // SQLite passes the context given to sqlite3_trace_v2 as the second argument and, for
  // SQLITE_TRACE_STMT, the statement's text as the fourth. Work inside triggers is reported as
  // text starting with --, so it does not pass the test for UPDATE below.
  static int callback(unsigned, void* context, void*, void* sql) {
    const char* text = static_cast<const char*>(sql);
    // Both spellings of the table: the record writes quote its name.
    const std::string_view statement = text ? text : "";
    // The name starts at position 7 in a plain UPDATE messageLocation and at 8 when quoted. The
    // limit of 20 leaves out updates of other tables that mention messageLocation further on, and
    // npos, being huge, fails it too.
    if (statement.starts_with("UPDATE") && statement.find("messageLocation") < 20)
      ++static_cast<LocationUpdates*>(context)->seen;
    return 0;
  }
};

TEST(LocalWritesAtScale, MovesMatchTheOneByOneWritesInAFewStatements) {
  // Two stores alike: two accounts (one without an archive), 1,300 locations spread over their
  // inboxes, trash and a folder, so that a selection spans groups of ids, accounts and
  // locations already where they are going.
  struct Both {
    SyncStore s;
    Account a = s.account("a@example.org");
    Account b = s.account("b@example.org");
    std::int64_t aInbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
    std::int64_t aTrash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
    std::int64_t aArchive = s.mailbox(*a.id, "Archive", MailboxRole::archive);
    std::int64_t aWork = s.mailbox(*a.id, "Work");
    std::int64_t bInbox = s.mailbox(*b.id, "INBOX", MailboxRole::inbox);
    std::int64_t bTrash = s.mailbox(*b.id, "Trash", MailboxRole::trash);
    Both() {
      // Mailbox id and UID together make the Message-ID, so no two headers merge into one message.
      // Both stores run the same steps in the same order, which lets ids read from one be used on
      // the other.
      for (auto [account, mailbox, count] : {std::tuple{*a.id, aInbox, 700}, std::tuple{*a.id, aTrash, 100},
                                             std::tuple{*a.id, aWork, 100}, std::tuple{*b.id, bInbox, 400}}) {
        std::vector<SyncedHeader> headers;
        for (int uid = 1; uid <= count; ++uid)
          headers.push_back(header(uid, "<" + std::to_string(mailbox) + "." + std::to_string(uid) + "@x>"));
        s->saveHeaders(headers, account, mailbox);
      }
    }
    std::vector<MessageLocation> locations() const {
      return s->dbWriter().read([](Database& db) {
        return fetchRecords<MessageLocation>(db, "SELECT * FROM messageLocation ORDER BY id", {});
      });
    }
    std::string removals() const {
      std::string out;
      s->dbWriter().read([&](Database& db) {
        db.forEach("SELECT mailboxId, version FROM mailboxRemovals ORDER BY mailboxId", {}, [&](const Row& row) {
          out += std::to_string(row.int64(0)) + ":" + std::to_string(row.int64(1)) + " ";
        });
      });
      return out;
    }
  };
  Both grouped, oneByOne;
  std::vector<std::int64_t> all;
  for (const auto& location : grouped.locations()) all.push_back(*location.id);
  std::vector<std::int64_t> everyOther, missing = {999'999};
  for (std::size_t i = 0; i < all.size(); i += 2) everyOther.push_back(all[i]);

  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    std::optional<MailboxRole> role;  // else to the first account's folder
  };
  const std::vector<Case> cases = {
      {"every other location to Trash", everyOther, MailboxRole::trash},
      {"all to Archive, which one account lacks", all, MailboxRole::archive},
      {"all to a folder of the first account", all, std::nullopt},
      {"an id no longer stored", missing, MailboxRole::trash},
      {"all back to the inboxes", all, MailboxRole::inbox},
  };
  // The cases build on each other, as neither store is reset. Archive takes the 900 locations of
  // the first account and leaves 400; the folder takes the same 900; the way back moves 1,100,
  // since 200 of the second account's never left its inbox.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocationUpdates updates;
    // A trace belongs to one connection, so it is set from inside a write, on the writing one. It
    // holds a pointer to updates, a local of this pass.
    grouped.s->dbWriter().write(
        [&](Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &LocationUpdates::callback, &updates); });
    const std::int64_t moved = c.role ? grouped.s->move(c.ids, *c.role) : grouped.s->move(c.ids, grouped.aWork);
    // Taken off before updates goes out of scope, or a later statement would count into a dead
    // variable.
    grouped.s->dbWriter().write([](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });

    const std::int64_t expected = oneByOne.s->dbWriter().write([&](Database& db) {
      return movedOneByOne(db, c.ids, [&](const Mailbox& current) -> std::optional<std::int64_t> {
        if (!c.role) {
          // The folder belongs to the first account, so locations of the second get no target and
          // stay.
          if (current.accountId != *oneByOne.a.id) return std::nullopt;
          return oneByOne.aWork;
        }
        auto target = mailboxForRole(db, *c.role, current.accountId);
        return target ? target->id : std::nullopt;
      });
    });
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(grouped.locations(), oneByOne.locations());
    EXPECT_EQ(grouped.removals(), oneByOne.removals());
    // One statement per group of ids and target mailbox, not one per location.
    EXPECT_LE(updates.seen, static_cast<int>(c.ids.size() / 500 + 2) * 2) << "moved " << moved;
  }
}

}  // namespace
}  // namespace quenvale
