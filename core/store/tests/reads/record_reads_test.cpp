// Record reads and the whole-message insert.

#include <gtest/gtest.h>

#include "core/store/tests/reads/reads_fixture.hpp"

namespace quenvale::testing {
namespace {

// Reads single records back from the fixture store, checks which locations, flags and ids belong
// to them, and checks that inserting a message writes its three tables together or not at all.
// Each test constructs its own ReadsStore and compares against what that fixture holds, so
// changing the fixture's mailboxes or messages changes the numbers expected here. Several id lists
// are compared as sets because their order is not part of the check.
TEST(ReadsRecords, MailboxesMessagesAttachmentsAndLocations) {
  ReadsStore s;
  EXPECT_EQ(s.db().mailboxes().size(), 8u);

  auto m1 = s.db().message(s.m[1]);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->subject, "Project plan");
  EXPECT_EQ(m1->bodyText, "Invoices for the café budget are attached below.");
  EXPECT_FALSE(s.db().message(999999));

  // Inline parts are never listed.
  auto files = s.db().attachments(s.m[4]);
  // The fatal check ends the test here on a wrong size, before files[0] could read past the end.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename, "INVOICE-2024.pdf");

  auto places = s.db().locations(s.m[1]);
  ASSERT_EQ(places.size(), 2u);
  auto idList = s.db().locationIds(s.m[1]);
  std::set<std::int64_t> ids(idList.begin(), idList.end());
  EXPECT_EQ(ids, (std::set<std::int64_t>{s.loc(s.inboxA, s.m[1]), s.loc(s.allA, s.m[1])}));

  // A message gone with its last location reads as nothing.
  s.store->dbWriter().write([&](Database& db) { AppDatabase::deleteVanished(db, {1}, s.junkA); });
  EXPECT_FALSE(s.db().message(s.m[7]));
}

TEST(ReadsRecords, MovableLocationsSkipAllTrashAndJunkUnlessNothingElse) {
  ReadsStore s;
  // The message lies in inboxA and allA, and the allA location is dropped. The next message has
  // nothing but its trash location, so that one is returned instead of an empty list.
  EXPECT_EQ(s.db().movableLocationIds(s.m[1]), std::vector<std::int64_t>{s.loc(s.inboxA, s.m[1])});
  EXPECT_EQ(s.db().movableLocationIds(s.m[6]), std::vector<std::int64_t>{s.loc(s.trashA, s.m[6])});
  EXPECT_EQ(s.db().movableLocationIds(s.m[9]), std::vector<std::int64_t>{s.loc(s.workA, s.m[9])});  // no role

  // Only in "all" and junk: both are returned.
  auto h = ReadsStore::header(7, "<aj@x>", EmailAddress("Ivy", "ivy@x.org"), "Both", 800, false);
  s.store->saveHeaders({h}, s.accountA, s.allA);
  // The same message id saved under another uid in junkA gives the existing message a second
  // location, so one message now has two skipped places and no other.
  h.uid = 8;
  s.store->saveHeaders({h}, s.accountA, s.junkA);
  const std::int64_t both = s.messageAt(s.allA, 7);
  auto movable = s.db().movableLocationIds(both);
  EXPECT_EQ(std::set<std::int64_t>(movable.begin(), movable.end()),
            (std::set<std::int64_t>{s.loc(s.allA, both), s.loc(s.junkA, both)}));
  EXPECT_TRUE(s.db().movableLocationIds(999999).empty());
}

TEST(ReadsRecords, OwnFlags) {
  ReadsStore s;
  EXPECT_TRUE(s.db().ownFlags({}).empty());
  const std::int64_t blue = s.loc(s.inboxA, s.m[2]), unflagged = s.loc(s.inboxA, s.m[1]), odd = s.loc(s.inboxB, s.m[8]);
  s.store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE messageLocation SET flagColor = 9 WHERE id = ?", {odd}); });
  // Four ids give three entries: an id without a location is left out, while an unflagged location
  // is present with an empty colour. The stored 9 is read back as red.
  auto flags = s.db().ownFlags({blue, unflagged, odd, 999999});
  EXPECT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags.at(blue), FlagColor::blue);
  EXPECT_EQ(flags.at(unflagged), std::nullopt);
  EXPECT_EQ(flags.at(odd), FlagColor::red);
}

TEST(ReadsRecords, MessageIdsInMailboxIncludingLongLists) {
  ReadsStore s;
  EXPECT_TRUE(s.db().messageIds(s.inboxA, {}).empty());
  EXPECT_EQ(s.db().messageIds(s.inboxA, {s.m[3], s.m[1], s.m[8], 999999}), std::set<std::int64_t>{s.m[1]});
  // More ids than SQLite binds in one statement.
  std::vector<std::int64_t> many;
  for (std::int64_t i = 0; i < 40'000; ++i) many.push_back(1'000'000 + i);
  // The one real id goes last, after 40,000 unknown ones, so a read that stopped after its first
  // batch of ids would miss it.
  many.push_back(s.m[5]);
  EXPECT_EQ(s.db().messageIds(s.inboxA, many), std::set<std::int64_t>{s.m[5]});
}

TEST(ReadsRecords, InsertStoresMessageLocationAndAttachmentsOrNothing) {
  ReadsStore s;
  // The table name is joined into the text because SQL cannot bind an identifier as a value.
  auto count = [&](const char* table) {
    return s.store->dbWriter().read(
        [&](Database& db) { return *db.fetchInt64(std::string("SELECT COUNT(*) FROM ") + table); });
  };
  const auto messages = count("message"), places = count("messageLocation"), parts = count("attachment");
  Message made = Message::make(std::nullopt, s.accountA, "<made@x>", "Made here", EmailAddress("a@example.org"), {}, {},
                               at(t0), std::string("text"), 5, true, false);
  Attachment pdf{std::nullopt, 0,     "a.pdf",      "application/pdf", 10,
                 std::nullopt, false, std::nullopt, std::nullopt,      std::nullopt};
  Attachment png{std::nullopt,       0,    "b.png",      "image/png",  20,
                 std::string("cid"), true, std::nullopt, std::nullopt, std::nullopt};
  Message stored = s.db().insert(made, s.workA, 77, false, true, {pdf, png});
  ASSERT_TRUE(stored.id);
  // Taking over the assigned id lets the whole records be compared, so a difference in another
  // field also fails.
  made.id = stored.id;
  EXPECT_EQ(stored, made);
  EXPECT_EQ(s.db().message(*stored.id), made);
  EXPECT_EQ(count("message"), messages + 1);
  EXPECT_EQ(count("attachment"), parts + 2);
  auto places2 = s.db().locations(*stored.id);
  ASSERT_EQ(places2.size(), 1u);
  EXPECT_EQ(places2[0], MessageLocation::make(places2[0].id, *stored.id, s.workA, 77, false, true, false, {}));

  // A location that cannot be stored (no such mailbox) leaves nothing behind.
  EXPECT_THROW(s.db().insert(made, 999999, std::nullopt, false, false, {pdf}), StoreError);
  // Still one more than at the start, from the insert that succeeded. A message row left behind by
  // the failed insert would make it two more.
  EXPECT_EQ(count("message"), messages + 1);
  EXPECT_EQ(count("messageLocation"), places + 1);
  EXPECT_EQ(count("attachment"), parts + 2);
}

}  // namespace
}  // namespace quenvale::testing
