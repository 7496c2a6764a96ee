#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/store/tests/sync/sync_fixture.hpp"
#include "core/text/content_hash.hpp"

namespace quenvale {
namespace {

using namespace testing;

struct HeaderSync : ::testing::Test {
  SyncStore s;
  Account account = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*account.id, "INBOX", MailboxRole::inbox);
  std::int64_t all = s.mailbox(*account.id, "[Gmail]/All Mail", MailboxRole::all);
  std::int64_t work = s.mailbox(*account.id, "Work");

  std::set<std::int64_t> save(std::vector<SyncedHeader> headers, std::optional<std::int64_t> mailbox = {}) {
    return s->saveHeaders(headers, *account.id, mailbox.value_or(inbox));
  }
};

TEST_F(HeaderSync, NewMessageRowPlaceAndAttachments) {
  EXPECT_TRUE(save({}).empty());
  EXPECT_EQ(s.count("message"), 0);

  SyncedHeader h = header(5, "<new@x>");
  h.cc = {EmailAddress("Cy", "cy@example.org")};
  h.hasAttachments = true;
  h.flags = {true, true, false, {"$MailFlagBit0", "$MailFlagBit2", "$Junk"}, true};
  h.attachments = {part("report.pdf"), part("logo.png", true, "1.2")};
  h.inReplyTo = "<p@x>";
  h.references = {"<r@x>", "<p@x>"};
  h.listUnsubscribePost = "List-Unsubscribe=One-Click";
  EXPECT_TRUE(save({h}).empty());

  const std::int64_t id = s.messageAt(inbox, 5);
  Message expected = Message::make(id, *account.id, "<new@x>", "Hello", h.from, h.to, h.cc, h.date, std::nullopt,
                                   h.size, true, false, "<p@x>", {"<r@x>", "<p@x>"});
  expected.threadId = id;
  expected.listUnsubscribe = "";  // settled as missing: not a newsletter
  expected.listUnsubscribePost = "List-Unsubscribe=One-Click";
  EXPECT_EQ(*s.message(id), expected);
  EXPECT_EQ(expected.snippet, "");
  EXPECT_FALSE(expected.isBodyLoaded);
  EXPECT_EQ(expected.contentHash, ContentHash::compute("ann@example.org", {"bob@example.org"}, h.date, "Hello", ""));

  MessageLocation place = *s.place(inbox, 5);
  EXPECT_TRUE(place.isSeen);
  EXPECT_TRUE(place.isFlagged);
  EXPECT_FALSE(place.isAnswered);
  EXPECT_EQ(place.keywords, h.flags.keywords);
  EXPECT_EQ(place.flagColor, rawValue(FlagColor::purple));
  EXPECT_FALSE(place.modSeq);

  auto attachments = s->dbWriter().read([&](Database& db) {
    return fetchRecords<Attachment>(db, "SELECT * FROM attachment WHERE messageId = ? ORDER BY id", {id});
  });
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0], (Attachment{attachments[0].id, id, "report.pdf", "application/pdf", 1234, std::nullopt,
                                        false, std::nullopt, "2", "base64"}));
  EXPECT_TRUE(attachments[1].isInline);
  EXPECT_EQ(attachments[1].section, "1.2");
}

TEST_F(HeaderSync, KnownPlaceOnlyRefreshesItsFlags) {
  SyncedHeader first = header(1, "<a@x>");
  first.flags.keywords = {"$MailFlagBit1"};
  SyncedHeader again = header(1, "<a@x>");  // the same UID twice in one batch
  again.flags = {true, false, true, {"$MailFlagBit2"}, false};
  EXPECT_TRUE(save({first, again}).empty());
  EXPECT_EQ(s.count("message"), 1);
  EXPECT_EQ(s.count("messageLocation"), 1);
  MessageLocation place = *s.place(inbox, 1);
  EXPECT_TRUE(place.isSeen);
  EXPECT_TRUE(place.isAnswered);
  EXPECT_EQ(place.flagColor, rawValue(FlagColor::blue));

  // A later batch with other headers for the same place changes only the flags.
  SyncedHeader changed = header(1, "<other@x>", "mallory@example.org", "Changed");
  changed.attachments = {part("x.pdf")};
  EXPECT_TRUE(save({changed}).empty());
  EXPECT_EQ(s.message(place.messageId)->subject, "Hello");
  EXPECT_EQ(s.count("attachment"), 0);
  MessageLocation refreshed = *s.place(inbox, 1);
  EXPECT_EQ(refreshed.id, place.id);
  EXPECT_FALSE(refreshed.isSeen);
  EXPECT_TRUE(refreshed.keywords.empty());
  EXPECT_EQ(refreshed.flagColor, 0);
}

