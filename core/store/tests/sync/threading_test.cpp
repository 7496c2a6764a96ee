#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace {

using namespace testing;

struct Threading : ::testing::Test {
  SyncStore s;
  Account account = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*account.id, "INBOX", MailboxRole::inbox);

  void save(std::vector<SyncedHeader> headers) { s->saveHeaders(headers, *account.id, inbox); }
  std::int64_t thread(std::int64_t uid) { return s.threadOf(s.messageAt(inbox, uid)); }
};

TEST_F(Threading, EveryArrivalOrderEndsInOneConversation) {
  struct Case {
    const char* name;
    std::optional<std::string> inReplyTo;
    std::vector<std::string> references;
    bool replyFirst;
  };
  const std::vector<Case> cases = {
      {"parent first, full headers", "<p@x>", {"<p@x>"}, false},
      {"reply first, full headers", "<p@x>", {"<p@x>"}, true},
      {"reply first, In-Reply-To only", "<p@x>", {}, true},
      {"parent first, In-Reply-To only", "<p@x>", {}, false},
      {"reply first, References only", std::nullopt, {"<root@x>", "<p@x>"}, true},
  };
  for (const auto& c : cases) {
    s.store = AppDatabase::inMemory();
    account = s.account("me@example.org");
    inbox = s.mailbox(*account.id, "INBOX", MailboxRole::inbox);
    SyncedHeader parent = header(1, "<p@x>");
    SyncedHeader answer = reply(2, "<r@x>", c.inReplyTo, c.references);
    if (c.replyFirst) {
      save({answer});
      EXPECT_EQ(thread(2), s.messageAt(inbox, 2)) << c.name;  // alone until the parent comes
      save({parent});
    } else {
      save({parent, answer});
    }
    EXPECT_EQ(thread(1), thread(2)) << c.name;
    // The conversation key is the smaller of the two keys; both rows carry it.
    EXPECT_EQ(thread(1), std::min(s.messageAt(inbox, 1), s.messageAt(inbox, 2))) << c.name;
    EXPECT_EQ(s.count("message"), 2) << c.name;
    EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(*) FROM message WHERE threadId IS NULL"), 0) << c.name;
  }
}

TEST_F(Threading, MissingLinkMergesTwoConversationsUnderTheSmallerKey) {
  // Root and a late reply arrive first, in different conversations; the middle message joins them.
  save({header(1, "<root@x>"), reply(2, "<c@x>", "<b@x>", {"<b@x>"})});
  save({reply(3, "<c2@x>", "<c@x>", {"<b@x>", "<c@x>"})});
  save({header(9, "<lonely@x>")});
  ASSERT_NE(thread(1), thread(2));
  EXPECT_EQ(thread(2), thread(3));
  save({reply(4, "<b@x>", "<root@x>", {"<root@x>"})});
  for (std::int64_t uid : {2, 3, 4}) EXPECT_EQ(thread(uid), thread(1)) << uid;
  EXPECT_EQ(thread(1), s.messageAt(inbox, 1));
  EXPECT_EQ(thread(9), s.messageAt(inbox, 9));

  // A message with no ids at all is its own conversation; another account's messages never join.
  save({header(10, std::nullopt)});
  EXPECT_EQ(thread(10), s.messageAt(inbox, 10));
  Account other = s.account("other@example.org");
  std::int64_t otherInbox = s.mailbox(*other.id, "INBOX", MailboxRole::inbox);
  s->saveHeaders({reply(1, "<x@y>", "<root@x>", {"<root@x>"})}, *other.id, otherInbox);
  const std::int64_t foreign = s.messageAt(otherInbox, 1);
  EXPECT_EQ(s.threadOf(foreign), foreign);
}

// Message-IDs are free text to whoever writes the message; each must be found exactly as it
// is, whatever JSON escapes or LIKE wildcards it holds.
TEST_F(Threading, ParentIsFoundByReferencesWhateverItsIdHolds) {
  const std::vector<std::string> ids = {
      "<a/b@example.org>", "<a\"b@example.org>",        "<a\\b@example.org>",         "<100%@example.org>",
      "<a_b@example.org>", "<ünï/cødé@example.org>",    "<tab\tand\x01@example.org>", "<a\\/b@example.org>",
      "<ABC@Example.org>", "<bad\xff\xfe@example.org>",
  };
  std::int64_t uid = 0;
  for (const auto& id : ids) {
    const std::int64_t replyUid = ++uid;
    save({reply(replyUid, "<reply" + std::to_string(replyUid) + "@x>", std::nullopt, {"<other@x>", id, "<z@x>"})});
    const std::int64_t parentUid = ++uid;
    save({header(parentUid, id)});
    EXPECT_EQ(thread(replyUid), thread(parentUid)) << id;
  }
  // Batches of three or more new messages search the stored messages in one pass beforehand:
  // all replies in one batch, then all parents in another.
  std::vector<SyncedHeader> replies, parents;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& id : ids) {
    const std::int64_t replyUid = ++uid;
    const std::int64_t parentUid = ++uid;
    replies.push_back(reply(replyUid, "<again" + std::to_string(replyUid) + "@x>", std::nullopt, {"<o@x>", id + "2"}));
    parents.push_back(header(parentUid, id + "2"));
    pairs.emplace_back(replyUid, parentUid);
  }
  save(replies);
  save(parents);
  // And both in one batch: the replies are then rows the batch inserted itself.
  std::vector<SyncedHeader> mixed;
  for (const auto& id : ids) {
    const std::int64_t replyUid = ++uid;
    const std::int64_t parentUid = ++uid;
    mixed.push_back(reply(replyUid, "<mixed" + std::to_string(replyUid) + "@x>", std::nullopt, {id + "3"}));
    mixed.push_back(header(parentUid, id + "3"));
    pairs.emplace_back(replyUid, parentUid);
  }
  save(mixed);
  for (auto [replyUid, parentUid] : pairs) EXPECT_EQ(thread(replyUid), thread(parentUid)) << replyUid;

  // LIKE compares ASCII letters without regard to case: the spelling in References may differ.
  save({reply(++uid, "<r-case@x>", std::nullopt, {"<mixed@EXAMPLE.org>"})});
  const std::int64_t caseReply = uid;
  save({header(++uid, "<MIXED@example.org>")});
  EXPECT_EQ(thread(caseReply), thread(uid));
}

