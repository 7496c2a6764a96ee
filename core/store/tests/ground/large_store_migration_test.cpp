// The steps that add the indexes and kept tables for large stores (all of them, and the last one
// alone), run on a store that stopped after the step before them with mail in it: every list and
// count reads the same before and after, the schema is that of a fresh store, the kept tables
// hold what they are derived from, and the file passes its integrity checks.

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <set>

#include "core/store/migrations.hpp"
#include "core/store/tests/ground/schema_description.hpp"
#include "core/store/tests/reads/generated_store.hpp"
#include "core/store/tests/reads/kept_tables.hpp"
#include "core/store/tests/reads/reference_forms.hpp"

namespace quenvale {
namespace {

using namespace testing;

/// Takes a store back to the state before its messages went unindexed by their sender's address.
void undoUnindexedSendersStep(Database& db) {
  db.execute(
      "CREATE INDEX message_on_fromAddress ON message(fromAddress);\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v60-unindexed-senders'");
}

/// Takes a store back to the state before it kept the number its audit journal names.
void undoAuditJournalIdentityStep(Database& db) {
  undoUnindexedSendersStep(db);
  db.execute(
      "DROP TABLE auditJournalIdentity; DELETE FROM grdb_migrations WHERE identifier = 'v59-audit-journal-identity'");
}

/// Takes a store back to the state before its locations were indexed by message with the
/// columns a list takes of them.
void undoListedLocationIndexStep(Database& db) {
  undoAuditJournalIdentityStep(db);
  db.execute(
      "DROP INDEX messageLocation_on_message_listed;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v58-listed-location-index'");
}

/// Takes a store back to the state before the audit journal's marks were kept.
void undoAuditJournalStep(Database& db) {
  undoListedLocationIndexStep(db);
  db.execute("DROP TABLE auditJournal; DELETE FROM grdb_migrations WHERE identifier = 'v56-audit-journal'");
}

/// Takes a store back to the state before the conversations were kept summed up.
void undoConversationSummaryStep(Database& db) {
  undoAuditJournalStep(db);
  db.execute(
      "DROP TRIGGER conversationSummary_ai; DROP TRIGGER conversationSummary_ad; DROP TRIGGER conversationSummary_au;\n"
      "DROP TRIGGER conversationSummary_message_ad; DROP TRIGGER conversationSummary_message_au;\n"
      "DROP TRIGGER conversationSummary_mailbox_role;\n"
      "DROP TABLE conversationSummary; DROP TABLE conversationSummaryHeld;\n"
      "DELETE FROM grdb_migrations WHERE identifier IN ('v55-conversation-summaries', 'v57-short-head-keys')");
}

/// Takes a store back to the state before head keys were short: each key's location id in 20
/// digits after char(1), and triggers that write that form.
void undoShortHeadKeyStep(Database& db) {
  undoListedLocationIndexStep(db);
  const std::vector<std::pair<std::string, std::string>> forms = {
      {store::conversationHeadKey("date", "id"), "(date || char(1) || printf('%020d', id))"},
      {store::conversationHeadId("MAX(headKey)"), "CAST(substr(MAX(headKey), -20) AS INTEGER)"}};
  const auto triggers = db.fetchAll<std::pair<std::string, std::string>>(
      "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'conversationSummary%'\n"
      "    AND name != 'conversationSummary_mailbox_role' ORDER BY rowid",
      {}, [](const Row& row) {
        return std::pair{row.text(0), row.text(1)};
      });
  ASSERT_EQ(triggers.size(), 5u);
  for (auto [name, sql] : triggers) {
    for (const auto& [now, before] : forms) {
      ASSERT_NE(sql.find(now), std::string::npos) << name;
      for (std::size_t at; (at = sql.find(now)) != std::string::npos;) sql.replace(at, now.size(), before);
    }
    db.execute("DROP TRIGGER " + name);
    db.execute(sql);
  }
  db.execute(
      "UPDATE conversationSummary SET headKey = substr(headKey, 1, length(headKey) - length(headId) - 1) ||\n"
      "    char(1) || printf('%020d', headId);\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v57-short-head-keys'");
}

/// Takes a store back to the state before the key of a message's Message-ID was a column: the
/// index of Message-IDs by account on the key's expression.
void undoMessageKeyColumnStep(Database& db) {
  undoConversationSummaryStep(db);
  db.execute(
      "DROP INDEX message_on_account_messageKey;\n"
      "ALTER TABLE message DROP COLUMN messageKey;\n"
      "CREATE INDEX message_on_account_messageKey ON message(accountId, pelwyn_reference_key(messageIdHeader));\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v53-message-key-column'");
}

/// Takes a store back to the state before the index of content-hash prefixes went.
void undoContentKeyStep(Database& db) {
  undoMessageKeyColumnStep(db);
  db.execute(
      "CREATE INDEX message_on_contentKey ON message(substr(contentHash, 1, 12));\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v52-unread-content-keys'");
}

/// Takes a store back to the state before the message indexes that longer ones cover went.
void undoCoveredIndexStep(Database& db) {
  undoContentKeyStep(db);
  db.execute(
      "CREATE INDEX index_message_on_accountId ON message(accountId);\n"
      "CREATE INDEX message_on_threadId ON message(threadId);\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v51-covered-message-indexes'");
}

/// Takes a store back to the state before the batched header writes: the indexes of Message-IDs,
/// content hashes and In-Reply-To as they were, the cited ids filed by their text, and the side
/// rows of new locations kept by their triggers alone.
void undoBatchedHeaderWriteStep(Database& db) {
  undoCoveredIndexStep(db);
  DatabaseQueue stopped;
  AppDatabase::migrator().migrate(stopped, "v49-unread-copy-subjects");
  const std::vector<std::string> objects = {"message_on_messageIdHeader",
                                            "message_on_account_messageIdHeader",
                                            "message_on_contentHash",
                                            "message_on_inReplyTo",
                                            "messageReference",
                                            "messageReference_ai",
                                            "messageReference_ad",
                                            "messageReference_au",
                                            "locationOrder_ai",
                                            "unreadConversation_ai",
                                            "unreadCopy_ai",
                                            "categoryCount_ai",
                                            "flagCount_ai"};
  std::vector<std::string> sql;
  stopped.read([&](Database& before) {
    for (const std::string& name : objects)
      sql.push_back(before.fetchText("SELECT sql FROM sqlite_master WHERE name = ?", {name}).value());
  });
  db.execute(
      "DROP INDEX message_on_contentKey; DROP INDEX message_on_account_messageKey; DROP TRIGGER messageReference_ai; "
      "DROP TRIGGER messageReference_ad;\n"
      "DROP TRIGGER messageReference_au; DROP TABLE messageReference; DROP TRIGGER locationOrder_ai;\n"
      "DROP TRIGGER unreadConversation_ai; DROP TRIGGER unreadCopy_ai; DROP TRIGGER categoryCount_ai;\n"
      "DROP TRIGGER flagCount_ai; DELETE FROM grdb_migrations WHERE identifier = 'v50-batched-header-writes'");
  for (const std::string& statement : sql) db.execute(statement);
  db.execute(
      "INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n"
      "SELECT lower(r.value), m.id FROM message m, json_each(m.referenceIds) r WHERE r.type = 'text'");
}

/// Takes a store back to the state before the unread copies held their messages' subjects: the
/// column dropped, the copies' triggers as the step before left them.
void undoUnreadCopySubjectStep(Database& db) {
  undoBatchedHeaderWriteStep(db);
  DatabaseQueue stopped;
  AppDatabase::migrator().migrate(stopped, "v48-covering-count-indexes");
  const auto triggers = stopped.read([](Database& before) {
    return before.fetchAll<std::string>(
        "SELECT sql FROM sqlite_master WHERE name IN ('unreadCopy_ai', 'unreadCopy_au', 'unreadCopy_message_au')", {},
        [](const Row& row) { return row.text(0); });
  });
  ASSERT_EQ(triggers.size(), 3u);
  db.execute(
      "DROP TRIGGER unreadCopy_ai; DROP TRIGGER unreadCopy_au; DROP TRIGGER unreadCopy_message_au;\n"
      "ALTER TABLE unreadCopy DROP COLUMN subject;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v49-unread-copy-subjects'");
  for (const std::string& trigger : triggers) db.execute(trigger);
}

/// Takes a store back to the state before the partial indexes that counts walk held the columns
/// of their conditions.
void undoCoveringCountIndexStep(Database& db) {
  undoUnreadCopySubjectStep(db);
  db.execute(
      "DROP INDEX unreadCopy_important;\n"
      "CREATE INDEX unreadCopy_important ON unreadCopy(mailboxId) WHERE priority = 'important';\n"
      "DROP INDEX messageLocation_flagged_mailbox;\n"
      "CREATE INDEX messageLocation_flagged_mailbox ON messageLocation(mailboxId) WHERE isFlagged = 1;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v48-covering-count-indexes'");
}

/// Takes a store back to the state before the trigram index of the correspondents served short
/// texts: its texts as the ranking holds them, and no list of its terms.
void undoCorrespondentShortTextStep(Database& db) {
  undoCoveringCountIndexStep(db);
  db.execute(
      "DROP TABLE correspondent_trigram; DROP TRIGGER correspondent_ft_ai; DROP TRIGGER correspondent_ft_au;\n"
      "DROP TABLE correspondent_ft;\n"
      "CREATE VIRTUAL TABLE correspondent_ft USING fts5(searchText, tokenize='trigram');\n"
      "INSERT INTO correspondent_ft (rowid, searchText) SELECT rowid, searchText FROM correspondent;\n"
      "CREATE TRIGGER correspondent_ft_ai AFTER INSERT ON correspondent BEGIN\n"
      "    INSERT INTO correspondent_ft (rowid, searchText) VALUES (new.rowid, new.searchText);\n"
      "END;\n"
      "CREATE TRIGGER correspondent_ft_au AFTER UPDATE OF searchText ON correspondent\n"
      "WHEN old.searchText IS NOT new.searchText BEGIN\n"
      "    DELETE FROM correspondent_ft WHERE rowid = old.rowid;\n"
      "    INSERT INTO correspondent_ft (rowid, searchText) VALUES (new.rowid, new.searchText);\n"
      "END;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v47-correspondent-short-texts'");
}

/// Takes a store back to the state before the API clients' change counter.
void undoAPIClientVersionStep(Database& db) {
  undoCorrespondentShortTextStep(db);
  db.execute(
      "DROP TRIGGER apiClient_version_ai; DROP TRIGGER apiClient_version_au; DROP TRIGGER apiClient_version_ad;\n"
      "DROP TABLE apiClientVersion; DELETE FROM grdb_migrations WHERE identifier = 'v46-api-client-version'");
}

/// Takes a store back to the state before the flag count step: the kept flag counts dropped.
void undoFlagCountStep(Database& db) {
  undoAPIClientVersionStep(db);
  db.execute(
      "DROP TABLE flagCount; DROP TRIGGER flagCount_ai; DROP TRIGGER flagCount_ad; DROP TRIGGER flagCount_au;\n"
      "DROP TRIGGER flagCount_mailbox_au; DELETE FROM grdb_migrations WHERE identifier = 'v45-flag-counts'");
}

/// Takes a store back to the state before the calendar span step: the spans of events dropped.
void undoCalendarSpanStep(Database& db) {
  undoFlagCountStep(db);
  db.execute(
      "DROP TRIGGER calDAVEvent_stamp_ai; DROP TRIGGER calDAVEvent_stamp_au; DROP INDEX calDAVEvent_span;\n"
      "DROP TABLE calDAVEventClock; ALTER TABLE calDAVEvent DROP COLUMN firstStart;\n"
      "ALTER TABLE calDAVEvent DROP COLUMN lastEnd; ALTER TABLE calDAVEvent DROP COLUMN changeStamp;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v44-calendar-spans'");
}

/// Takes a store back to the state after the 42nd step: the counts per category dropped, the
/// counts per scope kept in a table of their own again.
void undoCategoryCountStep(Database& db) {
  undoCalendarSpanStep(db);
  db.execute(
      "DROP TABLE categoryCount; DROP TRIGGER categoryCount_ai; DROP TRIGGER categoryCount_ad;\n"
      "DROP TRIGGER categoryCount_au; DROP TRIGGER categoryCount_classification_bi;\n"
      "DROP TRIGGER categoryCount_classification_ai; DROP TRIGGER categoryCount_classification_bd;\n"
      "DROP TRIGGER categoryCount_classification_ad; DROP TRIGGER categoryCount_classification_bu;\n"
      "DROP TRIGGER categoryCount_classification_au; DROP TRIGGER categoryCount_mailbox_bd;\n"
      "DROP TRIGGER categoryCount_mailbox_role; DROP VIEW scopeCount;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v43-category-counts'");
  migrations::createScopeCounts(db);
}

/// Takes a store back to the state after the 41st step: the ranking of correspondents dropped.
void undoCorrespondentStep(Database& db) {
  undoCategoryCountStep(db);
  db.execute(
      "DROP TABLE correspondentSeen; DROP TABLE correspondent; DROP TABLE correspondentName;\n"
      "DROP TABLE correspondent_ft; DROP TABLE correspondentState; DROP TABLE correspondentChange;\n"
      "DROP TRIGGER correspondentChange_message_ad; DROP TRIGGER correspondentChange_message_au;\n"
      "DROP TRIGGER correspondentChange_account_au;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v42-correspondent-ranking'");
}

/// Takes a store back to the state after the 40th step: the unread copies' counts dropped.
void undoUnreadTallyStep(Database& db) {
  undoCorrespondentStep(db);
  db.execute(
      "DROP TABLE unreadTally; DROP TABLE unreadSender; DROP INDEX unreadCopy_sender;\n"
      "DROP TRIGGER unreadTally_ai; DROP TRIGGER unreadTally_ad; DROP TRIGGER unreadTally_au;\n"
      "DROP TRIGGER unreadSender_ai; DROP TRIGGER unreadSender_ad; DROP TRIGGER unreadSender_au;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v41-unread-tallies'");
}

/// Takes a store back to the state after the 39th step: the unread copies and the index of the
/// flagged locations by mailbox dropped.
void undoUnreadCopyStep(Database& db) {
  undoUnreadTallyStep(db);
  db.execute(
      "DROP TABLE unreadCopy; DROP TRIGGER unreadCopy_ai; DROP TRIGGER unreadCopy_ad; DROP TRIGGER unreadCopy_au;\n"
      "DROP TRIGGER unreadCopy_message_au; DROP TRIGGER unreadCopy_classification_ai;\n"
      "DROP TRIGGER unreadCopy_classification_ad; DROP TRIGGER unreadCopy_classification_au;\n"
      "DROP INDEX messageLocation_flagged_mailbox;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v40-unread-copies'");
}

/// Takes a store back to the state after the 38th step: the location order's triggers compare
/// the dates as they first did.
void undoTypedLocationOrderStep(Database& db) {
  undoUnreadCopyStep(db);
  db.execute(
      "DROP TRIGGER locationOrder_ad; DROP TRIGGER locationOrder_au; DROP TRIGGER locationOrder_message_bd;\n"
      "DROP TRIGGER locationOrder_message_au;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v39-typed-location-order'");
  const std::string deleteOld =
      "    DELETE FROM locationOrder WHERE mailboxId = old.mailboxId\n"
      "        AND date = (SELECT date FROM message WHERE id = old.messageId) AND locationId = old.id;\n";
  const std::string deleteMessage =
      "    DELETE FROM locationOrder WHERE (mailboxId, date, locationId) IN\n"
      "        (SELECT l.mailboxId, old.date, l.id FROM messageLocation l WHERE l.messageId = old.id);\n";
  db.execute("CREATE TRIGGER locationOrder_ad AFTER DELETE ON messageLocation BEGIN\n" + deleteOld + "END");
  db.execute(
      "CREATE TRIGGER locationOrder_au AFTER UPDATE OF id, messageId, mailboxId ON messageLocation\n"
      "WHEN old.id IS NOT new.id OR old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId\n"
      "BEGIN\n" +
      deleteOld +
      "    INSERT INTO locationOrder (mailboxId, date, locationId, threadId)\n"
      "    SELECT new.mailboxId, m.date, new.id, COALESCE(m.threadId, m.id) FROM message m WHERE m.id = "
      "new.messageId;\n"
      "END");
  db.execute("CREATE TRIGGER locationOrder_message_bd BEFORE DELETE ON message BEGIN\n" + deleteMessage + "END");
  db.execute(
      "CREATE TRIGGER locationOrder_message_au AFTER UPDATE OF id, threadId, date ON message\n"
      "WHEN old.id IS NOT new.id OR old.threadId IS NOT new.threadId OR old.date IS NOT new.date\n"
      "BEGIN\n" +
      deleteMessage +
      "    INSERT INTO locationOrder (mailboxId, date, locationId, threadId)\n"
      "    SELECT l.mailboxId, new.date, l.id, COALESCE(new.threadId, new.id) FROM messageLocation l\n"
      "    WHERE l.messageId = new.id;\n"
      "END");
}

/// Takes a store back to the state after the 37th step: the full-text insert triggers index
/// every row as it is inserted again.
void undoBatchedFullTextStep(Database& db) {
  undoTypedLocationOrderStep(db);
  db.execute(
      "DROP TRIGGER __message_ft_ai; DROP TRIGGER attachment_ft_ai;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v38-batched-full-text'");
  db.execute(
      "CREATE TRIGGER \"__message_ft_ai\" AFTER INSERT ON \"message\" BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\") "
      "VALUES (new.\"id\", new.\"subject\", new.\"fromName\", new.\"fromAddress\", new.\"bodyText\");\n"
      "END");
  db.execute(
      "CREATE TRIGGER attachment_ft_ai AFTER INSERT ON attachment BEGIN\n"
      "    INSERT INTO attachment_ft (rowid, foldedName) VALUES (new.id, pelwyn_fold(new.filename));\n"
      "END");
}

/// Takes a store back to the state after the 36th step: the unread conversations dropped.
void undoUnreadConversationStep(Database& db) {
  undoBatchedFullTextStep(db);
  db.execute(
      "DROP TABLE unreadConversation; DROP TRIGGER unreadConversation_ai; DROP TRIGGER unreadConversation_ad;\n"
      "DROP TRIGGER unreadConversation_au; DROP TRIGGER unreadConversation_message_bd;\n"
      "DROP TRIGGER unreadConversation_message_au;\n"
      "DELETE FROM grdb_migrations WHERE identifier = 'v37-unread-conversations'");
}

/// Takes a store back to the state after the 33rd step: the objects of the 34th to 38th
/// dropped, the full-text update trigger as it was.
void undoLargeStoreStep(Database& db) {
  undoUnreadConversationStep(db);
  db.execute(
      "DROP TABLE messageReference; DROP TABLE scopeCount; DROP INDEX message_on_inReplyTo;\n"
      "DROP INDEX message_on_date_thread; DROP TRIGGER messageReference_ai; DROP TRIGGER messageReference_ad;\n"
      "DROP TRIGGER messageReference_au; DROP TRIGGER scopeCount_ai; DROP TRIGGER scopeCount_ad;\n"
      "DROP TRIGGER scopeCount_au; DROP TRIGGER scopeCount_mailbox_bd; DROP TRIGGER scopeCount_mailbox_role;\n"
      "DROP TRIGGER __message_ft_au; DROP TABLE attachment_ft; DROP TRIGGER attachment_ft_ai;\n"
      "DROP TRIGGER attachment_ft_ad; DROP TRIGGER attachment_ft_au;\n"
      "DROP INDEX message_on_thread_summary;\n"
      "DROP TABLE locationOrder; DROP TRIGGER locationOrder_ai; DROP TRIGGER locationOrder_ad;\n"
      "DROP TRIGGER locationOrder_au; DROP TRIGGER locationOrder_message_bd; DROP TRIGGER locationOrder_message_au;\n"
      "DELETE FROM grdb_migrations WHERE identifier IN ('v34-large-stores', 'v35-conversation-index', "
      "'v36-location-order')");
  db.execute(
      "CREATE TRIGGER \"__message_ft_au\" AFTER UPDATE ON \"message\" BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"message_ft\", \"rowid\", \"subject\", \"fromName\", \"fromAddress\", "
      "\"bodyText\") VALUES('delete', old.\"id\", old.\"subject\", old.\"fromName\", old.\"fromAddress\", "
      "old.\"bodyText\");\n"
      "    INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\") "
      "VALUES (new.\"id\", new.\"subject\", new.\"fromName\", new.\"fromAddress\", new.\"bodyText\");\n"
      "END");
}

/// The kept unread conversations are exactly the unread locations counted per conversation and
/// mailbox.
void expectUnreadConversationsDerived(Database& db) {
  testing::expectSameRows(db, testing::unreadConversationsDerived, testing::unreadConversationsKept);
}

/// The kept unread copies are exactly the unread locations with their messages' senders and
/// classifications.
void expectUnreadCopiesDerived(Database& db) {
  testing::expectSameRows(db, testing::unreadCopiesDerived, testing::unreadCopiesKept);
  testing::expectSameRows(db, testing::unreadTalliesDerived, testing::unreadTalliesKept);
  testing::expectSameRows(db, testing::unreadSendersDerived, testing::unreadSendersKept);
  testing::expectSameRows(db, testing::categoryCountsDerived, testing::categoryCountsKept);
}

std::vector<std::string> describeStore(DatabaseWriter& writer) {
  std::vector<std::string> lines;
  writer.writeWithoutTransaction([&](Database& db) { lines = testing::describeSchema(db); });
  return lines;
}

struct Reads {
  std::vector<std::vector<MessageSummary>> lists;
  std::vector<AppDatabase::TotalAndUnread> counts;
  bool operator==(const Reads&) const = default;
};

std::vector<MailboxScope> scopes(const std::vector<std::int64_t>& mailboxes) {
  std::vector<MailboxScope> out = {MailboxScope::role(MailboxRole::inbox), MailboxScope::everywhere(),
                                   MailboxScope::role(MailboxRole::trash)};
  for (std::int64_t box : mailboxes) out.push_back(MailboxScope::mailbox(box));
  return out;
}

/// The reference statements (which need nothing of the new step) over a few lists and counts.
Reads referenceReads(DatabaseWriter& writer, const std::vector<std::int64_t>& mailboxes) {
  Reads reads;
  SearchQuery search;
  search.terms = {{GeneratedStore::attachmentWord, false}};
  for (const auto& scope : scopes(mailboxes)) {
    for (std::int64_t limit : {2, 10, -1}) {
      reads.lists.push_back(reference::referenceMessages(writer, scope, std::nullopt, true, false, std::nullopt,
                                                         MessageSort::date, false, {}, std::nullopt, limit));
      reads.lists.push_back(reference::referenceMessages(writer, scope, std::nullopt, true, false, std::nullopt,
                                                         MessageSort::date, false, {MailboxRole::trash},
                                                         std::set<std::int64_t>{}, limit));
    }
    reads.lists.push_back(reference::referenceMessages(writer, scope, search, true, false, std::nullopt,
                                                       MessageSort::date, false, {}, std::nullopt, 20));
    reads.counts.push_back(reference::totalAndUnread(writer, scope));
    for (MailCategory category : {MailCategory::primary, MailCategory::updates})
      reads.counts.push_back(reference::totalAndUnread(writer, scope, category));
  }
  return reads;
}

/// The same through the store's own reads.
Reads storeReads(AppDatabase& store, const std::vector<std::int64_t>& mailboxes) {
  Reads reads;
  SearchQuery search;
  search.terms = {{GeneratedStore::attachmentWord, false}};
  for (const auto& scope : scopes(mailboxes)) {
    for (std::int64_t limit : {2, 10, -1}) {
      reads.lists.push_back(store.messages(scope, std::nullopt, true, false, std::nullopt, MessageSort::date, false, {},
                                           std::nullopt, limit));
      reads.lists.push_back(store.messages(scope, std::nullopt, true, false, std::nullopt, MessageSort::date, false,
                                           {MailboxRole::trash}, std::set<std::int64_t>{}, limit));
    }
    reads.lists.push_back(
        store.messages(scope, search, true, false, std::nullopt, MessageSort::date, false, {}, std::nullopt, 20));
    reads.counts.push_back(store.totalAndUnread(scope));
    for (MailCategory category : {MailCategory::primary, MailCategory::updates})
      reads.counts.push_back(store.totalAndUnread(scope, category));
  }
  return reads;
}

/// Each step runs on a store of every generated shape, a test of its own for each.
class LargeStoreStep : public ::testing::TestWithParam<StoreShape> {};
INSTANTIATE_TEST_SUITE_P(Shapes, LargeStoreStep, ::testing::ValuesIn(storeShapes()), testing::shapeKey);

TEST_P(LargeStoreStep, MigratesAStoreWithMailAndReadsTheSame) {
  GeneratedStore g(GetParam());
  const auto mailboxes = g.mailboxIds();
  const auto path = g.folder.path() / AppDatabase::fileName;
  g.store.reset();

  auto writer = std::make_unique<DatabasePool>(path);
  writer->write([](Database& db) { undoLargeStoreStep(db); });
  // The store is now exactly what the first 33 steps make.
  DatabaseQueue before33;
  AppDatabase::migrator().migrate(before33, "v33-html-reader");
  ASSERT_EQ(describeStore(*writer), describeStore(before33));
  const Reads before = referenceReads(*writer, mailboxes);
  ASSERT_GT(before.counts.front().total, 0);

  auto* raw = writer.get();
  AppDatabase store(std::move(writer));
  EXPECT_EQ(Migrator::appliedIdentifiers(*raw).size(), AppDatabase::migrator().names().size());
  EXPECT_EQ(describeStore(*raw), describeStore(AppDatabase::inMemory()->dbWriter()));
  EXPECT_EQ(storeReads(store, mailboxes), before);
  EXPECT_EQ(referenceReads(*raw, mailboxes), before);
  raw->writeWithoutTransaction([](Database& db) {
    EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
    std::vector<std::string> violations;
    db.forEach("PRAGMA foreign_key_check", {}, [&](const Row& row) { violations.push_back(row.text(0)); });
    EXPECT_THAT(violations, ::testing::IsEmpty());
    EXPECT_NO_THROW(db.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')"));
    // The kept tables hold what their triggers would have written.
    EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM messageReference"), 0);
    EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM scopeCount"), 0);
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM locationOrder"),
              db.fetchInt64("SELECT COUNT(*) FROM messageLocation"));
    expectUnreadConversationsDerived(db);
    expectUnreadCopiesDerived(db);
  });
}

/// A store with mail, a third of its locations read, taken back to the state after `lastBefore`
/// by `undo` and opened again: the steps after it run, the schema is that of a fresh store, every
/// list and count reads the same and `kept` (non-empty) holds what it is derived from.
void expectStepAddsKeptTable(const StoreShape& shape, const std::function<void(Database&)>& undo,
                             const std::string& lastBefore, const std::string& kept,
                             const std::function<void(Database&)>& alsoCheck = {}) {
  GeneratedStore g(shape);
  const auto mailboxes = g.mailboxIds();
  auto locations = g.locationIds();
  std::vector<std::int64_t> read;
  for (std::size_t i = 0; i < locations.size(); i += 3) read.push_back(locations[i]);
  g.store->setSeen(true, read);
  const auto path = g.folder.path() / AppDatabase::fileName;
  g.store.reset();

  auto writer = std::make_unique<DatabasePool>(path);
  writer->write(undo);
  DatabaseQueue stopped;
  AppDatabase::migrator().migrate(stopped, lastBefore);
  ASSERT_EQ(describeStore(*writer), describeStore(stopped));
  const Reads before = referenceReads(*writer, mailboxes);

  auto* raw = writer.get();
  AppDatabase store(std::move(writer));
  EXPECT_EQ(Migrator::appliedIdentifiers(*raw).size(), AppDatabase::migrator().names().size());
  EXPECT_EQ(describeStore(*raw), describeStore(AppDatabase::inMemory()->dbWriter()));
  EXPECT_EQ(storeReads(store, mailboxes), before);
  raw->writeWithoutTransaction([&](Database& db) {
    EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
    EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM " + kept), 0);
    expectUnreadConversationsDerived(db);
    expectUnreadCopiesDerived(db);
    expectSameRows(db, flagCountsDerived, flagCountsKept);
    if (alsoCheck) alsoCheck(db);
  });
}

TEST_P(LargeStoreStep, AddsTheUnreadConversationsToAStoreWithMailAndReadsTheSame) {
  // Conversations hold read and unread locations.
  expectStepAddsKeptTable(GetParam(), undoUnreadConversationStep, "v36-location-order", "unreadConversation");
}

TEST_P(LargeStoreStep, AddsTheUnreadCopiesToAStoreWithMailAndReadsTheSame) {
  // Only the unread locations are copied.
  expectStepAddsKeptTable(GetParam(), undoUnreadCopyStep, "v39-typed-location-order", "unreadCopy");
}

TEST_P(LargeStoreStep, AddsTheUnreadCountsToAStoreWithMailAndReadsTheSame) {
  // The counts come from the unread copies already kept.
  expectStepAddsKeptTable(GetParam(), undoUnreadTallyStep, "v40-unread-copies", "unreadSender");
}

TEST_P(LargeStoreStep, AddsTheSubjectsToTheUnreadCopiesOfAStoreWithMailAndReadsTheSame) {
  // Every copy takes its message's subject; the copies' triggers then keep it.
  expectStepAddsKeptTable(GetParam(), undoUnreadCopySubjectStep, "v48-covering-count-indexes", "unreadCopy");
}

TEST_P(LargeStoreStep, AddsTheFlagCountsToAStoreWithMailAndReadsTheSame) {
  // Flagged locations in every colour, some in trash and junk, some messages flagged twice.
  expectStepAddsKeptTable(GetParam(), undoFlagCountStep, "v44-calendar-spans", "flagCount");
}

TEST_P(LargeStoreStep, AddsTheCategoryCountsToAStoreWithMailAndReadsTheSame) {
  // Classified and unclassified messages, some in two mailboxes of a scope, a third read.
  expectStepAddsKeptTable(GetParam(), undoCategoryCountStep, "v42-correspondent-ranking", "categoryCount");
}

TEST_P(LargeStoreStep, KeysTheMessageIdsAndCitedIdsOfAStoreWithMailAndReadsTheSame) {
  // Messages answer and cite each other by In-Reply-To and References; each cited id goes under
  // its key, and every message is found by its Message-ID through the key's index.
  expectStepAddsKeptTable(
      GetParam(), undoBatchedHeaderWriteStep, "v49-unread-copy-subjects", "messageReference", [](Database& db) {
        expectSameRows(
            db,
            "SELECT * FROM (SELECT pelwyn_reference_key(r.value), m.id FROM message m, json_each(m.referenceIds) r\n"
            "WHERE r.type = 'text'\n"
            "UNION SELECT pelwyn_reference_key(inReplyTo), id FROM message WHERE inReplyTo IS NOT NULL)",
            "SELECT referenceKey, messageId FROM messageReference");
        EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM message WHERE inReplyTo IS NOT NULL"), 0);
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM message m WHERE m.messageIdHeader IS NOT NULL AND NOT EXISTS (\n"
                                "    SELECT 1 FROM message x INDEXED BY message_on_account_messageKey\n"
                                "    WHERE x.accountId = m.accountId\n"
                                "      AND x.messageKey = pelwyn_reference_key(m.messageIdHeader)\n"
                                "      AND x.id = m.id)"),
                  0);
      });
}

TEST_P(LargeStoreStep, DropsTheCoveredMessageIndexesOfAStoreWithMailAndReadsTheSame) {
  // Every shape's lists and counts, conversations and messages stored without a thread id among
  // them, read the same without the two indexes.
  expectStepAddsKeptTable(GetParam(), undoCoveredIndexStep, "v50-batched-header-writes", "locationOrder",
                          [](Database& db) {
                            EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                                    "('index_message_on_accountId', 'message_on_threadId')"),
                                      0);
                          });
}

