// The schema after every migration: against a hand-written SQL description built by the
// sqlite3 shell, against a table of the expected object names, and after migrating stores
// that stopped at every earlier step with rows in them.

#include <cstdlib>
#include <set>

#include <gmock/gmock.h>

#include "core/store/app_database.hpp"
#include "core/store/tests/ground/schema_description.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale {
namespace {

// The environment variable wins over the path compiled in, so a built test can run against a
// source tree in another place. getenv returns null when the variable is unset, which selects the
// compiled-in path.
std::filesystem::path fixture(const char* name) {
  const char* source = std::getenv("KESTOVAR_SOURCE_DIR");
  std::filesystem::path root = source ? source : KESTOVAR_TEST_SOURCE_DIR;
  return root / "core/store/tests/ground/fixtures" / name;
}

// Takes the general writer, so a queue and a pool can both be described. The lines are filled
// through a reference before the call returns.
std::vector<std::string> describe(DatabaseWriter& writer) {
  std::vector<std::string> lines;
  writer.writeWithoutTransaction([&](Database& db) { lines = testing::describeSchema(db); });
  return lines;
}

// Three separate checks, since none covers the others. foreign_key_check returns a row for each
// broken reference, with the child table first. The INSERT is a full-text command and adds no row:
// naming the table as its own column asks for a check, which raises an error if the index is
// damaged. integrity_check looks at the file's structure and answers "ok" when it finds nothing.
void expectConsistent(DatabaseWriter& writer) {
  writer.writeWithoutTransaction([](Database& db) {
    std::vector<std::string> violations;
    db.forEach("PRAGMA foreign_key_check", {}, [&](const Row& row) { violations.push_back(row.text(0)); });
    EXPECT_THAT(violations, ::testing::IsEmpty());
    EXPECT_NO_THROW(db.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')"));
    EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
  });
}

// Needs the sqlite3 program on the path. The reference comes from plain SQL and never passes
// through the migrations, so a mistake in a migration cannot appear on both sides of the
// comparison.
TEST(Schema, MatchesTheHandWrittenSchemaBuiltByTheSqliteShell) {
  testing::TempFolder temp;
  // A file and not an in-memory database, because the shell is a separate process and its result
  // has to be opened here afterwards.
  auto reference = temp.path() / "reference.sqlite";
  std::string command = "sqlite3 '" + reference.string() + "' < '" + fixture("expected_schema.sql").string() + "'";
  // An assertion that ends the test: without the reference, the comparison below would only report
  // every object as different.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Database referenceDb(reference.string(), Database::Role::writer);
  auto expected = testing::describeSchema(referenceDb);

  auto store = AppDatabase::inMemory();
  // The store also has its table of applied migrations, which the reference does not need, since
  // describeSchema leaves that table out.
  EXPECT_EQ(describe(store->dbWriter()), expected);
}

TEST(Schema, HoldsExactlyTheNamedObjects) {
  // Each entry is the type and name as sqlite_master gives them. The sets must be equal, so an
  // extra object fails just as a missing one does: a migration that adds, drops or renames
  // something needs its change here as well as in expected_schema.sql. Full-text tables bring
  // shadow tables of their own; message_ft has no _content table because it does not keep its own
  // copy of the text.
  const std::set<std::string> expected = {
      // tables
      "table account", "table mailbox", "table message", "table messageLocation", "table attachment", "table label",
      "table messageLabel", "table classification", "table apiClient", "table auditLog", "table pendingOp",
      "table syncState", "table smartMailbox", "table senderRule", "table calDAVAccount", "table calDAVCalendar",
      "table calDAVEvent", "table unsubscribed", "table signature", "table accountSignature", "table filterConfig",
      "table junkSender", "table mailboxRemovals", "table signatureAccount", "table messageReference",
      "table attachment_ft", "table attachment_ft_data", "table attachment_ft_idx", "table attachment_ft_content",
      "table attachment_ft_docsize", "table attachment_ft_config",
      // full-text index and its shadow tables
      "table message_ft", "table message_ft_data", "table message_ft_idx", "table message_ft_docsize",
      "table message_ft_config",
      // indexes
      "index index_mailbox_on_accountId", "index message_on_date", "index index_messageLocation_on_messageId",
      "index index_messageLocation_on_mailboxId", "index index_attachment_on_messageId",
      "index index_messageLabel_on_messageId", "index index_messageLabel_on_labelId",
      "index index_pendingOp_on_accountId", "index message_on_account_messageKey", "index account_on_syncId",
      "index auditLog_on_at", "index classification_category", "index index_calDAVAccount_on_accountId",
      "index index_calDAVCalendar_on_calDAVAccountId", "index index_calDAVEvent_on_calDAVCalendarId",
      "index messageLocation_on_mailbox_seen_message", "index messageLocation_flagged", "index messageLocation_unread",
      "index message_on_date_thread", "index message_on_thread_summary", "index messageLocation_on_message_listed",
      // triggers
      "trigger __message_ft_ai", "trigger __message_ft_ad", "trigger __message_ft_au",
      "trigger messageLocation_removed", "trigger messageLocation_moved", "trigger messageReference_ai",
      "trigger messageReference_ad", "trigger messageReference_au", "trigger attachment_ft_ai",
      "trigger attachment_ft_ad", "trigger attachment_ft_au", "table locationOrder", "trigger locationOrder_ai",
      "trigger locationOrder_ad", "trigger locationOrder_au", "trigger locationOrder_message_bd",
      "trigger locationOrder_message_au", "table unreadConversation", "trigger unreadConversation_ai",
      "trigger unreadConversation_ad", "trigger unreadConversation_au", "trigger unreadConversation_message_bd",
      "trigger unreadConversation_message_au", "table unreadCopy", "index unreadCopy_important",
      "trigger unreadCopy_ai", "trigger unreadCopy_ad", "trigger unreadCopy_au", "trigger unreadCopy_message_au",
      "trigger unreadCopy_classification_ai", "trigger unreadCopy_classification_ad",
      "trigger unreadCopy_classification_au", "index messageLocation_flagged_mailbox", "table unreadTally",
      "table unreadSender", "index unreadSender_rank", "index unreadCopy_sender", "trigger unreadTally_ai",
      "trigger unreadTally_ad", "trigger unreadTally_au", "trigger unreadSender_ai", "trigger unreadSender_ad",
      "trigger unreadSender_au", "table correspondentSeen", "index correspondentSeen_on_messageId",
      "index correspondentSeen_on_address_date", "table correspondent", "index correspondent_rank",
      "table correspondentName", "table correspondent_ft", "table correspondent_ft_data", "table correspondent_ft_idx",
      "table correspondent_ft_content", "table correspondent_ft_docsize", "table correspondent_ft_config",
      "trigger correspondent_ft_ai", "trigger correspondent_ft_ad", "trigger correspondent_ft_au",
      "table correspondentState", "table correspondentChange", "trigger correspondentChange_message_ad",
      "trigger correspondentChange_message_au", "trigger correspondentChange_account_au", "table categoryCount",
      "trigger categoryCount_ai", "trigger categoryCount_ad", "trigger categoryCount_au",
      "trigger categoryCount_classification_bi", "trigger categoryCount_classification_ai",
      "trigger categoryCount_classification_bd", "trigger categoryCount_classification_ad",
      "trigger categoryCount_classification_bu", "trigger categoryCount_classification_au",
      "trigger categoryCount_mailbox_bd", "trigger categoryCount_mailbox_role", "view scopeCount",
      "index calDAVEvent_span", "table calDAVEventClock", "trigger calDAVEvent_stamp_ai",
      "trigger calDAVEvent_stamp_au", "table flagCount", "trigger flagCount_ai", "trigger flagCount_ad",
      "trigger flagCount_au", "trigger flagCount_mailbox_au", "table apiClientVersion", "trigger apiClient_version_ai",
      "trigger apiClient_version_au", "trigger apiClient_version_ad", "table correspondent_trigram",
      "table conversationSummary", "index conversationSummary_thread", "trigger conversationSummary_ai",
      "trigger conversationSummary_ad", "trigger conversationSummary_au", "trigger conversationSummary_message_ad",
      "trigger conversationSummary_message_au", "trigger conversationSummary_mailbox_role",
      "table conversationSummaryHeld", "table auditJournal", "table auditJournalIdentity"};
  auto store = AppDatabase::inMemory();
  std::set<std::string> actual;
  store->dbWriter().read([&](Database& db) {
    // Names beginning with sqlite_ are skipped, among them the automatic indexes of UNIQUE and
    // PRIMARY KEY constraints.
    db.forEach("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name != 'grdb_migrations'", {},
               [&](const Row& row) { actual.insert(row.text(0) + " " + row.text(1)); });
  });
  EXPECT_EQ(actual, expected);
  // The v1 forms of the API tables are gone.
  store->dbWriter().read([](Database& db) {
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM pragma_table_info('apiClient') WHERE name = 'revoked'"), 0);
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM pragma_table_info('auditLog') WHERE name = 'apiClientId'"), 0);
  });
}

TEST(Schema, MigrationsAreRecordedInOrderAndNeverRunTwice) {
  // A store remembers its migrations by these names, so they must not change once stores have
  // them: a renamed step would count as not yet applied and run again. New steps go at the end,
  // and this list grows with them.
  const std::vector<std::string> expected = {"v1",
                                             "v2-sync",
                                             "v3-attachments",
                                             "v4-threads",
                                             "v5-full-name",
                                             "v6-icloud",
                                             "v7-smart-mailboxes",
                                             "v8-flag-colors",
                                             "v9-api",
                                             "v10-classification",
                                             "v11-backfill",
                                             "v12-caldav",
                                             "v13-unsubscribe",
                                             "v14-signatures",
                                             "v15-filters",
                                             "v16-filters-icloud",
                                             "v17-longer-snippets",
                                             "v18-clean-snippets",
                                             "v19-location-counts",
                                             "v20-flagged-unread",
                                             "v21-mailbox-removals",
                                             "v22-calendar-series",
                                             "v23-signature-accounts",
                                             "v24-html-in-text-part",
                                             "v25-snippet-rules",
                                             "v26-snippet-entities",
                                             "v27-html-in-text-part-with-html",
                                             "v28-snippet-dash-lines",
                                             "v29-markup-in-text-part",
                                             "v30-reply-to",
                                             "v31-markup-in-previews",
                                             "v32-tag-tail-in-text",
                                             "v33-html-reader",
                                             "v34-large-stores",
                                             "v35-conversation-index",
                                             "v36-location-order",
                                             "v37-unread-conversations",
                                             "v38-batched-full-text",
                                             "v39-typed-location-order",
                                             "v40-unread-copies",
                                             "v41-unread-tallies",
                                             "v42-correspondent-ranking",
                                             "v43-category-counts",
                                             "v44-calendar-spans",
                                             "v45-flag-counts",
                                             "v46-api-client-version",
                                             "v47-correspondent-short-texts",
                                             "v48-covering-count-indexes",
                                             "v49-unread-copy-subjects",
                                             "v50-batched-header-writes",
                                             "v51-covered-message-indexes",
                                             "v52-unread-content-keys",
                                             "v53-message-key-column",
                                             "v54-folded-dotless-i",
                                             "v55-conversation-summaries",
                                             "v56-audit-journal",
                                             "v57-short-head-keys",
                                             "v58-listed-location-index",
                                             "v59-audit-journal-identity",
                                             "v60-unindexed-senders"};
  EXPECT_EQ(AppDatabase::migrator().names(), expected);

  auto store = AppDatabase::inMemory();
  // The order was settled by names() above; what matters here is which steps were recorded, so
  // both sides are compared as sets.
  auto applied = Migrator::appliedIdentifiers(store->dbWriter());
  EXPECT_EQ(std::set<std::string>(applied.begin(), applied.end()),
            std::set<std::string>(expected.begin(), expected.end()));
  // Running the migrator again changes nothing (a second run of v1 would fail on CREATE TABLE).
  EXPECT_NO_THROW(AppDatabase::migrator().migrate(store->dbWriter()));
}

TEST(Schema, AStoreStoppedAtV20RunsExactlyTheRest) {
  auto writer = std::make_unique<DatabaseQueue>();
  // The named step is included in the run, which is why 20 names are recorded and not 19.
  AppDatabase::migrator().migrate(*writer, "v20-flagged-unread");
  EXPECT_EQ(Migrator::appliedIdentifiers(*writer).size(), 20u);
  writer->writeWithoutTransaction([](Database& db) {
    // Unknown recorded names are ignored.
    db.execute("INSERT INTO grdb_migrations (identifier) VALUES ('v99-from-the-future')");
  });
  // Taken before the move, since the store then owns the queue and writer is left null. The
  // pointer stays valid as long as store lives.
  auto* raw = writer.get();
  // Constructing the store runs the remaining migrations. Starting again from v1 would fail here
  // on tables that already exist.
  AppDatabase store(std::move(writer));
  // All 60 known steps plus the unknown one give 61: the foreign name is neither removed nor
  // allowed to stop the rest.
  EXPECT_EQ(Migrator::appliedIdentifiers(*raw).size(), AppDatabase::migrator().names().size() + 1);
}

TEST(Schema, AFailingMigrationIsRolledBackAndStopsTheRun) {
  auto writer = std::make_unique<DatabaseQueue>();
  // Stops one step short of the one that is meant to fail, so the run below goes straight into v6.
  AppDatabase::migrator().migrate(*writer, "v5-full-name");
  // v6 creates syncState; a table of that name makes it fail.
  writer->writeWithoutTransaction([](Database& db) { db.execute("CREATE TABLE syncState (x)"); });
  EXPECT_THROW(AppDatabase::migrator().migrate(*writer), StoreError);
  // Still five: the failing step is not recorded, and no later step was tried after it.
  auto applied = Migrator::appliedIdentifiers(*writer);
  EXPECT_EQ(applied.size(), 5u);
  writer->writeWithoutTransaction([](Database& db) {
    // Nothing of v6 remains, and enforcement is back on.
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM pragma_table_info('account') WHERE name = 'syncId'"), 0);
    EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1);
  });
}

// Uses a small migrator of its own, so the outcome does not depend on the app's schema.
TEST(Schema, AMigrationThatLeavesBrokenReferencesFails) {
  Migrator migrator;
  migrator.registerMigration("parent", [](Database& db) {
    db.execute("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pId INTEGER REFERENCES p(id))");
  });
  // No row of p has the id 7, so this step would end with a reference to nothing. The statement is
  // otherwise valid; only the foreign key stands in its way.
  migrator.registerMigration("orphan", [](Database& db) { db.execute("INSERT INTO c VALUES (7)"); });
  DatabaseQueue writer;
  EXPECT_THROW(migrator.migrate(writer), StoreError);
  // Each step stands by itself: the first stays applied and recorded although the second failed.
  EXPECT_EQ(Migrator::appliedIdentifiers(writer), std::vector<std::string>{"parent"});
}

// A store that stopped after each earlier step, with rows in every table of that step, migrates
// to the same schema as a fresh store, with its references and full-text index intact and
// every remaining row readable as records.
TEST(Schema, EveryEarlierStepWithRowsMigratesToTheFinalSchema) {
  auto fresh = AppDatabase::inMemory();
  // Described once, outside the loop, because every step has to arrive at this same schema.
  const auto expected = describe(fresh->dbWriter());
  const auto names = AppDatabase::migrator().names();
  testing::TempFolder temp;
  // Leaves out the last name, since a store stopped there has nothing left to migrate. With 60
  // names the loop makes 59 rounds. Adding 1 on the left also avoids size() - 1, which would wrap
  // around for an empty list.
  for (std::size_t step = 0; step + 1 < names.size(); ++step) {
    // Failures inside the helpers report the same lines for every round; this adds the step at
    // which the store had stopped.
    SCOPED_TRACE("stopped after " + names[step]);
    // A file for each step, so no round meets the tables or rows of another.
    auto path = temp.path() / (names[step] + ".sqlite");
    auto writer = std::make_unique<DatabasePool>(path);
    AppDatabase::migrator().migrate(*writer, names[step]);
    // Rows go in between the two runs, so the later steps have to convert data and not just empty
    // tables. The filler reads the schema as it stands at this step, which is why no step needs
    // rows written specially for it.
    writer->write([](Database& db) { testing::fillEveryTable(db); });
    auto* raw = writer.get();
    // Declared outside the macro, whose statement has a scope of its own; declared inside, the
    // store would be destroyed before the checks below and raw would dangle.
    std::unique_ptr<AppDatabase> store;
    // Has to end the test on failure: the pool has been moved into the constructor call, so after
    // an exception raw would point to a destroyed object. The steps after a failing one are then
    // not tried.
    ASSERT_NO_THROW(store = std::make_unique<AppDatabase>(std::move(writer)));
    EXPECT_EQ(describe(*raw), expected);
    expectConsistent(*raw);
    // Record reading accepts no unknown enumeration text, malformed JSON or missing required
    // column, so a later step that fills a new column with something unreadable fails here even
    // when the schema itself matches.
    raw->read([](Database& db) {
      EXPECT_NO_THROW(fetchRecords<Account>(db, "SELECT * FROM account"));
      EXPECT_NO_THROW(fetchRecords<Mailbox>(db, "SELECT * FROM mailbox"));
      EXPECT_NO_THROW(fetchRecords<Message>(db, "SELECT * FROM message"));
      EXPECT_NO_THROW(fetchRecords<MessageLocation>(db, "SELECT * FROM messageLocation"));
      EXPECT_NO_THROW(fetchRecords<Attachment>(db, "SELECT * FROM attachment"));
    });
  }
}

}  // namespace
}  // namespace quenvale
