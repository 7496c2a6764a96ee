// The inbox overview on a real store.

#include <gtest/gtest.h>

#include <random>

#include "api/service/tests/service_store.hpp"

namespace mailapi::testing {
namespace {

// Checks the numbers MailService::inboxSummary gives, in two ways. The first tests run on an empty
// store and on the small store of the ServiceStore fixture, where the expected counts are written
// out by hand. The InboxSummaryShapes tests fill a store with seeded random mail, change it step
// by step through SQL, and after the steps compare the service's answer with referenceSummary,
// which counts the same things afresh from the mail tables. Both sides get the same fixed time
// there, so the count for today cannot differ because the clock moved on.
TEST(InboxSummaryTest, EmptyStoreHasZerosAndEmptyLists) {
  quenvale::testing::TempFolder folder;
  MailService service(AppDatabase::openShared(folder.path()), nullptr);
  EXPECT_EQ(service.inboxSummary(), InboxSummary{});
  EXPECT_EQ(jsonText(service.inboxSummary()),
            "{\"accounts\":[],\"flagged\":0,\"receivedToday\":0,\"topUnreadSenders\":[],\"unreadByCategory\":{},"
            "\"unreadImportant\":0,\"unreadInInboxes\":0,\"unreadNewsletters\":0}");
}

// Joins the Google Test fixture with ServiceStore, from which the tests take service, store, the
// account and mailbox ids, and the header and at helpers. Google Test builds a new fixture object
// for each test, so changes made in one test do not reach the next.
class InboxSummaryStore : public ::testing::Test, public ServiceStore {};

TEST_F(InboxSummaryStore, Counts) {
  // Today, seen from t0 + 350: plan, reply, invoice are older; old (Trash), roadmap and demo newer.
  const auto summary = service.inboxSummary(at(t0 + 10));
  // Unread inbox copies: plan (A) and the demo message.
  EXPECT_EQ(summary.unreadInInboxes, 2);
  // Flagged outside Trash and Junk: reply (Inbox) and roadmap (Projects).
  EXPECT_EQ(summary.flagged, 2);
  // The demo account is listed, marked, as its inbox copy counts above.
  ASSERT_EQ(summary.accounts.size(), 2u);
  EXPECT_EQ(summary.accounts[0].account, "Work mail");
  EXPECT_EQ(summary.accounts[0].unreadInInbox, 1);
  // demo is an optional: an ordinary account leaves it empty instead of holding false, and just
  // the demo account holds true.
  EXPECT_EQ(summary.accounts[0].demo, std::nullopt);
  EXPECT_EQ(summary.accounts[1].account, "Demo");
  EXPECT_EQ(summary.accounts[1].unreadInInbox, 1);
  EXPECT_EQ(summary.accounts[1].demo, true);
  // The whole map is compared, so this also shows that a category without unread mail has no
  // entry, not an entry of 0. The 2 matches unreadInInboxes above, as each unread inbox copy falls
  // into exactly one category.
  EXPECT_EQ(summary.unreadByCategory, (std::map<std::string, std::int64_t>{{"primary", 2}}));
  // Roadmap is important but read.
  EXPECT_EQ(summary.unreadImportant, 0);
  EXPECT_EQ(summary.topUnreadSenders.size(), 2u);
}

TEST_F(InboxSummaryStore, TodayCountsMessagesOutsideTrashAndJunkOnce) {
  // The dates are set from local midnight and not as some minutes before now, which would fall on
  // yesterday when the test runs shortly after midnight.
  const Date midnight = AppDatabase::startOfLocalDay(std::chrono::system_clock::now());
  auto today = header(9, "<today@x>", EmailAddress("T", "t@x.org"), "Today", 0, false);
  today.date = midnight + std::chrono::minutes(1);
  store->saveHeaders({today}, accountA, inbox);
  // The same header goes into a second mailbox, so one message has a copy in Inbox and one in
  // Trash. It must count through its Inbox copy, and just once. The Junk message below has no copy
  // elsewhere and must add nothing, which leaves 1.
  store->saveHeaders({today}, accountA, trash);
  auto junkToday = header(9, "<junk-today@x>", EmailAddress("J", "j@x.org"), "Junk", 0, false);
  junkToday.date = midnight + std::chrono::minutes(2);
  store->saveHeaders({junkToday}, accountA, junk);
  EXPECT_EQ(service.inboxSummary().receivedToday, 1);
}

TEST_F(InboxSummaryStore, SendersGroupIgnoringCaseAndAtMostTen) {
  std::vector<SyncedHeader> headers;
  // Sender i gets i + 1 messages: sender0 one, sender10 eleven. That makes eleven groups with
  // different counts, so the cut after ten has one right answer: sender10 down to sender1 stay and
  // sender0 falls out.
  for (int i = 0; i < 11; ++i) {
    for (int j = 0; j <= i; ++j) {
      // The step of 20 keeps the uids of different senders apart, since j is at most 10: sender 0
      // has 100, sender 1 has 120 and 121, sender 10 has 300 to 310.
      headers.push_back(header(100 + i * 20 + j, "<s" + std::to_string(i) + "-" + std::to_string(j) + "@x>",
                               EmailAddress("", (j % 2 ? "Sender" : "sender") + std::to_string(i) + "@x.org"), "Hi",
                               1000 + i, false));
    }
  }
  store->saveHeaders(headers, accountA, inbox);
  const auto senders = service.inboxSummary().topUnreadSenders;
  ASSERT_EQ(senders.size(), 10u);
  EXPECT_EQ(senders[0].unread, 11);  // sender10 in both letter cases, counted together
  // The lower-case spelling is enough to look for: sender0 has the single message j = 0, and the
  // capital S is used for odd j only.
  for (const auto& sender : senders) EXPECT_NE(sender.from, "sender0@x.org");
}

TEST_F(InboxSummaryStore, ImportantCountsEveryMailboxButCategoryOnlyInboxes) {
  // Turns the read, important roadmap message in Projects into an unread one. It must then raise
  // unreadImportant, which looks beyond the inboxes, while its category stays out of
  // unreadByCategory, which does not.
  store->dbWriter().write(
      [&](Database& d) { d.execute("UPDATE messageLocation SET isSeen = 0 WHERE mailboxId = ?", {projects}); });
  const auto summary = service.inboxSummary();
  EXPECT_EQ(summary.unreadImportant, 1);
  EXPECT_EQ(summary.unreadByCategory.count("updates"), 0u);
}

/// The overview as eight aggregate statements straight on the mail tables, in one read: the
/// reference the overview must equal field by field.
InboxSummary referenceSummary(AppDatabase& store, Date now) {
  const std::string inboxCondition = "l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox')";
  // The roles are tested inside the subquery and the ids outside it. A mailbox whose role is NULL
  // is therefore not in the excluded set and its copies count; a direct role NOT IN (...) would
  // give NULL for it and drop them.
  const std::string notTrashOrJunk = "l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";
  return store.dbWriter().read([&](Database& db) {
    InboxSummary summary;
    // Runs a statement that yields one number and takes a missing value as 0.
    auto count = [&](const std::string& sql, const Arguments& arguments = {}) {
      return db.fetchInt64(sql, arguments).value_or(0);
    };
    // Counts copies, not messages: one message that is unread in two inboxes adds 2.
    summary.unreadInInboxes = count("SELECT COUNT(*) FROM messageLocation l WHERE l.isSeen = 0 AND " + inboxCondition);
    // DISTINCT is needed because the join yields a row per copy: a message in both Inbox and
    // Archive would otherwise count twice. There is no upper bound, so a message dated after now
    // counts as well.
    summary.receivedToday = count(
        "SELECT COUNT(DISTINCT m.id) FROM message m JOIN messageLocation l ON l.messageId = m.id\nWHERE m.date >= ? "
        "AND " +
            notTrashOrJunk,
        {toSQL(AppDatabase::startOfLocalDay(now))});
    summary.flagged = count("SELECT COUNT(*) FROM messageLocation l WHERE l.isFlagged = 1 AND " + notTrashOrJunk);
    summary.unreadNewsletters = count(
        "SELECT COUNT(*) FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
        "WHERE l.isSeen = 0 AND m.isNewsletter = 1 AND " +
        inboxCondition);
    // The conditions on role and isSeen stand in the ON clauses, not in a WHERE, so an account
    // without an inbox or without unread mail keeps its row. COUNT(l.id) skips the NULLs of such a
    // row and gives 0. An account with two inboxes gets the sum of both.
    db.forEach(
        "SELECT a.displayName AS name, COUNT(l.id) AS n FROM account a\n"
        "LEFT JOIN mailbox b ON b.accountId = a.id AND b.role = 'inbox'\n"
        "LEFT JOIN messageLocation l ON l.mailboxId = b.id AND l.isSeen = 0\n"
        "GROUP BY a.id ORDER BY a.id",
        {}, [&](const Row& row) {
          summary.accounts.push_back({row.text("name"), row.int64("n")});
        });
    db.forEach(
        "SELECT m.fromAddress AS address, MAX(m.fromName) AS name, COUNT(*) AS n\n"
        "FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
        "WHERE l.isSeen = 0 AND " +
            inboxCondition + "\nGROUP BY lower(m.fromAddress) ORDER BY n DESC LIMIT 10",
        {}, [&](const Row& row) {
          summary.topUnreadSenders.push_back({row.text("address"), row.optionalText("name"), row.int64("n")});
        });
    // A message without a classification row comes through the LEFT JOIN with NULL and counts as
    // primary. GROUP BY 1 groups by that first result column, so such mail and mail classified as
    // primary share one entry.
    db.forEach(
        "SELECT COALESCE(c.category, 'primary') AS category, COUNT(*) AS n\n"
        "FROM messageLocation l LEFT JOIN classification c ON c.messageId = l.messageId\n"
        "WHERE l.isSeen = 0 AND " +
            inboxCondition + " GROUP BY 1",
        {}, [&](const Row& row) { summary.unreadByCategory[row.text("category")] = row.int64("n"); });
    // The inner join leaves out unclassified mail, which has no priority to test. Unlike the
    // categories, this covers each mailbox that is neither trash nor junk.
    summary.unreadImportant = count(
        "SELECT COUNT(*) FROM messageLocation l JOIN classification c ON c.messageId = l.messageId\n"
        "WHERE l.isSeen = 0 AND c.priority = 'important' AND " +
        notTrashOrJunk);
    return summary;
  });
}

// The list sizes are asserted before the loops, because the loops index both lists by the expected
// size. A failed ASSERT leaves this function only; the calling test goes on. The demo mark of an
// account is not compared, as referenceSummary does not fill it.
void expectSummariesEqual(const InboxSummary& actual, const InboxSummary& expected) {
  EXPECT_EQ(actual.unreadInInboxes, expected.unreadInInboxes);
  EXPECT_EQ(actual.receivedToday, expected.receivedToday);
  EXPECT_EQ(actual.flagged, expected.flagged);
  EXPECT_EQ(actual.unreadNewsletters, expected.unreadNewsletters);
  ASSERT_EQ(actual.accounts.size(), expected.accounts.size());
  for (std::size_t i = 0; i < expected.accounts.size(); ++i) {
    EXPECT_EQ(actual.accounts[i].account, expected.accounts[i].account) << i;
    EXPECT_EQ(actual.accounts[i].unreadInInbox, expected.accounts[i].unreadInInbox) << i;
  }
  ASSERT_EQ(actual.topUnreadSenders.size(), expected.topUnreadSenders.size());
  for (std::size_t i = 0; i < expected.topUnreadSenders.size(); ++i) {
    EXPECT_EQ(actual.topUnreadSenders[i].from, expected.topUnreadSenders[i].from) << i;
    EXPECT_EQ(actual.topUnreadSenders[i].name, expected.topUnreadSenders[i].name) << i;
    EXPECT_EQ(actual.topUnreadSenders[i].unread, expected.topUnreadSenders[i].unread) << i;
  }
  EXPECT_EQ(actual.unreadByCategory, expected.unreadByCategory);
  EXPECT_EQ(actual.unreadImportant, expected.unreadImportant);
}

/// A store of many shapes written straight into the mail tables (the kept table follows through
/// its triggers): three accounts (one a demo, one with two inboxes, one without an inbox), senders
/// that differ only in letter case, with and without names (one never named), non-ASCII letters that lower() keeps,
/// many senders with equal counts around the tenth place, newsletters, classifications of every
/// kind, copies in several mailboxes, and messages received today.
class InboxSummaryShapes : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the service and the store are gone before the
  // folder that holds the database. The folder must stay declared first.
  quenvale::testing::TempFolder folder;
  std::shared_ptr<AppDatabase> store = AppDatabase::openShared(folder.path());
  MailService service{store, nullptr};
  // A fixed seed makes the engine yield the same numbers on each run, so a failure can be
  // repeated. Adding or removing a draw anywhere shifts all the later ones and changes the data of
  // the steps after it.
  std::mt19937 random{20261217};
  const Date now = std::chrono::system_clock::now();
  // Ids in the order of insertion, which the tests address by position. For mailboxes, 0 to 5
  // belong to Work, 6 to 11 to Demo and 12 to 17 to Home, each as inbox, sent, trash, junk,
  // archive, Folder; 18 is Home's second inbox and 19 the folder of the account without an inbox.
  std::vector<std::int64_t> accounts, mailboxes;
  // Runs on over all mailboxes and is never reset, so a copy moved to another mailbox cannot meet
  // its own uid there.
  std::int64_t nextUID = 1;