TEST_P(LargeStoreStep, DropsTheContentKeyIndexOfAStoreWithMailAndReadsTheSame) {
  // Every shape's lists and counts read the same without the index.
  expectStepAddsKeptTable(GetParam(), undoContentKeyStep, "v51-covered-message-indexes", "locationOrder",
                          [](Database& db) {
                            EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                                    "'message_on_contentKey'"),
                                      0);
                          });
}

TEST_P(LargeStoreStep, SumsUpTheConversationsOfAStoreWithMailAndListsTheSame) {
  // The threaded lists newest first of every scope read the kept conversations afterwards.
  expectStepAddsKeptTable(GetParam(), undoConversationSummaryStep, "v54-folded-dotless-i", "conversationSummary");
}

TEST_P(LargeStoreStep, ShortensTheHeadKeysOfAStoreWithMailAndListsTheSame) {
  // The rows are kept as they were but for their keys, and the triggers write the short form
  // from then on.
  expectStepAddsKeptTable(GetParam(), undoShortHeadKeyStep, "v56-audit-journal", "conversationSummary",
                          [](Database& db) {
                            expectSummariesAsDerived(db);
                            db.execute("UPDATE messageLocation SET isSeen = 1 - isSeen WHERE id % 5 = 0");
                            db.execute("DELETE FROM messageLocation WHERE id % 11 = 0");
                            expectSummariesAsDerived(db);
                          });
}

