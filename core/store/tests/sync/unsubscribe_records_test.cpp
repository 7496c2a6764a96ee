/*
 * Exercises the record of left mailing lists and the To/Cc lookup, each test working on a
 * SyncStore of its own. The first test writes through the public calls and reads the table back
 * with SQL. The second saves headers, spoils one stored address list and then asks which messages
 * name the user.
 */
#include <gtest/gtest.h>

#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace {

using namespace testing;

TEST(UnsubscribeRecords, LastMethodWinsAndAnyCaseFindsIt) {
  SyncStore s;
  EXPECT_FALSE(s->unsubscribedAt("news@example.org"));
  s->markUnsubscribed("News@Example.ORG", "email", at(1000));
  s->markUnsubscribed("NEWS@example.org", "oneClick", at(2000));
  // Both spellings lower-case to the same address, so the second call replaced the first row
  // instead of adding one.
  EXPECT_EQ(s.count("unsubscribed"), 1);
  EXPECT_EQ(s.scalar<std::string>("SELECT address || ' ' || method FROM unsubscribed"), "news@example.org oneClick");
  EXPECT_EQ(s->unsubscribedAt("news@EXAMPLE.org"), at(2000));
  // Lower-casing is the full Unicode mapping, not ASCII only.
  s->markUnsubscribed("ÉQUIPE@example.org", "website", at(3000));
  EXPECT_EQ(s->unsubscribedAt("équipe@example.org"), at(3000));
}

TEST(UnsubscribeRecords, AddressedToSplitsToAndCc) {
  SyncStore s;
  Account a = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  SyncedHeader toMe = header(1, "<1@x>");
  // The capitals here and in ccMe face lower-case entries in `mine`, so a match needs the stored
  // side to be lower-cased.
  toMe.to = {EmailAddress("Me", "ME@example.org")};
  SyncedHeader ccMe = header(2, "<2@x>");
  ccMe.cc = {EmailAddress("other@example.org"), EmailAddress("ME@EXAMPLE.ORG")};
  SyncedHeader both = header(3, "<3@x>");
  both.to = {EmailAddress("alias@example.org")};
  both.cc = {EmailAddress("me@example.org")};
  SyncedHeader neither = header(4, "<4@x>");
  s->saveHeaders({toMe, ccMe, both, neither}, *a.id, inbox);
  const std::int64_t m1 = s.messageAt(inbox, 1), m2 = s.messageAt(inbox, 2), m3 = s.messageAt(inbox, 3),
                     m4 = s.messageAt(inbox, 4);
  // Undecodable To text names nobody.
  s->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE message SET toAddresses = 'not json' WHERE id = ?", {m4}); });

  const std::set<std::string> mine = {"me@example.org", "alias@example.org"};
  auto result = s->addressedTo(mine, {m1, m2, m3, m4, 9999});
  EXPECT_EQ(result.to, (std::set<std::int64_t>{m1, m3}));
  EXPECT_EQ(result.cc, (std::set<std::int64_t>{m2, m3}));

  EXPECT_EQ(s->addressedTo({}, {m1}), AppDatabase::AddressedTo{});
  EXPECT_EQ(s->addressedTo(mine, {}), AppDatabase::AddressedTo{});

  // 1,200 ids (three groups) find the messages wherever they stand in the list.
  std::vector<std::int64_t> many;
  for (std::int64_t i = 0; i < 1'200; ++i) many.push_back(100'000 + i);
  // With groups of 500 ids, positions 0, 700 and 1,199 fall into the first, second and third
  // group, so results lost between groups would show.
  many[0] = m1;
  many[700] = m2;
  many[1'199] = m3;
  result = s->addressedTo(mine, many);
  EXPECT_EQ(result.to, (std::set<std::int64_t>{m1, m3}));
  EXPECT_EQ(result.cc, (std::set<std::int64_t>{m2, m3}));
}

}  // namespace
}  // namespace quenvale