  // Draws from 0 to below - 1, so below must be at least 1. pick(3) == 0 is true about one time in
  // three.
  std::int64_t pick(std::int64_t below) { return std::uniform_int_distribution<std::int64_t>(0, below - 1)(random); }
  // The list must not be empty: the range handed to the distribution would then end at -1, before
  // its start.
  template <class T>
  const T& pickFrom(const std::vector<T>& values) {
    return values[static_cast<std::size_t>(pick(static_cast<std::int64_t>(values.size())))];
  }

  void SetUp() override {
    store->dbWriter().write([&](Database& db) {
      const std::vector<std::pair<std::string, bool>> names = {
          {"Work", false}, {"Demo", true}, {"Home", false}, {"No inbox", false}};
      for (const auto& [name, demo] : names) {
        db.execute(
            "INSERT INTO account (email, displayName, imapHost, imapPort, imapSecurity, smtpHost, smtpPort, "
            "smtpSecurity, authType, provider, createdAt, isDemo) VALUES (?, ?, 'h', 993, 'tls', 'h', 465, 'tls', "
            "'password', 'generic', ?, ?)",
            {name + "@example.org", name, toSQL(now), toSQL(demo)});
        accounts.push_back(*db.fetchInt64("SELECT last_insert_rowid()"));
      }
      auto addMailbox = [&](std::int64_t account, const std::string& path, const std::optional<std::string>& role) {
        db.execute("INSERT INTO mailbox (accountId, path, name, role) VALUES (?, ?, ?, ?)",
                   {account, path, path, role ? SQLValue(*role) : SQLValue(nullptr)});
        mailboxes.push_back(*db.fetchInt64("SELECT last_insert_rowid()"));
      };
      // Stops before the fourth account, which gets a plain folder below and so stays without an
      // inbox. The order of these calls fixes the positions used in the tests.
      for (std::size_t a = 0; a < 3; ++a) {
        for (const char* role : {"inbox", "sent", "trash", "junk", "archive"}) addMailbox(accounts[a], role, role);
        addMailbox(accounts[a], "Folder", std::nullopt);
      }
      addMailbox(accounts[2], "Second inbox", std::string("inbox"));
      addMailbox(accounts[3], "Folder", std::nullopt);
    });
    addMessages(400);
  }