TEST_P(LargeStoreStep, IndexesTheLocationsByMessageWithTheListsColumnsAndListsTheSame) {
  // Every shape's lists and counts, searches among them, read the same through the new index.
  expectStepAddsKeptTable(GetParam(), undoListedLocationIndexStep, "v57-short-head-keys", "messageLocation");
}

TEST_P(LargeStoreStep, DropsTheSenderAddressIndexOfAStoreWithMailAndReadsTheSame) {
  // Every list and count reads the same without the index.
  expectStepAddsKeptTable(GetParam(), undoUnindexedSendersStep, "v59-audit-journal-identity", "message");
}

TEST_P(LargeStoreStep, KeepsTheKeyOfEveryMessageIdInAColumnOfAStoreWithMailAndReadsTheSame) {
  // Every message with a Message-ID gets its key, a message without one none (the step of the
  // keyed ids checks that the index finds every message by it).
  expectStepAddsKeptTable(GetParam(), undoMessageKeyColumnStep, "v52-unread-content-keys", "locationOrder",
                          [](Database& db) {
                            EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM message WHERE messageKey IS NOT NULL"), 0);
                            EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM message WHERE messageKey IS NOT "
                                                    "pelwyn_reference_key(messageIdHeader)"),
                                      0);
                          });
}