TEST_F(HeaderSync, StoredMessageGetsAnotherPlaceAndIsReportedWhenItLayElsewhere) {
  save({header(1, "<inbox@x>"), header(2, "<all-only@x>", "ann@example.org")});
  save({header(3, "<all-only@x>")}, all);
  s.store->dbWriter().write(
      [&](Database& db) { db.execute("DELETE FROM messageLocation WHERE mailboxId = ? AND uid = 2", {inbox}); });
  // <all-only@x> now lies only in All Mail; <inbox@x> lies in the Inbox.
  Account other = s.account("other@example.org");
  std::int64_t otherInbox = s.mailbox(*other.id, "INBOX", MailboxRole::inbox);
  s->saveHeaders({header(1, "<inbox@x>")}, *other.id, otherInbox);  // another account: a new message
  EXPECT_EQ(s.count("message"), 3);

  const std::int64_t inboxMessage = s.messageAt(inbox, 1);
  const std::int64_t allOnly = s.messageAt(all, 3);
  auto placed = save({header(10, "<inbox@x>"), header(11, "<all-only@x>")}, work);
  EXPECT_EQ(placed, std::set<std::int64_t>{inboxMessage});
  EXPECT_EQ(s.messageAt(work, 10), inboxMessage);
  EXPECT_EQ(s.messageAt(work, 11), allOnly);
  EXPECT_EQ(s.count("message"), 3);

  // The synced mailbox itself counts when the message already lay there under another UID.
  EXPECT_EQ(save({header(12, "<all-only@x>")}, work), std::set<std::int64_t>{allOnly});
}

TEST_F(HeaderSync, MessageIdsAreMatchedExactlyAndAbsentOnesNever) {
  save({header(1, ""), header(2, std::nullopt), header(3, "<Case@x>")});
  save({header(4, ""), header(5, std::nullopt), header(6, "<case@x>")}, work);
  EXPECT_EQ(s.messageAt(work, 4), s.messageAt(inbox, 1));  // the empty text is a value like any other
  EXPECT_NE(s.messageAt(work, 5), s.messageAt(inbox, 2));
  EXPECT_NE(s.messageAt(work, 6), s.messageAt(inbox, 3));
  EXPECT_EQ(s.count("message"), 5);
}

TEST_F(HeaderSync, SameMessageIdFromAnotherSenderIsAMessageOfItsOwn) {
  SyncedHeader genuine = header(1, "<board-minutes@corp.example>", "ceo@corp.example", "Board minutes");
  genuine.attachments = {part("minutes.pdf")};
  save({genuine});
  const std::int64_t real = s.messageAt(inbox, 1);

  // A forger reuses the id; the sender's case alone does not make it a different message.
  SyncedHeader forged = header(7, "<board-minutes@corp.example>", "mallory@evil.example", "Board minutes");
  SyncedHeader copy = header(8, "<board-minutes@corp.example>", "CEO@Corp.Example", "Board minutes");
  auto placed = save({forged, copy}, work);
  EXPECT_EQ(placed, std::set<std::int64_t>{real});
  const std::int64_t forgedId = s.messageAt(work, 7);
  EXPECT_NE(forgedId, real);
  EXPECT_EQ(s.message(forgedId)->fromAddress, "mallory@evil.example");
  EXPECT_EQ(s.messageAt(work, 8), real);
  EXPECT_EQ(s.message(real)->fromAddress, "ceo@corp.example");

  // A later copy from the forger finds the forger's own row, not the genuine one.
  save({header(9, "<board-minutes@corp.example>", "mallory@evil.example")}, all);
  EXPECT_EQ(s.messageAt(all, 9), forgedId);
}