  void addMessages(int count) {
    const std::vector<std::string> addresses = {
        "ann@x.org",           "Ann@X.org",    "ANN@x.org",    "bob@x.org",   "BOB@x.org",  "\xc3\x89lodie@x.org",
        "\xc3\xa9lodie@x.org", "carl@y.org",   "dora@y.org",   "eve@y.org",   "finn@y.org", "gus@y.org",
        "hana@y.org",          "ivo@y.org",    "jan@y.org",    "kim@y.org",   "Kim@y.org",  "lea@y.org",
        "max@y.org",           "nobody@z.org", "Nobody@z.org", "NOBODY@z.org"};
    // The two empty entries give "no name" two chances in nine. NULL, the empty text and names
    // that differ only in case are all there because the largest name of a group decides what is
    // shown.
    const std::vector<std::optional<std::string>> names = {std::nullopt, std::nullopt, "Ann", "ann", "Ann B",
                                                           "",           "\xc3\x81nn", "Bob", "Kim"};
    const std::vector<std::string> categories = {"primary", "transactions", "updates", "promotions"};
    const std::vector<std::string> priorities = {"important", "normal", "low"};
    store->dbWriter().write([&](Database& db) {
      for (int i = 0; i < count; ++i) {
        // About a quarter of the messages fall in the last hour, the rest between 48 and 547 hours
        // back, which is before today in any case. If the last hour reaches over midnight, both
        // sides of the comparison still use the same now.
        const auto date =
            pick(4) == 0 ? now - std::chrono::minutes(pick(60)) : now - std::chrono::hours(48 + pick(500));
        const auto& address = pickFrom(addresses);
        // One sender never has a name: its address is that of its group's last row.
        const auto& name = address.ends_with("@z.org") ? names.front() : pickFrom(names);
        // pick(3) indexes accounts directly, so the list must hold at least three ids, also after
        // a test has removed some. The account is drawn apart from the mailboxes below, so a copy
        // may lie in another account's mailbox.
        db.execute(
            "INSERT INTO message (accountId, subject, fromName, fromAddress, toAddresses, ccAddresses, date, snippet, "
            "size, hasAttachments, contentHash, isNewsletter) VALUES (?, 's', ?, ?, '[]', '[]', ?, '', 1, 0, 'h', ?)",
            {accounts[static_cast<std::size_t>(pick(3))], name ? SQLValue(*name) : SQLValue(nullptr), address,
             toSQL(date), toSQL(pick(3) == 0)});
        // Read at once, before the next insert replaces it. Rows that triggers insert do not
        // disturb it: SQLite restores the value when a trigger ends.
        const std::int64_t message = *db.fetchInt64("SELECT last_insert_rowid()");
        for (std::int64_t copies = 1 + pick(3); copies > 0; --copies) {
          db.execute(
              "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords) "
              "VALUES (?, ?, ?, ?, ?, 0, '[]')",
              {message, pickFrom(mailboxes), nextUID++, toSQL(pick(3) == 0), toSQL(pick(4) == 0)});
        }
        // About a third of the messages get no classification, which exercises the fallback to
        // primary.
        if (pick(3) != 0) {
          db.execute(
              "INSERT INTO classification (messageId, priority, category, model, createdAt) VALUES (?, ?, ?, 'rules', "
              "?)",
              {message, pickFrom(priorities), pickFrom(categories), toSQL(now)});
        }
      }
    });
  }