TEST_P(LargeStoreStep, IndexesTheEndsOfTheCountedCorrespondentsOfAStoreWithMail) {
  // The ranking was counted before the step. After it, every text of one or two characters
  // that ends a correspondent's address or a name finds those the pattern finds in the ranking.
  GeneratedStore g(GetParam());
  g.store->refreshCorrespondents();
  const auto path = g.folder.path() / AppDatabase::fileName;
  g.store.reset();

  auto writer = std::make_unique<DatabasePool>(path);
  writer->write(undoCorrespondentShortTextStep);
  DatabaseQueue stopped;
  AppDatabase::migrator().migrate(stopped, "v46-api-client-version");
  ASSERT_EQ(describeStore(*writer), describeStore(stopped));
  auto* raw = writer.get();
  AppDatabase store(std::move(writer));
  EXPECT_EQ(describeStore(*raw), describeStore(AppDatabase::inMemory()->dbWriter()));

  std::set<std::string> texts;
  std::map<std::string, std::vector<std::string>> expected;
  raw->read([&](Database& db) {
    db.forEach("SELECT address FROM correspondent UNION SELECT name FROM correspondentName", {}, [&](const Row& row) {
      const std::string text = row.text(0);
      for (std::size_t n : {1, 2})
        if (text.size() >= n) texts.insert(text.substr(text.size() - n));
    });
    for (const std::string& text : texts)
      expected[text] = db.fetchAll<std::string>(
          "SELECT address FROM correspondent c WHERE address NOT IN (SELECT lower(email) FROM account)\n"
          "  AND (address LIKE ?1 OR EXISTS (SELECT 1 FROM correspondentName cn\n"
          "       WHERE cn.address = c.address AND cn.name LIKE ?1))\n"
          "ORDER BY n DESC, last DESC, address",
          {"%" + text + "%"}, [](const Row& row) { return row.text(0); });
  });
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) {
    std::vector<std::string> found;
    for (const auto& c : store.correspondents(text, -1)) found.push_back(c.address);
    EXPECT_EQ(found, expected[text]) << "matching \"" << text << "\"";
  }
}