TEST_F(HeaderSync, ReplyToAndListUnsubscribeRules) {
  struct Case {
    const char* name;
    std::vector<EmailAddress> replyTo;
    std::optional<std::vector<EmailAddress>> stored;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"sender in other case", {EmailAddress("Ann", "ANN@Example.org")}, std::nullopt},
      {"all empty", {EmailAddress("x", ""), EmailAddress("")}, std::nullopt},
      {"sender and list",
       {EmailAddress("ann@example.org"), EmailAddress("List", "List@example.org")},
       std::vector<EmailAddress>{EmailAddress("ann@example.org"), EmailAddress("List", "List@example.org")}},
      {"empty dropped",
       {EmailAddress(""), EmailAddress("Help", "Help@example.org")},
       std::vector<EmailAddress>{EmailAddress("Help", "Help@example.org")}},
  };
  std::int64_t uid = 0;
  for (const auto& c : cases) {
    ++uid;
    SyncedHeader h = header(uid, "<r" + std::to_string(uid) + "@x>");
    h.replyTo = c.replyTo;
    save({h});
    EXPECT_EQ(s.message(s.messageAt(inbox, uid))->replyToAddresses, c.stored) << c.name;
  }

  SyncedHeader newsletter = header(20, "<n1@x>");
  newsletter.isNewsletter = true;
  SyncedHeader plain = header(21, "<n2@x>");
  SyncedHeader withHeader = header(22, "<n3@x>");
  withHeader.isNewsletter = true;
  withHeader.listUnsubscribe = "<https://example.org/u?id=1>";
  save({newsletter, plain, withHeader});
  EXPECT_FALSE(s.message(s.messageAt(inbox, 20))->listUnsubscribe);
  EXPECT_EQ(s.message(s.messageAt(inbox, 21))->listUnsubscribe, "");
  EXPECT_EQ(s.message(s.messageAt(inbox, 22))->listUnsubscribe, "<https://example.org/u?id=1>");
}

TEST_F(HeaderSync, FailedBatchKeepsNothing) {
  save({header(1, "<a@x>")});
  std::vector<SyncedHeader> batch = {header(2, "<b@x>"), reply(3, "<c@x>", "<a@x>")};
  EXPECT_THROW(s->saveHeaders(batch, *account.id, 9999), StoreError);  // no such mailbox
  EXPECT_EQ(s.count("message"), 1);
  EXPECT_EQ(s.count("messageLocation"), 1);
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(*) FROM message WHERE threadId IS NOT NULL AND threadId != id"), 0);
}

TEST_F(HeaderSync, KnownUidsAndMessageIdsBehindUids) {
  // Places at both ends of each group of 500 UIDs asked for below, and one without Message-ID.
  std::vector<SyncedHeader> batch;
  for (std::int64_t uid : {1, 500, 501, 1000, 1001, 1002})
    batch.push_back(
        header(uid, uid == 1002 ? std::nullopt : std::optional<std::string>("<m" + std::to_string(uid) + "@x>")));
  save(batch);
  save({header(1, "<m1@x>")}, work);
  auto [known, ids] = s->dbWriter().read([&](Database& db) {
    std::vector<std::int64_t> wanted{1001};  // asked twice, in two groups: found twice
    for (std::int64_t uid = 1; uid <= 1002; ++uid) wanted.push_back(uid);
    return std::pair(AppDatabase::knownUIDs(db, inbox), AppDatabase::messageIdHeaders(db, wanted, inbox));
  });
  EXPECT_EQ(std::set<std::int64_t>(known.begin(), known.end()),
            (std::set<std::int64_t>{1, 500, 501, 1000, 1001, 1002}));
  EXPECT_EQ(std::multiset<std::string>(ids.begin(), ids.end()),
            (std::multiset<std::string>{"<m1@x>", "<m500@x>", "<m501@x>", "<m1000@x>", "<m1001@x>", "<m1001@x>"}));
  EXPECT_TRUE(s->dbWriter().read([&](Database& db) { return AppDatabase::messageIdHeaders(db, {}, inbox); }).empty());
}

