// The side rows of new locations written for a whole batch against those the row triggers write
// one location at a time: two stores take the same writes, one through LocationBatch and one
// row by row, and must hold the same rows after every write.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/store/location_batch.hpp"
#include "core/store/store_error.hpp"
#include "core/store/tests/reads/kept_tables.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace {

using namespace testing;

/// What the two stores are compared by: the side tables as rows (counts counted down to nothing
/// may stay in one and not the other).
const std::vector<std::string> sideTables = {"SELECT mailboxId, date, locationId, threadId FROM locationOrder",
                                             unreadConversationsKept,
                                             unreadCopiesKept,
                                             unreadTalliesKept,
                                             unreadSendersKept,
                                             categoryCountsKept,
                                             flagCountsKept,
                                             conversationSummariesKept};

const std::string locationOrderDerived =
    "SELECT l.mailboxId, m.date, l.id, COALESCE(m.threadId, m.id) FROM messageLocation l JOIN message m ON m.id = "
    "l.messageId";

/// One store of the pair, with the mailboxes of two accounts.
struct Side {
  SyncStore s;
  Account me = s.account("me@example.org");
  Account other = s.account("other@example.org");
  std::int64_t inbox = s.mailbox(*me.id, "INBOX", MailboxRole::inbox);
  std::int64_t archive = s.mailbox(*me.id, "Archive", MailboxRole::archive);
  std::int64_t work = s.mailbox(*me.id, "Work");
  std::int64_t trash = s.mailbox(*me.id, "Trash", MailboxRole::trash);
  std::int64_t junk = s.mailbox(*me.id, "Junk", MailboxRole::junk);
  std::int64_t otherInbox = s.mailbox(*other.id, "INBOX", MailboxRole::inbox);
};

/// A place to write: the message (by its number in the script) in a mailbox, read or not,
/// flagged in a colour or not.
struct Place {
  int message;
  std::int64_t Side::*mailbox;
  bool seen = false;
  std::optional<FlagColor> flag = std::nullopt;
};

/// Writes the same script to both sides; `batched` says which side writes new locations
/// through a LocationBatch.
struct Writer {
  Side& side;
  bool batched;
  std::map<int, std::int64_t> messages{};
  std::int64_t nextUid = 1;

  std::int64_t message(Database& db, int number, std::int64_t Side::*mailbox) {
    if (auto found = messages.find(number); found != messages.end()) return found->second;
    const std::int64_t account = mailbox == &Side::otherInbox ? *side.other.id : *side.me.id;
    Message m =
        Message::make(std::nullopt, account, "<m" + std::to_string(number) + "@x>", "Subject " + std::to_string(number),
                      EmailAddress("Sender", "s" + std::to_string(number % 3) + "@example.org"), {}, {},
                      at(1'700'000'000 + number * 60), std::nullopt, 100, false, number % 4 == 0);
    insertRecord(db, m);
    // Every third message is classified; the others count as primary.
    if (number % 3 == 0)
      db.execute(
          "INSERT INTO classification (messageId, priority, category, model, createdAt) "
          "VALUES (?, 'important', 'updates', 'test', '2024-01-01')",
          {*m.id});
    messages[number] = *m.id;
    return *m.id;
  }

  MessageLocation place(Database& db, const Place& p) {
    const std::int64_t messageId = message(db, p.message, p.mailbox);
    MessageLocation l = MessageLocation::make(std::nullopt, messageId, side.*p.mailbox, nextUid++, p.seen,
                                              p.flag.has_value(), false, {});
    if (p.flag) l.flagColor = rawValue(*p.flag);
    insertRecord(db, l);
    return l;
  }

  /// New locations, in groups: the batch writes the side rows of each group before the next
  /// (as it must before a row of the batch changes), the row-by-row side as it goes.
  void places(const std::vector<std::vector<Place>>& groups,
              const std::function<void(Database&, Writer&)>& between = {}) {
    side.s->dbWriter().write([&](Database& db) {
      std::optional<store::LocationBatch> batch;
      if (batched) batch.emplace(db);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) {
          if (batch) batch->write();
          if (between) between(db, *this);
        }
        for (const Place& p : groups[g]) {
          const MessageLocation l = place(db, p);
          if (batch) batch->inserted(*l.id, l.messageId, l.mailboxId, l.isSeen);
        }
      }
      if (batch) batch->write();
    });
  }

  void sql(const std::string& statement) {
    side.s->dbWriter().write([&](Database& db) { db.execute(statement); });
  }
  std::int64_t id(int number) const { return messages.at(number); }
};

using Script = std::function<void(Writer&)>;

/// The batch of a first sync: new messages read and unread, flagged in colours, in trash and
/// junk, a message placed twice (in one scope and in two, read in the first place and unread in
/// the second), one in another account.
void firstBatch(Writer& w) {
  w.places({{{1, &Side::inbox},
             {2, &Side::inbox},
             {2, &Side::archive, true},
             {3, &Side::work, true, FlagColor::red},
             {4, &Side::trash, false, FlagColor::orange},
             {5, &Side::junk},
             {5, &Side::inbox},
             {6, &Side::inbox, false, FlagColor::blue},
             {6, &Side::work, false, FlagColor::blue},
             {7, &Side::otherInbox, false, FlagColor::red},
             {8, &Side::archive, true},
             {8, &Side::inbox},
             {9, &Side::trash}}});
}

struct Shape {
  const char* name;
  /// What the store holds before the script (written row by row on both sides).
  std::vector<Place> earlier;
};

const std::vector<Shape> shapes = {
    {"empty", {}},
    {"earlier mail in the same mailboxes",
     {{1, &Side::work}, {2, &Side::inbox, true}, {6, &Side::archive, false, FlagColor::green}, {20, &Side::inbox}}},
    {"earlier copies in trash and junk only",
     {{1, &Side::trash}, {3, &Side::junk, false, FlagColor::red}, {5, &Side::trash, true}, {21, &Side::junk}}},
};