TEST_F(Threading, WildcardsAndSeparatorsInAnIdMatchNothingElse) {
  // Two unrelated conversations whose references have at least two entries.
  save(
      {reply(1, "<r1@x>", std::nullopt, {"<abc@x>", "<p1@x>"}), reply(2, "<r2@x>", std::nullopt, {"<q@x>", "<p2@x>"})});
  ASSERT_NE(thread(1), thread(2));
  // "_" and "%" are no wildcards, and "," is not the gap between two references.
  const std::vector<std::string> hostile = {"<a_c@x>", "%", "_", ",", "\",\"", "<p1@x>\",\"<p2@x>", "*"};
  std::int64_t uid = 100;
  for (const auto& id : hostile) save({header(++uid, id)});  // one by one
  std::vector<SyncedHeader> batch;
  for (const auto& id : hostile) batch.push_back(header(++uid, id + "#"));  // in one batch: one pass
  save(batch);
  EXPECT_EQ(s.count("message"), 2 + 2 * static_cast<std::int64_t>(hostile.size()));
  EXPECT_NE(thread(1), thread(2));
  EXPECT_EQ(thread(1), s.messageAt(inbox, 1));
  EXPECT_EQ(thread(2), s.messageAt(inbox, 2));
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(DISTINCT COALESCE(threadId, id)) FROM message"), s.count("message"));
}

TEST_F(Threading, HostileHeadersDoNotStopTheBatch) {
  // An id far beyond SQLite's LIKE pattern limit, a References list beyond its limit on bound
  // arguments (999 in older builds of SQLite, 32766 now: the lower one keeps the test quick),
  // and ordinary mail in the same batch.
  s->dbWriter().write([](Database& db) { sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 999); });
  const std::string huge = "<" + std::string(60'000, 'x') + "@example.org>";
  std::vector<std::string> manyReferences;
  for (int i = 0; i < 1'200; ++i) manyReferences.push_back("<ref" + std::to_string(i) + "@x>");
  manyReferences.push_back("<p@x>");
  save({header(1, "<p@x>")});
  save({header(2, huge), reply(3, "<many@x>", std::nullopt, manyReferences), reply(4, "<r@x>", huge, {huge})});
  EXPECT_EQ(s.count("message"), 4);
  EXPECT_EQ(thread(3), thread(1));  // found in the last group of references
  EXPECT_EQ(thread(4), thread(2));  // the huge id still threads by exact references

  // The huge id arriving after its reply still joins through In-Reply-To; a reply that names it
  // only in References cannot be matched and stays alone.
  save({reply(5, "<r5@x>", huge + "2"), reply(6, "<r6@x>", std::nullopt, {huge + "3"})});
  save({header(7, huge + "2"), header(8, huge + "3")});
  EXPECT_EQ(thread(5), thread(7));
  EXPECT_EQ(thread(6), s.messageAt(inbox, 6));
}

// The threading step on its own searches every stored message of the account.
TEST_F(Threading, AssignThreadOnItsOwnJoinsAndMerges) {
  save({reply(1, "<r1@x>", std::nullopt, {"<a/b@x>"}), reply(2, "<r2@x>", "<a/b@x>")});
  ASSERT_NE(thread(1), thread(2));
  Message parent = Message::make(std::nullopt, *account.id, "<a/b@x>", "Hello", EmailAddress("ann@example.org"), {}, {},
                                 at(1'700'000'000), std::nullopt, 10, false, false);
  s->dbWriter().write([&](Database& db) {
    insertRecord(db, parent);
    AppDatabase::assignThread(db, parent);
  });
  const std::int64_t key = std::min(s.messageAt(inbox, 1), s.messageAt(inbox, 2));
  EXPECT_EQ(parent.threadId, key);
  EXPECT_EQ(thread(1), key);
  EXPECT_EQ(thread(2), key);
  EXPECT_EQ(s.threadOf(*parent.id), key);

  Message unsaved;
  s->dbWriter().write([&](Database& db) { AppDatabase::assignThread(db, unsaved); });
  EXPECT_FALSE(unsaved.threadId);
}

}  // namespace
}  // namespace quenvale
