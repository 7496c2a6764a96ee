/*
 * Feeds the store what a mail server reports over time (vanished UIDs, changed flags, attachment
 * lists, message bodies) and checks the rows that result. Most tests share a fixture with one
 * account and three mailboxes: they save headers, apply changes and read back. Removing vanished
 * UIDs also gets two tests with stores of their own. One compares the tables with those of a store
 * cleaned by a sweep over its messages, the other counts SQLite steps at two store sizes. The body
 * test runs a table of inputs and checks that nothing but the body fields changed.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <variant>

#include "core/store/tests/sync/sync_fixture.hpp"
#include "core/text/content_hash.hpp"
#include "core/text/html_reader.hpp"

namespace quenvale {
namespace {

using namespace testing;

struct SyncUpdates : ::testing::Test {
  SyncStore s;
  Account account = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*account.id, "INBOX", MailboxRole::inbox);
  std::int64_t all = s.mailbox(*account.id, "[Gmail]/All Mail", MailboxRole::all);
  std::int64_t work = s.mailbox(*account.id, "Work");

  void save(std::vector<SyncedHeader> headers, std::int64_t mailbox) { s->saveHeaders(headers, *account.id, mailbox); }
  template <class F>
  auto write(F body) {
    return s->dbWriter().write([&](Database& db) { return body(db); });
  }
  template <class F>
  auto read(F body) {
    return s->dbWriter().read([&](Database& db) { return body(db); });
  }
};

TEST_F(SyncUpdates, VanishedUidsLosePlacesThenOrphansGo) {
  SyncedHeader both = header(1, "<both@x>");
  SyncedHeader only = header(2, "<only@x>");
  only.attachments = {part("a.pdf")};
  save({both, only}, inbox);
  save({header(7, "<both@x>")}, work);
  const std::int64_t bothId = s.messageAt(inbox, 1);

  // UID 99 lies nowhere and must be ignored. The message of UID 1 still has a place in Work and
  // stays; that of UID 2 had no other and goes, its attachment row with it.
  write([&](Database& db) { AppDatabase::deleteVanished(db, {1, 2, 99}, inbox); });
  EXPECT_TRUE(s.places(inbox).empty());
  EXPECT_EQ(s.messageAt(work, 7), bothId);
  EXPECT_EQ(s.count("message"), 1);
  EXPECT_EQ(s.count("attachment"), 0);
  EXPECT_EQ(s.removalVersion(inbox), 2);

  // A message some other write left in no mailbox is not this call's business, whatever the
  // list: only the messages of the vanished places are looked at.
  write([&](Database& db) { db.execute("DELETE FROM messageLocation WHERE mailboxId = ?", {work}); });
  write([&](Database& db) { AppDatabase::deleteVanished(db, {}, inbox); });
  // These UIDs were removed above, so no place matches now and the message left without a place
  // must survive.
  write([&](Database& db) { AppDatabase::deleteVanished(db, {1, 2}, inbox); });
  EXPECT_TRUE(s.message(bothId));

  // 1,001 UIDs go in three statements; places at the group edges all go.
  std::vector<SyncedHeader> batch;
  // In groups of 500 the list 10 to 1010 splits into 10 to 509, 510 to 1009 and 1010 alone, so
  // these places sit on the first and last UIDs of the groups. 2000 is outside the list and must
  // stay.
  for (std::int64_t uid : {10, 509, 510, 1009, 1010, 2000}) batch.push_back(header(uid, std::nullopt));
  save(batch, inbox);
  std::vector<std::int64_t> vanished;
  for (std::int64_t uid = 10; uid <= 1010; ++uid) vanished.push_back(uid);
  write([&](Database& db) { AppDatabase::deleteVanished(db, vanished, inbox); });
  ASSERT_EQ(s.places(inbox).size(), 1u);
  EXPECT_EQ(s.places(inbox)[0].uid, 2000);
}

// Every row of every table of a store, table by table (the index tables behind the full-text
// tables left out), and the message ids the message text index finds for a few terms: the
// messages, their places and everything kept in step with them.
std::map<std::string, std::vector<std::string>> storeRows(SyncStore& s) {
  // Blobs are shown by length only, so two of equal size with different contents look the same.
  auto rendered = [](const SQLValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>)
            return "NULL";
          else if constexpr (std::is_same_v<T, std::string>)
            return "'" + v + "'";
          else if constexpr (std::is_same_v<T, Blob>)
            return "blob of " + std::to_string(v.size());
          else
            return std::to_string(v);
        },
        value);
  };
  std::map<std::string, std::vector<std::string>> rows;
  s->dbWriter().read([&](Database& db) {
    std::vector<std::string> virtualTables;
    std::vector<std::string> tables;
    // The second column is 1 for a virtual table. These names are gathered in full before the loop
    // below, which needs them all to tell the index tables apart.
    db.forEach("SELECT name, sql LIKE 'CREATE VIRTUAL%' FROM sqlite_master WHERE type = 'table' ORDER BY name", {},
               [&](const Row& row) {
                 if (row.int64(1)) virtualTables.push_back(row.text(0));
                 tables.push_back(row.text(0));
               });
    for (const auto& table : tables) {
      // Full-text search keeps its data in tables named after the virtual one, such as
      // message_ft_data for message_ft. Their contents depend on how the index was built up, so
      // stores with equal messages may differ there.
      const bool indexTable = std::any_of(virtualTables.begin(), virtualTables.end(),
                                          [&](const std::string& v) { return table.starts_with(v + "_"); });
      // The message text index holds no text of its own; it is read by the searches below.
      if (table.starts_with("sqlite_") || indexTable || table == "message_ft") continue;
      auto& lines = rows[table];
      db.forEach("SELECT * FROM \"" + table + "\"", {}, [&](const Row& row) {
        std::string line;
        for (int i = 0; i < row.columnCount(); ++i) line += rendered(row.value(i)) + "|";
        lines.push_back(std::move(line));
      });
      std::sort(lines.begin(), lines.end());
    }
    // A term without a hit adds no key, so a caller notices it by the number of entries.
    for (const char* term : {"hello", "ann", "body"})
      for (std::int64_t id :
           db.fetchInt64s("SELECT rowid FROM message_ft WHERE message_ft MATCH ? ORDER BY rowid", {term}))
        rows[std::string("message_ft ") + term].push_back(std::to_string(id));
  });
  return rows;
}

TEST(SyncVanished, LeaveWhatTheWholeStoreSweepLeaves) {
  // Two stores alike: one has vanished UIDs removed by the call, the other by deleting the places
  // and then every message of the store without a place. Both must end up the same.
  auto build = [](SyncStore& s) {
    const std::int64_t accountId = *s.account("me@example.org").id;
    const std::int64_t inbox = s.mailbox(accountId, "INBOX", MailboxRole::inbox);
    const std::int64_t work = s.mailbox(accountId, "Work");
    std::vector<SyncedHeader> headers;
    for (std::int64_t uid = 1; uid <= 12; ++uid) {
      // UIDs 1, 4, 7 and 10 start a conversation and the two after each reply to the one before:
      // 1, 2, 3 form a chain, then 4, 5, 6. The list of vanished UIDs below takes one whole chain
      // out of the inbox, the start of another and the ends of two more.
      SyncedHeader h = uid % 3 == 1
                           ? header(uid, "<m" + std::to_string(uid) + "@x>")
                           : reply(uid, "<m" + std::to_string(uid) + "@x>", "<m" + std::to_string(uid - 1) + "@x>",
                                   {"<m" + std::to_string(uid - 1) + "@x>"});
      h.flags.seen = uid % 2 == 0;
      if (uid % 4 == 0) h.attachments = {part("report-" + std::to_string(uid) + ".pdf")};
      headers.push_back(h);
    }
    s->saveHeaders(headers, accountId, inbox);
    // Some also lie in Work, under UIDs of their own.
    std::vector<SyncedHeader> copies;
    // The vector counts from 0 and UIDs from 1, hence uid - 1. The copies keep their Message-ID
    // and get UIDs 102, 105 and 108, so three messages have two places.
    for (std::int64_t uid : {2, 5, 8}) copies.push_back(headers[uid - 1]), copies.back().uid = 100 + uid;
    s->saveHeaders(copies, accountId, work);
    s->dbWriter().write([&](Database& db) {
      db.execute(
          "INSERT INTO classification (messageId, priority, category, model, createdAt)\n"
          "SELECT id, 'normal', 'updates', 'test', '2024-01-01 00:00:00.000' FROM message");
      db.execute("UPDATE message SET bodyText = 'body of ' || subject");
    });
    return inbox;
  };
  // Seven of these have a place in the inbox; 40 has none. Messages 2 and 8 stay through their
  // copies in Work, so five go: 12 - 5 = 7 messages remain, and 12 - 7 = 5 inbox places.
  // Attachments belong to 4, 8 and 12, so just the one of 8 is left.
  const std::vector<std::int64_t> vanished{1, 2, 3, 4, 8, 9, 12, 40};
  SyncStore called;
  const std::int64_t inbox = build(called);
  called->dbWriter().write([&](Database& db) { AppDatabase::deleteVanished(db, vanished, inbox); });
  SyncStore swept;
  // Built by the same steps from empty, so the inbox id taken from the first store fits here too.
  build(swept);
  swept->dbWriter().write([&](Database& db) {
    for (std::int64_t uid : vanished)
      db.execute("DELETE FROM messageLocation WHERE mailboxId = ? AND uid = ?", {inbox, uid});
    // Looks at the whole store, which comes to the same here because no message was without a
    // place beforehand.
    AppDatabase::deleteOrphanMessages(db);
  });

  const auto rows = storeRows(called);
  const auto expected = storeRows(swept);
  ASSERT_EQ(rows.size(), expected.size());
  for (const auto& [table, lines] : expected)
    // An account's own id is random, and so is the number a store names in its audit journal.
    if (table != "account" && table != "auditJournalIdentity") EXPECT_EQ(rows.at(table), lines) << table;
  // Neither left a deleted message in the text index.
  for (SyncStore* s : {&called, &swept})
    (*s)->dbWriter().write(
        [](Database& db) { db.execute("INSERT INTO message_ft (message_ft, rank) VALUES ('integrity-check', 1)"); });
  // The fixture shows something: messages went with their rows, those still in Work stayed.
  EXPECT_EQ(called.count("message"), 7);
  EXPECT_EQ(called.count("attachment"), 1);
  EXPECT_EQ(called.count("classification"), 7);
  EXPECT_FALSE(rows.at("unreadCopy").empty());
  EXPECT_FALSE(rows.at("attachment_ft").empty());
  EXPECT_EQ(rows.at("message_ft body").size(), 7u);
  EXPECT_EQ(called.places(inbox).size(), 5u);
}

TEST(SyncVanished, WorkFollowsTheUidsNotTheStore) {
  // The virtual-machine steps of one call removing the same kind of places (one message also
  // held elsewhere, one with an attachment and unread), in a store of some hundred messages and
  // in one ten times larger: a walk over the store's messages would cost ten times the steps.
  auto steps = [](std::int64_t stored) {
    SyncStore s;
    const std::int64_t accountId = *s.account("me@example.org").id;
    const std::int64_t inbox = s.mailbox(accountId, "INBOX", MailboxRole::inbox);
    const std::int64_t archive = s.mailbox(accountId, "Archive", MailboxRole::archive);
    std::vector<SyncedHeader> filler;
    // The filler lies in the archive, away from the inbox the call works on, so the two runs
    // differ in store size and not in what is removed.
    for (std::int64_t uid = 1; uid <= stored; ++uid) filler.push_back(header(uid, "<f" + std::to_string(uid) + "@x>"));
    s->saveHeaders(filler, accountId, archive);
    SyncedHeader kept = header(1, "<kept@x>");
    SyncedHeader gone = header(2, "<gone@x>");
    gone.attachments = {part("a.pdf")};
    s->saveHeaders({kept, gone}, accountId, inbox);
    // The same Message-ID under a free UID gives the message a second place, so it outlives its
    // inbox one.
    kept.uid = stored + 1;
    s->saveHeaders({kept}, accountId, archive);

    std::int64_t ticks = 0;
    s->dbWriter().write([&](Database& db) {
      // An interval of 1 asks for a call at about every virtual-machine instruction. The callback
      // must return 0, since any other value interrupts the statement.
      sqlite3_progress_handler(
          db.handle(), 1,
          [](void* count) {
            ++*static_cast<std::int64_t*>(count);
            return 0;
          },
          &ticks);
      AppDatabase::deleteVanished(db, {1, 2}, inbox);
      // Taken off inside the same write: ticks is a local, and the queries that follow must not
      // count.
      sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    });
    EXPECT_EQ(s.count("message"), stored + 1);
    EXPECT_EQ(s.count("attachment"), 0);
    EXPECT_TRUE(s.places(inbox).empty());
    return ticks;
  };
  const std::int64_t small = steps(300);
  const std::int64_t large = steps(3000);
  EXPECT_GT(small, 0);
  // A quarter is left for growth such as deeper index trees: 1,000 steps at 300 messages would
  // allow up to 1,249 at 3,000.
  EXPECT_LT(large, small + small / 4) << small << " steps at 300 messages, " << large << " at 3,000";
}

TEST_F(SyncUpdates, ServerFlagsRewriteOnlyChangedPlaces) {
  SyncedHeader h = header(1, "<a@x>");
  h.flags = {true, false, false, {"$MailFlagBit0"}, false};
  save({h, header(2, "<b@x>")}, inbox);
  // Count the row writes on the one connection of the in-memory store.
  write([](Database& db) {
    db.execute("CREATE TEMP TABLE writes (id INTEGER)");
    // SQLite fires this for each row an UPDATE matches, even if the new values equal the old. A
    // needless rewrite therefore counts, which comparing the rows could not show.
    db.execute(
        "CREATE TEMP TRIGGER countWrites AFTER UPDATE ON messageLocation BEGIN "
        "INSERT INTO writes VALUES (NEW.id); END");
  });
  auto writes = [&] { return s.count("writes"); };

  const SyncedFlags unchanged = h.flags;
  write([&](Database& db) {
    // The first two entries repeat what is stored. The third names a UID without a place, which
    // must neither fail nor create a row.
    AppDatabase::applyFlags(db, {{1, unchanged}, {2, SyncedFlags{}}, {77, SyncedFlags{true, true, true, {}, false}}},
                            inbox);
  });
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(s.count("messageLocation"), 2);

  // A keyword change alone (a new colour) rewrites the place; \Deleted is ignored.
  SyncedFlags recoloured = unchanged;
  // The second keyword is in lower case. The colour must still come out gray from the two
  // together, while the list is stored in the spelling sent.
  recoloured.keywords = {"$MailFlagBit1", "$mailflagbit2"};
  recoloured.deleted = true;
  write([&](Database& db) { AppDatabase::applyFlags(db, {{1, recoloured}}, inbox); });
  EXPECT_EQ(writes(), 1);
  MessageLocation place = *s.place(inbox, 1);
  EXPECT_EQ(place.keywords, recoloured.keywords);
  EXPECT_EQ(place.flagColor, rawValue(FlagColor::gray));
  EXPECT_TRUE(place.isSeen);

  write([&](Database& db) { AppDatabase::applyFlags(db, {{2, SyncedFlags{false, true, true, {}, false}}}, inbox); });
  EXPECT_EQ(writes(), 2);
  EXPECT_TRUE(s.place(inbox, 2)->isFlagged);
  EXPECT_TRUE(s.place(inbox, 2)->isAnswered);
}

TEST_F(SyncUpdates, AttachmentRowsAreRebuiltWhenMissingOrMadeUp) {
  SyncedHeader with = header(1, "<with@x>");
  // The header claims attachments but lists none, which is the state needsAttachmentRows has to
  // notice.
  with.hasAttachments = true;
  SyncedHeader without = header(2, "<without@x>");
  save({with, without}, inbox);
  const std::int64_t withId = s.messageAt(inbox, 1);
  const std::int64_t withoutId = s.messageAt(inbox, 2);
  auto needs = [&](std::int64_t id) {
    return read([&](Database& db) { return AppDatabase::needsAttachmentRows(db, id); });
  };
  EXPECT_TRUE(needs(withId));
  EXPECT_FALSE(needs(withoutId));
  EXPECT_FALSE(needs(9999));

  s->replaceAttachments({part("Part_1.pdf"), part("report.pdf")}, withId);
  EXPECT_FALSE(needs(withId));  // "Part_" is not the made-up prefix
  // A made-up name puts the message back in need, even beside a proper one. The call replaces the
  // whole list, so two rows remain and not four.
  s->replaceAttachments({part("part_1.2"), part("logo.png", true)}, withId);
  EXPECT_TRUE(needs(withId));
  EXPECT_EQ(s.count("attachment"), 2);
  EXPECT_EQ(s.message(withId)->hasAttachments, true);

  s->replaceAttachments({part("logo.png", true)}, withId);
  // An inline part alone does not count as an attachment, although its row is kept.
  EXPECT_FALSE(s.message(withId)->hasAttachments);
  EXPECT_EQ(s.count("attachment"), 1);
  const std::int64_t attachmentId = s.scalar<std::int64_t>("SELECT id FROM attachment");
  auto stored = s->attachment(attachmentId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->filename, "logo.png");
  EXPECT_TRUE(stored->isInline);
  EXPECT_FALSE(s->attachment(attachmentId + 100));

  s->replaceAttachments({}, withId);
  EXPECT_EQ(s.count("attachment"), 0);
  EXPECT_FALSE(s.message(withId)->hasAttachments);
}

TEST_F(SyncUpdates, SourcePrefersInboxAndTakesAllMailLast) {
  save({header(1, "<custom@x>"), header(2, "<inbox@x>")}, all);
  save({header(5, "<custom@x>")}, work);
  save({header(6, "<inbox@x>")}, inbox);
  save({header(3, "<nouid@x>")}, all);
  const std::int64_t custom = s.messageAt(all, 1);
  const std::int64_t inInbox = s.messageAt(all, 2);
  const std::int64_t noUid = s.messageAt(all, 3);
  // The place is looked up by UID before the move clears it. Without a UID there is nothing to ask
  // the server for, so no source is expected.
  s->move({s.place(all, 3)->id.value()}, work);  // its only place loses its UID
  auto source = [&](std::int64_t id) {
    return read([&](Database& db) { return AppDatabase::sourceLocation(db, id); });
  };
  // This message lies in All Mail as UID 1 and in Work as UID 5; the plain folder wins although
  // All Mail was saved first.
  EXPECT_EQ(source(custom), (MessageSource{*account.id, "Work", 5}));
  EXPECT_EQ(source(inInbox), (MessageSource{*account.id, "INBOX", 6}));
  EXPECT_FALSE(source(noUid));

  write([&](Database& db) { AppDatabase::saveListUnsubscribe(db, "<mailto:leave@x>", std::nullopt, custom); });
  EXPECT_EQ(s.message(custom)->listUnsubscribe, "<mailto:leave@x>");
  EXPECT_FALSE(s.message(custom)->listUnsubscribePost);
  write([&](Database& db) {
    // An empty string must be stored as such and not as NULL, and the second call overwrites both
    // columns.
    AppDatabase::saveListUnsubscribe(db, "", std::string("List-Unsubscribe=One-Click"), custom);
  });
  EXPECT_EQ(s.message(custom)->listUnsubscribe, "");
  EXPECT_EQ(s.message(custom)->listUnsubscribePost, "List-Unsubscribe=One-Click");
}

TEST_F(SyncUpdates, BodyKeepsTheRightPartAndRecomputesSnippetAndHash) {
  // The two texts sit on either side of a limit: three matches stay text, a fourth turns the whole
  // into markup.
  const std::string cells3 = "Total <td>1 <td>2 <td>3";  // three tag matches
  const std::string cells4 = "Total <td>1 <td>2 <td>3 <td>4";
  // Leading white space and upper case must not keep this from being recognised as a document.
  const std::string doc = " \n\t<!DOCTYPE HTML><html><body><p>Hello <b>there</b></p></body></html>";
  const std::string html = "<html><body><p>From the HTML part</p></body></html>";
  const std::string twoImportant = "a { color: red !important } b !important";
  struct Case {
    const char* name;
    std::optional<std::string> text, html;
    // The expected text for HTML comes from readableBodyText itself, so the table checks which
    // part is chosen and where it goes; the conversion is looked at after the loop.
    std::optional<std::string> bodyText, bodyHTML;
  };
  const std::vector<Case> cases = {
      {"plain text", std::string("Hi Bob,\n\n  see you\ttomorrow."), std::nullopt,
       std::string("Hi Bob,\n\n  see you\ttomorrow."), std::nullopt},
      {"document in the text part", doc, std::nullopt, AppDatabase::readableBodyText(doc, false), doc},
      {"document in the text part beside HTML", doc, html, AppDatabase::readableBodyText(html, false), html},
      {"three cells are text", cells3, std::nullopt, cells3, std::nullopt},
      {"four cells are markup", cells4, std::nullopt, AppDatabase::readableBodyText(cells4, true), std::nullopt},
      {"markup beside HTML", cells4, html, AppDatabase::readableBodyText(html, false), html},
      {"text beside HTML", std::string("Plain"), html, std::string("Plain"), html},
      {"one !important", std::string("x !important"), std::nullopt, std::string("x !important"), std::nullopt},
      {"two !important", twoImportant, std::nullopt, AppDatabase::readableBodyText(twoImportant, true), std::nullopt},
      {"HTML only", std::nullopt, html, AppDatabase::readableBodyText(html, false), html},
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  std::int64_t uid = 0;
  for (const auto& c : cases) {
    // Each case has a message of its own, numbered from 1, which is how the lines after the loop
    // pick the first and the fifth.
    ++uid;
    save({header(uid, "<body" + std::to_string(uid) + "@x>")}, inbox);
    const std::int64_t id = s.messageAt(inbox, uid);
    const Message before = *s.message(id);
    s->saveBody(id, c.text, c.html);
    const Message after = *s.message(id);
    EXPECT_EQ(after.bodyText, c.bodyText) << c.name;
    EXPECT_EQ(after.bodyHTML, c.bodyHTML) << c.name;
    EXPECT_TRUE(after.isBodyLoaded) << c.name;
    // Without a body the snippet and hash are still expected, computed from an empty text.
    const std::string body = c.bodyText.value_or("");
    EXPECT_EQ(after.snippet, Message::makeSnippet(body, 600)) << c.name;
    // The recipient is the one header() sets. The other inputs come from the record before the
    // save, as a new body must not change them.
    EXPECT_EQ(after.contentHash,
              ContentHash::compute(before.fromAddress, {"bob@example.org"}, before.date, before.subject, body))
        << c.name;
    // Puts the five body fields back to their old values, so that one comparison covers the rest
    // of the record.
    Message rest = after;
    rest.bodyText = before.bodyText;
    rest.bodyHTML = before.bodyHTML;
    rest.isBodyLoaded = before.isBodyLoaded;
    rest.snippet = before.snippet;
    rest.contentHash = before.contentHash;
    EXPECT_EQ(rest, before) << c.name;
  }
  // The readable texts above hold no markup any more, and the snippet is one spaced line.
  EXPECT_EQ(s.message(s.messageAt(inbox, 1))->snippet, "Hi Bob, see you tomorrow.");
  EXPECT_EQ(s.message(s.messageAt(inbox, 5))->bodyText->find("<td>"), std::string::npos);
  // No message has this id, and the call must not throw for it.
  EXPECT_NO_THROW(s->saveBody(9999, std::string("nobody"), std::nullopt));
}

}  // namespace
}  // namespace quenvale