/// Every kind of write after the first batch: row writes the triggers keep (read, flagged,
/// moved, removed, reclassified, conversations joined, a message deleted), and batches that
/// place known messages again and change rows between their groups.
const std::vector<std::pair<const char*, Script>> laterWrites = {
    {"read and flagged row by row",
     [](Writer& w) {
       w.sql("UPDATE messageLocation SET isSeen = 1 WHERE messageId = " + std::to_string(w.id(1)));
       w.sql("UPDATE messageLocation SET isFlagged = 1, flagColor = 3 WHERE messageId = " + std::to_string(w.id(2)));
     }},
    {"a batch placing known messages again",
     [](Writer& w) {
       w.places({{{1, &Side::archive},
                  {2, &Side::work, false, FlagColor::red},
                  {4, &Side::inbox, false, FlagColor::orange},
                  {5, &Side::trash},
                  {10, &Side::inbox},
                  {10, &Side::junk}}});
     }},
    {"a batch changing its own rows between groups",
     [](Writer& w) {
       w.places({{{11, &Side::inbox}, {12, &Side::inbox, false, FlagColor::yellow}},
                 {{11, &Side::archive}, {12, &Side::work}, {13, &Side::inbox}}},
                [](Database& db, Writer& wr) {
                  db.execute("UPDATE messageLocation SET isSeen = 1 WHERE messageId = ?", {wr.id(11)});
                  db.execute("UPDATE message SET threadId = ? WHERE id = ?", {wr.id(1), wr.id(12)});
                });
     }},
    {"moved, removed and reclassified row by row",
     [](Writer& w) {
       w.sql("UPDATE messageLocation SET mailboxId = (SELECT id FROM mailbox WHERE name = 'Trash') WHERE messageId = " +
             std::to_string(w.id(6)) +
             " AND isFlagged = 1 AND mailboxId = (SELECT id FROM mailbox WHERE name = 'Work')");
       w.sql("DELETE FROM messageLocation WHERE messageId = " + std::to_string(w.id(2)) +
             " AND mailboxId = (SELECT id FROM mailbox WHERE name = 'Archive')");
       w.sql("UPDATE classification SET category = 'social' WHERE messageId = " + std::to_string(w.id(3)));
     }},
    {"conversations joined and a message deleted",
     [](Writer& w) {
       w.sql("UPDATE message SET threadId = " + std::to_string(w.id(1)) + " WHERE id IN (" + std::to_string(w.id(5)) +
             ", " + std::to_string(w.id(10)) + ")");
       w.sql("DELETE FROM message WHERE id = " + std::to_string(w.id(4)));
     }},
    {"a last batch after all of it",
     [](Writer& w) {
       w.places({{{1, &Side::work, false, FlagColor::red}, {14, &Side::inbox}, {14, &Side::archive, true}}});
     }},
};

TEST(LocationBatch, WritesTheRowsTheTriggersWriteForEveryShapeAfterEveryWrite) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Side rows;
    Side batch;
    Writer rowWriter{rows, false};
    Writer batchWriter{batch, true};
    for (Writer* w : {&rowWriter, &batchWriter})
      w->side.s->dbWriter().write([&](Database& db) {
        for (const Place& p : shape.earlier) w->place(db, p);
      });

    auto compare = [&](const std::string& after) {
      SCOPED_TRACE("after " + after);
      rows.s->dbWriter().read([&](Database& r) {
        batch.s->dbWriter().read([&](Database& b) {
          for (const std::string& table : sideTables) EXPECT_EQ(sortedRows(b, table), sortedRows(r, table)) << table;
          // And both are what the locations and messages make of them.
          expectSameRows(b, locationOrderDerived, sideTables.front());
          expectSameRows(b, unreadConversationsDerived, unreadConversationsKept);
          expectSameRows(b, unreadCopiesDerived, unreadCopiesKept);
          expectSameRows(b, categoryCountsDerived, categoryCountsKept);
          expectSameRows(b, flagCountsDerived, flagCountsKept);
        });
      });
    };

    firstBatch(rowWriter);
    firstBatch(batchWriter);
    compare("the first batch");
    for (const auto& [name, script] : laterWrites) {
      script(rowWriter);
      script(batchWriter);
      compare(name);
    }
    // The script reached every kind of scope.
    batch.s->dbWriter().read([](Database& db) {
      EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM flagCount WHERE scope LIKE 'c%' AND total > 0"), 0);
      EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM categoryCount WHERE scope = 'rtrash' AND total > 0"), 0);
      EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM unreadConversation WHERE unread > 1"), 0);
    });
  }
}

TEST(LocationBatch, BatchesDoNotNestAndEndWithTheRowTriggersBack) {
  Side side;
  Writer w{side, false};
  side.s->dbWriter().write([&](Database& db) {
    {
      store::LocationBatch batch(db);
      EXPECT_TRUE(db.locationsDeferred());
      try {
        store::LocationBatch inner(db);
        ADD_FAILURE() << "a batch began inside another";
      } catch (const StoreError& e) {
        EXPECT_EQ(e.kind(), StoreError::Kind::misuse);
      }
    }
    EXPECT_FALSE(db.locationsDeferred());
    // Without a batch, a new location gets its side rows from the triggers at once.
    w.place(db, {1, &Side::inbox, false, FlagColor::red});
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM locationOrder"), 1);
    EXPECT_EQ(db.fetchInt64("SELECT total FROM flagCount WHERE scope = 'f'"), 1);
  });
}

}  // namespace
}  // namespace quenvale