TEST_P(LargeStoreStep, RebuildsTheCountedPartialIndexesOfAStoreWithMailAndCountsTheSame) {
  // A tenth of the messages are important and some locations flagged, in trash and junk too; a
  // third of the locations are read, so some messages have two unread important copies.
  GeneratedStore g(GetParam());
  auto locations = g.locationIds();
  std::vector<std::int64_t> read;
  for (std::size_t i = 0; i < locations.size(); i += 3) read.push_back(locations[i]);
  g.store->setSeen(true, read);
  const std::int64_t before = g.store->count(MailboxScope::important(), true);
  const auto path = g.folder.path() / AppDatabase::fileName;
  g.store.reset();

  auto writer = std::make_unique<DatabasePool>(path);
  writer->write(undoCoveringCountIndexStep);
  DatabaseQueue stopped;
  AppDatabase::migrator().migrate(stopped, "v47-correspondent-short-texts");
  ASSERT_EQ(describeStore(*writer), describeStore(stopped));
  auto* raw = writer.get();
  AppDatabase store(std::move(writer));
  EXPECT_EQ(describeStore(*raw), describeStore(AppDatabase::inMemory()->dbWriter()));
  EXPECT_GT(before, 0);
  EXPECT_EQ(store.count(MailboxScope::important(), true), before);
  raw->read([&](Database& db) {
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(DISTINCT l.messageId) FROM messageLocation l\n"
                            "JOIN classification c ON c.messageId = l.messageId\n"
                            "WHERE l.isSeen = 0 AND c.priority = 'important'\n"
                            "  AND l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))"),
              before);
    // Every flagged location, mailbox by mailbox, through the index and through the table.
    EXPECT_GT(db.fetchInt64("SELECT COUNT(*) FROM messageLocation NOT INDEXED WHERE isFlagged = 1"), 0);
    testing::expectSameRows(db,
                            "SELECT mailboxId, COUNT(*) FROM messageLocation NOT INDEXED WHERE isFlagged = 1 "
                            "GROUP BY mailboxId",
                            "SELECT mailboxId, COUNT(*) FROM messageLocation INDEXED BY "
                            "messageLocation_flagged_mailbox WHERE isFlagged = 1 GROUP BY mailboxId");
  });
}

}  // namespace
}  // namespace quenvale