  /// `count` unread messages from `address`, each with one copy in `mailbox`.
  void addUnreadFrom(const std::string& address, std::int64_t mailbox, int count) {
    store->dbWriter().write([&](Database& db) {
      for (int i = 0; i < count; ++i) {
        db.execute(
            "INSERT INTO message (accountId, subject, fromName, fromAddress, toAddresses, ccAddresses, date, snippet, "
            "size, hasAttachments, contentHash, isNewsletter) VALUES (?, 's', NULL, ?, '[]', '[]', ?, '', 1, 0, 'h', "
            "0)",
            {accounts.front(), address, toSQL(now - std::chrono::hours(72))});
        // last_insert_rowid() is still the message inserted just above, so the two statements must
        // stay next to each other in the same write.
        db.execute(
            "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords) "
            "VALUES (last_insert_rowid(), ?, ?, 0, 0, 0, '[]')",
            {mailbox, nextUID++});
      }
    });
  }

  /// Runs `sql` with the ids of about one row in `every` of `table` (and, for ?2, a mailbox).
  void changeSome(const std::string& table, int every, const std::string& sql) {
    store->dbWriter().write([&](Database& db) {
      // The ids are collected first, so the table is not changed while it is being read.
      std::vector<std::int64_t> ids;
      db.forEach("SELECT " + std::string(table == "classification" ? "messageId" : "id") + " FROM " + table, {},
                 [&](const Row& row) { ids.push_back(row.int64(0)); });
      for (std::int64_t id : ids)
        if (pick(every) == 0) {
          // The id is always the first value. A mailbox is drawn and passed only when the
          // statement names ?2.
          if (sql.find("?2") != std::string::npos)
            db.execute(sql, {id, pickFrom(mailboxes)});
          else
            db.execute(sql, {id});
        }
    });
  }