/// The full-text index as terms at places, beside the same after a rebuild from the message and
/// attachment rows (what indexing each row as it was inserted gives); the index checks itself.
std::pair<std::vector<std::string>, std::vector<std::string>> fullTextAndRebuilt(SyncStore& s) {
  const auto terms = [&] {
    return s->dbWriter().read([&](Database& db) {
      std::vector<std::string> lines;
      for (const std::string table : {"messageTerms", "attachmentTerms"})
        db.forEach("SELECT term, doc, col, offset FROM temp." + table + " ORDER BY term, doc, col, offset", {},
                   [&](const Row& row) {
                     lines.push_back(table + " " + row.text(0) + " " + std::to_string(row.int64(1)) + " " +
                                     row.text(2) + " " + std::to_string(row.int64(3)));
                   });
      return lines;
    });
  };
  s->dbWriter().write([](Database& db) {
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.messageTerms USING fts5vocab(main, message_ft, instance)");
    db.execute(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.attachmentTerms USING fts5vocab(main, attachment_ft, instance)");
    db.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')");
    db.execute("INSERT INTO attachment_ft(attachment_ft) VALUES('integrity-check')");
  });
  auto stored = terms();
  s->dbWriter().write([](Database& db) {
    db.execute("INSERT INTO message_ft(message_ft) VALUES('rebuild')");
    db.execute("DELETE FROM attachment_ft");
    db.execute("INSERT INTO attachment_ft (rowid, foldedName) SELECT id, pelwyn_fold(filename) FROM attachment");
  });
  return {std::move(stored), terms()};
}

// The full-text rows of a batch are written at its end in one piece: the index then holds exactly
// what indexing each row gives, and a row inserted outside a batch is still indexed at once.
TEST_F(HeaderSync, FullTextRowsOfABatchEqualTheRowByRowIndex) {
  s->dbWriter().write([&](Database& db) {
    Message single =
        Message::make(std::nullopt, *account.id, "<single@x>", "Single Müller", EmailAddress("Öz", "oz@example.org"),
                      {}, {}, at(1'700'000'000), std::nullopt, 10, false, false, std::nullopt, {});
    insertRecord(db, single);
  });
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(*) FROM message_ft WHERE message_ft MATCH 'muller'"), 1);

  std::vector<SyncedHeader> batch;
  for (int uid = 1; uid <= 40; ++uid) {
    SyncedHeader h =
        header(uid, "<m" + std::to_string(uid) + "@x>", "sender" + std::to_string(uid % 7) + "@example.org",
               "Café number " + std::to_string(uid) + (uid % 3 ? " Über" : " résumé"));
    h.from.name = uid % 2 ? std::optional<std::string>("Zoë " + std::to_string(uid)) : std::nullopt;
    if (uid % 5 == 0) h.attachments = {part("Rapport-" + std::to_string(uid) + ".PDF"), part("Ünïcode.txt", true, "3")};
    batch.push_back(h);
  }
  batch.push_back(header(41, "<m7@x>", "sender0@example.org"));  // another place of a message of the batch
  save({header(2, "<m2@x>")});                                   // a place the batch only refreshes
  save(batch);
  EXPECT_EQ(s.count("message"), 41);
  EXPECT_EQ(s.count("attachment"), 16);
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(*) FROM message_ft WHERE message_ft MATCH 'uber'"), 26);
  EXPECT_EQ(
      s.scalar<std::int64_t>("SELECT COUNT(*) FROM attachment_ft WHERE instr(foldedName, pelwyn_fold('ÜNÏCODE')) > 0"),
      8);

  const auto [stored, rebuilt] = fullTextAndRebuilt(s);
  EXPECT_GT(stored.size(), 400u);
  EXPECT_EQ(stored, rebuilt);
}

// A failure part-way leaves what was inserted before it in the caller's transaction, as rows
// indexed one by one would: a caller that commits it anyway gets an index that matches.
TEST_F(HeaderSync, AFailurePartWayLeavesTheIndexMatchingWhatWasStored) {
  s->dbWriter().write([](Database& db) {
    db.execute(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON messageLocation WHEN new.uid = 3 BEGIN "
        "SELECT RAISE(ABORT, 'no'); END");
  });
  SyncedHeader named = header(2, "<b@x>");
  named.attachments = {part("Zürich.pdf")};
  s->dbWriter().write([&](Database& db) {
    EXPECT_THROW(AppDatabase::saveHeaders(db, {header(1, "<a@x>"), named, header(3, "<c@x>")}, *account.id, inbox),
                 StoreError);
    AppDatabase::saveHeaders(db, {header(4, "<d@x>")}, *account.id, inbox);
  });
  EXPECT_EQ(s.count("message"), 4);
  EXPECT_EQ(s.scalar<std::int64_t>("SELECT COUNT(*) FROM message_ft WHERE message_ft MATCH 'hello'"), 4);
  const auto [stored, rebuilt] = fullTextAndRebuilt(s);
  EXPECT_EQ(stored, rebuilt);
}
// Message-IDs, the ids a message cites and content hashes are random: every statement a batch
// runs reaches the large tables through an index (or a range of ids), never by reading them
// through (or reading an account or mailbox whole), however many messages the store holds.
TEST_F(HeaderSync, EveryStatementOfABatchSearchesTheLargeTablesThroughIndexes) {
  std::vector<SyncedHeader> earlier;
  for (int uid = 1; uid <= 300; ++uid) earlier.push_back(header(uid, "<old" + std::to_string(uid) + "@x>"));
  save(earlier);
  save({header(1, "<other@x>")}, work);
  s->dbWriter().write([](Database& db) {
    for (sqlite3_stmt* st = sqlite3_next_stmt(db.handle(), nullptr); st; st = sqlite3_next_stmt(db.handle(), st))
      sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
  });
  // New messages, replies by In-Reply-To and References (one joining two conversations), a known
  // message placed again, a known place refreshed, an id the batch holds twice, flagged and
  // unread places.
  SyncedHeader flagged = header(305, "<new305@x>");
  flagged.flags = {false, true, false, {"$MailFlagBit1"}, false};
  save({header(301, "<new301@x>"), reply(302, "<new302@x>", "<old3@x>"),
        reply(303, "<new303@x>", std::nullopt, {"<OLD4@x>", "<old5@x>"}), header(304, "<other@x>"), flagged,
        reply(306, "<new306@x>", "<new301@x>"), header(307, "<new301@x>")});
  SyncedHeader refreshed = header(2, "<old2@x>");
  refreshed.flags.seen = true;
  save({refreshed, header(308, "<new308@x>")});

  const std::set<std::string> large = {"message",    "messageLocation", "messageReference",
                                       "attachment", "locationOrder",   "unreadConversation",
                                       "unreadCopy", "categoryCount",   "flagCount"};
  std::vector<std::string> scans;
  std::size_t statements = 0;
  s->dbWriter().write([&](Database& db) {
    std::vector<std::string> run;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db.handle(), nullptr); st; st = sqlite3_next_stmt(db.handle(), st))
      if (sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0) > 0 && sqlite3_sql(st)) run.push_back(sqlite3_sql(st));
    for (const std::string& sql : run) {
      if (sql.starts_with("EXPLAIN")) continue;
      ++statements;
      // The plan of the statement as written (its parameters unbound).
      sqlite3_stmt* plan = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr), SQLITE_OK)
          << sql;
      while (sqlite3_step(plan) == SQLITE_ROW) {
        const std::string step = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        // An index that narrows the search to an account or a mailbox alone reads it whole.
        const bool whole = step.ends_with("(accountId=?)") || step.ends_with("(mailboxId=?)");
        for (const std::string& table : large)
          if (step.starts_with("SCAN " + table + " ") || step == "SCAN " + table ||
              (whole && step.starts_with("SEARCH " + table + " ")))
            scans.push_back(step + " in: " + sql);
      }
      sqlite3_finalize(plan);
    }
  });
  EXPECT_GT(statements, 10u);
  EXPECT_THAT(scans, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quenvale