  // Also demands ten senders in the reference, so it suits only stores that hold at least ten
  // unread ones; emptier states are compared through expectSummariesEqual directly.
  void expectSameAsReference(const std::string& after) {
    SCOPED_TRACE(after);
    const auto expected = referenceSummary(*store, now);
    expectSummariesEqual(service.inboxSummary(now), expected);
    // The shapes reach what they are meant to: more than ten senders, ties at the cut.
    EXPECT_EQ(expected.topUnreadSenders.size(), 10u);
  }
};

TEST_F(InboxSummaryShapes, EqualsTheAggregateStatementsAfterEveryKindOfChange) {
  expectSameAsReference("mail added");
  changeSome("messageLocation", 3, "UPDATE messageLocation SET isSeen = 1 - isSeen WHERE id = ?");
  changeSome("messageLocation", 4, "UPDATE messageLocation SET isFlagged = 1 - isFlagged WHERE id = ?");
  expectSameAsReference("read and flagged");
  // The numbered parameters are needed because the mailbox comes first in the statement while the
  // id is passed first. Moves reach trash and junk too, so flagged and important copies enter and
  // leave the counts.
  changeSome("messageLocation", 5, "UPDATE messageLocation SET mailboxId = ?2 WHERE id = ?1");
  expectSameAsReference("moved");
  // Changes only the case of ASCII letters: the groups stay as they are, but the spelling shown
  // for one may change.
  changeSome("message", 6, "UPDATE message SET fromAddress = upper(fromAddress) WHERE id = ?");
  changeSome("message", 6, "UPDATE message SET fromName = 'Zoe', isNewsletter = 1 - isNewsletter WHERE id = ?");
  changeSome("message", 9, "UPDATE message SET fromName = NULL WHERE id = ?");
  expectSameAsReference("senders changed");
  // OR REPLACE covers messages with and without a classification in one statement. The delete
  // further down sends unread mail back to primary.
  changeSome("message", 7,
             "INSERT OR REPLACE INTO classification (messageId, priority, category, model, createdAt) "
             "VALUES (?, 'important', 'updates', 'model', '2026-01-01')");
  changeSome("classification", 6,
             "UPDATE classification SET priority = 'low', category = 'promotions' WHERE messageId = ?");
  changeSome("classification", 6, "DELETE FROM classification WHERE messageId = ?");
  expectSameAsReference("classified again");
  changeSome("message", 10, "DELETE FROM message WHERE id = ?");
  expectSameAsReference("messages deleted");
  store->dbWriter().write([&](Database& db) {
    // By position: Demo's Folder becomes its second inbox, and Home's sent mailbox loses its role,
    // which should move no count since sent is neither inbox, trash nor junk. Home's trash and the
    // whole Work account are deleted at the end.
    db.execute("UPDATE mailbox SET role = 'inbox' WHERE id = ?", {mailboxes[11]});
    db.execute("UPDATE mailbox SET role = NULL WHERE id = ?", {mailboxes[13]});
    // A trash that is one no longer, and a folder that becomes junk: their flagged copies count
    // and no longer count.
    db.execute("UPDATE mailbox SET role = NULL WHERE id = ?", {mailboxes[8]});
    db.execute("UPDATE mailbox SET role = 'junk' WHERE id = ?", {mailboxes[17]});
    db.execute("DELETE FROM mailbox WHERE id = ?", {mailboxes[14]});
    db.execute("DELETE FROM account WHERE id = ?", {accounts[0]});
  });
  // The first account's six mailboxes went with it.
  const std::int64_t deletedMailbox = mailboxes[14];
  // The id was copied out because std::erase takes the value by reference, and an element of the
  // same vector would change while the others shift down. Both lists must be pruned before
  // addMessages, which would otherwise draw ids that no longer exist.
  std::erase(mailboxes, deletedMailbox);
  mailboxes.erase(mailboxes.begin(), mailboxes.begin() + 6);
  accounts.erase(accounts.begin());
  addMessages(100);
  expectSameAsReference("mailboxes and an account changed, more mail");
  // Every copy read, then all unread again: the kept table empties and fills in step.
  store->dbWriter().write([](Database& db) { db.execute("UPDATE messageLocation SET isSeen = 1"); });
  const auto none = service.inboxSummary(now);
  EXPECT_EQ(none.unreadInInboxes, 0);
  EXPECT_TRUE(none.topUnreadSenders.empty());
  // Compared directly, since no unread sender is left and expectSameAsReference would ask for ten.
  expectSummariesEqual(none, referenceSummary(*store, now));
  store->dbWriter().write([](Database& db) { db.execute("UPDATE messageLocation SET isSeen = 0"); });
  expectSameAsReference("all unread");
}

TEST_F(InboxSummaryShapes, FindsTheBusiestSendersOverSeveralInboxes) {
  const std::int64_t work = mailboxes[0], home = mailboxes[12], secondHome = mailboxes[18];
  // Below the tenth place in each inbox it is in, first over all of them.
  for (int i = 0; i < 12; ++i) {
    // Twelve senders with 30 each fill more than ten places in the first inbox of Work and of
    // Home, so a sender with 25 there is outside the first ten of both.
    addUnreadFrom("work" + std::to_string(i) + "@busy.org", work, 30);
    addUnreadFrom("home" + std::to_string(i) + "@busy.org", home, 30);
  }
  // Three spellings in three inboxes form one group: 3 x 25 = 75, well above 30. Taking the first
  // ten of each inbox and merging them could lose the copies in Work and Home.
  addUnreadFrom("everywhere@busy.org", work, 25);
  addUnreadFrom("Everywhere@busy.org", home, 25);
  addUnreadFrom("EVERYWHERE@busy.org", secondHome, 25);
  expectSameAsReference("one sender spread over the inboxes");
  EXPECT_EQ(service.inboxSummary(now).topUnreadSenders.front().unread, 75);
  // Only hundreds of senders with a copy or two each, spread over the inboxes.
  store->dbWriter().write([](Database& db) { db.execute("UPDATE messageLocation SET isSeen = 1"); });
  // Odd numbers put two messages into Home's first inbox, even ones a single message into its
  // second. So 300 senders tie at 2 for ten places, and the order among equals decides the result.
  for (int i = 0; i < 600; ++i)
    addUnreadFrom("thin" + std::to_string(i) + "@many.org", i % 2 ? home : secondHome, 1 + i % 2);
  store->dbWriter().write([](Database& db) { db.execute("DELETE FROM message WHERE fromAddress LIKE '%@busy.org'"); });
  expectSameAsReference("many senders with few copies each");
}

}  // namespace
}  // namespace mailapi::testing
