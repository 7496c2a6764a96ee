// What the schema steps do to rows that were stored before them, and the constraints and
// triggers they leave behind.

#include <set>

#include <gmock/gmock.h>
#include <sqlite3.h>

#include "core/store/app_database.hpp"
#include "core/store/caldav_spans.hpp"
#include "core/store/migrations.hpp"
#include "core/support/regex.hpp"

namespace quenvale {
namespace {

// Stops the schema at a named step, stores rows with plain SQL as that step's tables accept them,
// runs the remaining steps and checks what became of the rows. The helpers here give the
// half-migrated database, apply the rest, and write and read through SQL text. Tests of triggers
// and constraints start from AppDatabase::inMemory instead, and the span test hands its writer to
// an AppDatabase. Ids mostly follow insertion order in a fresh database, so later statements name
// rows 1 and 2 directly; reordering the inserts breaks them.
std::unique_ptr<DatabaseQueue> storeAt(const char* lastMigration) {
  auto writer = std::make_unique<DatabaseQueue>();
  AppDatabase::migrator().migrate(*writer, lastMigration);
  return writer;
}

// Without a step name the migrator runs all steps not yet applied. The writer is taken by
// reference and stays with the caller, who goes on reading from it.
void finish(std::unique_ptr<DatabaseQueue>& writer) { AppDatabase::migrator().migrate(*writer); }

// Takes the DatabaseWriter interface, so it serves both a bare queue and the writer of an
// AppDatabase. Each call is a write of its own, and a StoreError passes through to the caller,
// which the constraint tests rely on.
void sql(DatabaseWriter& writer, const std::string& text, const Arguments& arguments = {}) {
  writer.write([&](Database& db) { db.execute(text, arguments); });
}

// An empty optional is unequal to every number, so a query that yields no value fails an EXPECT_EQ
// instead of passing for 0.
std::optional<std::int64_t> integer(DatabaseWriter& writer, const std::string& text, const Arguments& arguments = {}) {
  return writer.read([&](Database& db) { return db.fetchInt64(text, arguments); });
}

// Binds email and displayName. It names just columns present at v1, so the same text works at each
// later step used here; columns added since have to get by without a value.
const char* v1Account =
    "INSERT INTO account (email, displayName, imapHost, imapPort, imapSecurity, smtpHost, smtpPort, smtpSecurity, "
    "authType, provider, createdAt) VALUES (?, ?, 'imap.host', 993, 'tls', 'smtp.host', 465, 'tls', 'password', "
    "'generic', '2024-01-01 00:00:00.000')";
// Binds accountId, subject and bodyText, where a null body is allowed. The content hash is the
// same for each row, so several messages may share one.
const char* v1Message =
    "INSERT INTO message (accountId, subject, fromAddress, toAddresses, ccAddresses, date, snippet, size, "
    "hasAttachments, bodyText, contentHash, isNewsletter) VALUES (?, ?, 'a@x.org', '[]', '[]', "
    "'2024-01-01 00:00:00.000', '', 1, 0, ?, 'h', 0)";

// The query is full-text syntax, so it may name a column, as in fromAddress:a. The fallback of -1
// keeps a missing result apart from a true count of 0.
std::int64_t ftsHits(DatabaseWriter& writer, const std::string& query) {
  return integer(writer, "SELECT COUNT(*) FROM message_ft WHERE message_ft MATCH ?", {query}).value_or(-1);
}

// Two accounts with like mail go through the threads step and differ in isDemo when it runs.
// Account 1 loses its messages with their locations and attachment, account 2 keeps its own.
TEST(MigrationSteps, V2AndV4ForgetTheMailOfRealAccountsOnly) {
  auto writer = storeAt("v1");
  sql(*writer, v1Account, {"ann@x.org", "Ann"});
  sql(*writer, v1Account, {"bob@x.org", "Bob"});
  // The sync fields start with values so that clearing them later can be seen.
  sql(*writer,
      "INSERT INTO mailbox (accountId, path, name, uidValidity, uidNext, highestModSeq, lastSyncAt) "
      "VALUES (1, 'INBOX', 'Inbox', 7, 8, 9, '2024-01-01 00:00:00.000'), (2, 'INBOX', 'Inbox', 7, 8, 9, NULL)");
  sql(*writer, v1Message, {1, "quarterly report", "body one"});
  sql(*writer, v1Message, {2, "holiday plans", "body two"});
  sql(*writer,
      "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords) "
      "VALUES (1, 1, 1, 0, 0, 0, '[]'), (2, 2, 1, 0, 0, 0, '[]')");
  sql(*writer,
      "INSERT INTO attachment (messageId, filename, mimeType, size, isInline) VALUES (1, 'a.pdf', 'application/pdf', "
      "1, 0)");
  sql(*writer,
      "INSERT INTO pendingOp (accountId, kind, payload, createdAt) VALUES (1, 'k', '{}', '2024-01-01 00:00:00.000'), "
      "(2, 'k', '{}', '2024-01-01 00:00:00.000')");
  // Stops before v4 because isDemo does not exist at v1 and has to be set by hand before the
  // threads step reads it. Both messages are still stored here.
  AppDatabase::migrator().migrate(*writer, "v3-attachments");
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM account WHERE username = email AND isDemo = 0"), 2);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM message WHERE isBodyLoaded = 1"), 2);
  // Bob's account becomes the demo account before the threads step.
  sql(*writer, "UPDATE account SET isDemo = 1 WHERE id = 2");
  AppDatabase::migrator().migrate(*writer, "v4-threads");

  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM message WHERE accountId = 1"), 0);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM message WHERE accountId = 2"), 1);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM messageLocation"), 1);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM attachment"), 0);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM pendingOp"), 0);  // of every account
  // The mailbox row itself survives and only its sync position is cleared; the demo account's
  // mailbox keeps its 7.
  EXPECT_EQ(integer(*writer,
                    "SELECT COUNT(*) FROM mailbox WHERE accountId = 1 AND uidValidity IS NULL AND "
                    "uidNext IS NULL AND highestModSeq IS NULL AND lastSyncAt IS NULL"),
            1);
  EXPECT_EQ(integer(*writer, "SELECT uidValidity FROM mailbox WHERE accountId = 2"), 7);
  // The full-text index has to follow the deletion: the word from Ann's subject no longer matches,
  // the one from Bob's still does.
  EXPECT_EQ(ftsHits(*writer, "quarterly"), 0);
  EXPECT_EQ(ftsHits(*writer, "holiday"), 1);
  // Needs no WHERE, since Bob's message is the only one left. The comparison gives 1 when true.
  EXPECT_EQ(integer(*writer, "SELECT referenceIds = '[]' FROM message"), 1);
  // Nothing is checked after this; the test fails only if a later step throws on the state v4
  // left.
  finish(writer);
}

TEST(MigrationSteps, V5FullNameComesFromADisplayNameThatIsNotTheAddress) {
  auto writer = storeAt("v4-threads");
  sql(*writer, v1Account, {"ann@x.org", "Ann Smith"});
  sql(*writer, v1Account, {"bob@x.org", "bob@x.org"});
  finish(writer);
  EXPECT_EQ(writer->read([](Database& db) { return db.fetchText("SELECT fullName FROM account WHERE id = 1"); }),
            "Ann Smith");
  // A display name that just repeats the address is not taken for a person's name, so the full
  // name is empty.
  EXPECT_EQ(writer->read([](Database& db) { return db.fetchText("SELECT fullName FROM account WHERE id = 2"); }), "");
}

TEST(MigrationSteps, V6GivesEveryAccountItsOwnUpperCaseUUID) {
  auto writer = storeAt("v5-full-name");
  for (const char* email : {"a@x.org", "b@x.org", "c@x.org"}) sql(*writer, v1Account, {email, email});
  finish(writer);
  auto ids = writer->read([](Database& db) {
    return db.fetchAll<std::string>("SELECT syncId FROM account", {}, [](const Row& r) { return r.text(0); });
  });
  ASSERT_EQ(ids.size(), 3u);
  // The set drops duplicates, so its size is 3 only if all three ids differ.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  // Only upper-case hex digits are listed and the whole text must match, so a lower-case id or one
  // with extra characters fails.
  const Regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (const auto& id : ids) EXPECT_TRUE(uuid.matchesWhole(id)) << id;
}

TEST(MigrationSteps, V8BuildsTheColourNumberFromKeywords) {
  auto writer = storeAt("v7-smart-mailboxes");
  sql(*writer, v1Account, {"a@x.org", "A"});
  sql(*writer, "INSERT INTO mailbox (accountId, path, name) VALUES (1, 'INBOX', 'Inbox')");
  sql(*writer, v1Message, {1, "s", nullptr});
  // Four locations of one message in one mailbox, told apart by uid. All are flagged, so the
  // colour can come only from the keywords.
  sql(*writer,
      "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords) VALUES "
      "(1, 1, 1, 0, 1, 0, '[\"$MailFlagBit0\",\"$MailFlagBit2\"]'), (1, 1, 2, 0, 1, 0, '[]'), "
      "(1, 1, 3, 0, 1, 0, '[\"$mailflagbit1\"]'), "
      "(1, 1, 4, 0, 1, 0, '[\"$MailFlagBit0\",\"$MailFlagBit1\",\"$MailFlagBit2\"]')");
  finish(writer);
  auto colours =
      writer->read([](Database& db) { return db.fetchInt64s("SELECT flagColor FROM messageLocation ORDER BY uid"); });
  // Bit0 counts 1, Bit1 counts 2 and Bit2 counts 4. Uid 1 has bits 0 and 2, giving 1 + 4 = 5; uid
  // 2 has no keyword, giving 0; uid 3 gives 2 although its keyword is in lower case; uid 4 gives 1
  // + 2 + 4 = 7.
  EXPECT_EQ(colours, (std::vector<std::int64_t>{5, 0, 2, 7}));
}

TEST(MigrationSteps, V9ReplacesTheAPITables) {
  auto writer = storeAt("v8-flag-colors");
  sql(*writer,
      "INSERT INTO apiClient (name, tokenHash, scopes, createdAt) VALUES ('c', 'h', '[]', '2024-01-01 00:00:00.000')");
  sql(*writer,
      "INSERT INTO auditLog (apiClientId, action, result, createdAt) VALUES (1, 'a', 'ok', '2024-01-01 00:00:00.000')");
  finish(writer);
  // A count of 0 shows that the table still exists after the step and that the old client was not
  // carried over.
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM apiClient"), 0);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM auditLog"), 0);
}

TEST(MigrationSteps, V21CountsRemovalsPerMailbox) {
  auto store = AppDatabase::inMemory();
  auto& w = store->dbWriter();
  sql(w, v1Account, {"a@x.org", "A"});
  sql(w, "UPDATE account SET syncId = 'S'");
  // The ids 7 and 8 match no account, message or location id used here, so a counter kept under
  // the wrong id would show.
  sql(w, "INSERT INTO mailbox (id, accountId, path, name) VALUES (7, 1, 'A', 'A'), (8, 1, 'B', 'B')");
  for (int i = 0; i < 4; ++i) sql(w, v1Message, {1, "s", nullptr});
  sql(w,
      "INSERT INTO messageLocation (id, messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords) VALUES "
      "(1, 1, 7, 1, 0, 0, 0, '[]'), (2, 2, 7, 2, 0, 0, 0, '[]'), (3, 3, 7, 3, 0, 0, 0, '[]'), (4, 4, 7, 4, 0, 0, 0, "
      "'[]')");
  // One statement removes two rows and the version becomes 2: rows are counted, not statements.
  sql(w, "DELETE FROM messageLocation WHERE id IN (1, 2)");
  EXPECT_EQ(integer(w, "SELECT version FROM mailboxRemovals WHERE mailboxId = 7"), 2);
  // A move counts as a removal from the mailbox left behind, taking 7 from 2 to 3. The mailbox
  // moved into gets no counter row at all.
  sql(w, "UPDATE messageLocation SET mailboxId = 8 WHERE id = 3");
  EXPECT_EQ(integer(w, "SELECT version FROM mailboxRemovals WHERE mailboxId = 7"), 3);
  EXPECT_EQ(integer(w, "SELECT COUNT(*) FROM mailboxRemovals WHERE mailboxId = 8"), 0);
  // Touches both remaining locations without changing their mailbox, so the version has to stay at
  // 3.
  sql(w, "UPDATE messageLocation SET isSeen = 1");
  EXPECT_EQ(integer(w, "SELECT version FROM mailboxRemovals WHERE mailboxId = 7"), 3);
  // Cascades count too.
  sql(w, "DELETE FROM message WHERE id = 4");
  // Location 4 was the last in mailbox 7. It goes with its message through the foreign key, and
  // the version rises from 3 to 4.
  EXPECT_EQ(integer(w, "SELECT version FROM mailboxRemovals WHERE mailboxId = 7"), 4);
}

TEST(MigrationSteps, V22ClearsTheTagsOfWebCalendarAccountsOnly) {
  auto writer = storeAt("v21-mailbox-removals");
  sql(*writer, v1Account, {"a@x.org", "A"});
  // This update has no WHERE, so it must run while account 1 is the only one; after the second
  // insert it would give both the same syncId.
  sql(*writer, "UPDATE account SET syncId = 'A'");
  sql(*writer, v1Account, {"b@x.org", "B"});
  sql(*writer, "UPDATE account SET syncId = 'B' WHERE id = 2");
  // The first server is bound from the migration's own constant, so the row stays one the step
  // recognises if the constant changes.
  sql(*writer,
      "INSERT INTO calDAVAccount (accountId, server, principal, home, title) VALUES (1, ?, 'p', 'h', 'G'), "
      "(2, 'https://dav.example.org/', 'p', 'h', 'D')",
      {migrations::googleCalendarServer});
  sql(*writer,
      "INSERT INTO calDAVCalendar (calDAVAccountId, href, title, ctag, isWritable) VALUES "
      "(1, 'g', 'G', 'tag1', 1), (2, 'd', 'D', 'tag2', 1)");
  finish(writer);
  // Read as optional text so that a cleared tag, NULL, is not confused with an empty one.
  auto tags = writer->read([](Database& db) {
    return db.fetchAll<std::optional<std::string>>("SELECT ctag FROM calDAVCalendar ORDER BY id", {},
                                                   [](const Row& r) { return r.optionalText(0); });
  });
  EXPECT_EQ(tags, (std::vector<std::optional<std::string>>{std::nullopt, "tag2"}));
}

// Calendar event rows stored before the span step are listed until their reader records where
// they lie; each later write of a row's text forgets that and gives the row a stamp never given
// before, so a reader's copy kept by stamp can never be taken for a newer text.
TEST(MigrationSteps, V44ListsStoredEventsUntilTheirSpanIsKnown) {
  auto writer = storeAt("v42-correspondent-ranking");
  sql(*writer, v1Account, {"a@x.org", "A"});
  sql(*writer,
      "INSERT INTO calDAVAccount (accountId, server, principal, home, title) VALUES "
      "(1, 'https://dav.example.org/', 'p', 'h', 'D')");
  sql(*writer,
      "INSERT INTO calDAVCalendar (calDAVAccountId, href, title, ctag, isWritable) VALUES "
      "(1, 'c', 'C', 't', 1)");
  sql(*writer,
      "INSERT INTO calDAVEvent (calDAVCalendarId, href, etag, ics) VALUES (1, 'a.ics', 'e', 'text a'), "
      "(1, 'b.ics', 'e', 'text b')");
  // There is no call to finish here: the test counts on the AppDatabase taking over the writer to
  // bring the schema up to date.
  AppDatabase store(std::move(writer));
  using Listed = std::vector<std::pair<std::int64_t, bool>>;
  // Collects the id and span state of each event listed for the range. The predicate accepts every
  // stamp, so each entry should come with its row, and the check inside confirms that the row
  // belongs to the stamp.
  auto listed = [&](double from, double to) {
    Listed out;
    for (const auto& each : calDAVEventsMeeting(store, {1}, from, to, [](const auto&) { return true; })) {
      EXPECT_EQ(each.row.value_or(CalDAVEventRecord{}).id, each.stamp.id);
      out.emplace_back(each.stamp.id, each.stamp.hasSpan);
    }
    return out;
  };
  EXPECT_EQ(listed(0, 10), (Listed{{1, false}, {2, false}}));
  // With a predicate that refuses, events are still listed by stamp but come without their row.
  // That is how a reader holding a current copy avoids loading the text again.
  const auto stamps = calDAVEventsMeeting(store, {1}, 0, 10, [](const auto&) { return false; });
  ASSERT_EQ(stamps.size(), 2u);
  // Rows stored before the step carry stamp 0, which is the second value in the spans recorded
  // below.
  EXPECT_EQ(stamps[0].stamp.changeStamp, 0);
  EXPECT_FALSE(stamps[0].row);
  EXPECT_EQ(store.calDAVEvent(1)->ics, "text a");

  // Row 1 lies in [100, 200); row 2 is a series from 50 without end.
  setCalDAVEventSpans(store, {{1, 0, 100, 200}, {2, 0, 50, std::nullopt}});
  // Row 1 starts at 100, after the range ends; row 2 starts at 50 and so meets it.
  EXPECT_EQ(listed(0, 60), (Listed{{2, true}}));
  EXPECT_EQ(listed(150, 160), (Listed{{1, true}, {2, true}}));
  // The end of a span is exclusive: [100, 200) does not meet a range that starts at 200. Row 2 has
  // no end and meets any later range.
  EXPECT_EQ(listed(200, 1e9), (Listed{{2, true}}));
  // The end of the range is exclusive too, so a series starting at 50 is not listed for 0 to 50.
  EXPECT_EQ(listed(0, 50), Listed{});

  // A rewrite under the same entity tag: a new stamp, the span forgotten; a span worked out
  // from the old text is not recorded.
  store.updateCalDAVEvent(1, "a.ics", "e", "text a, changed");
  // For 0 to 50 only an event with an unknown span can be listed, so the single result is the
  // rewritten row 1.
  const auto after = calDAVEventsMeeting(store, {1}, 0, 50, [](const auto&) { return false; });
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0].stamp.changeStamp, 0);
  // Carries the old stamp 0, which row 1 no longer has, so the span is dropped and the row stays
  // listed as unknown.
  setCalDAVEventSpans(store, {{1, 0, 100, 200}});
  EXPECT_EQ(listed(0, 50), (Listed{{1, false}}));

  // The row with the highest stamp deleted and its id used again: still a stamp never given.
  const std::int64_t highest = after[0].stamp.changeStamp;
  // Deleting the row takes its stamp out of the table. A next stamp worked out from the rows still
  // present could repeat an old one, which the comparison with highest rules out.
  store.deleteCalDAVEvent(1);
  store.insertCalDAVEvent({1, 1, "a.ics", "e", "text a"});
  const auto reused = calDAVEventsMeeting(store, {1}, 0, 50, [](const auto&) { return false; });
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].stamp.id, 1);
  EXPECT_GT(reused[0].stamp.changeStamp, highest);
}

TEST(MigrationSteps, V23OffersEachDefaultSignatureToItsAccount) {
  auto writer = storeAt("v22-calendar-series");
  sql(*writer, v1Account, {"a@x.org", "A"});
  sql(*writer, "UPDATE account SET syncId = 'A'");
  sql(*writer, "INSERT INTO signature (name, html, createdAt) VALUES ('S', '<p>S</p>', '2024-01-01 00:00:00.000')");
  sql(*writer, "INSERT INTO accountSignature (accountId, signatureId) VALUES (1, 1)");
  finish(writer);
  // The account's default signature is now also offered to it, while the default itself stays in
  // accountSignature.
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM signatureAccount WHERE signatureId = 1 AND accountId = 1"), 1);
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM accountSignature"), 1);
}

TEST(MigrationSteps, V30LeavesReplyToAbsentForStoredMessages) {
  auto writer = storeAt("v29-markup-in-text-part");
  sql(*writer, v1Account, {"a@x.org", "A"});
  sql(*writer, "UPDATE account SET syncId = 'A'");
  sql(*writer, v1Message, {1, "s", nullptr});
  finish(writer);
  // The column is NULL, not the '[]' that the same row holds in its other address lists.
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM message WHERE replyToAddresses IS NULL"), 1);
}

TEST(MigrationSteps, V54FoldsTheDotlessIOfStoredAttachmentNamesAsI) {
  auto writer = storeAt("v53-message-key-column");
  sql(*writer, v1Account, {"a@x.org", "A"});
  sql(*writer, v1Message, {1, "Kahvaltı", "bakım günü"});
  sql(*writer,
      "INSERT INTO attachment (messageId, filename, mimeType, size, isInline) VALUES (1, 'Bakım planı.PDF', "
      "'application/pdf', 1, 0)");
  // The name as the earlier fold left it: case folded, the dotless i kept.
  sql(*writer, "UPDATE attachment_ft SET foldedName = 'bakım planı.pdf'");
  // The inner double quotes make this a phrase: both words must follow each other, here spelt with
  // a plain i.
  const char* byName = "SELECT COUNT(*) FROM attachment_ft WHERE attachment_ft MATCH '\"bakim plani\"'";
  // Checked before the step as well: the search does not equate ı with i by itself, so the later
  // match is due to the step.
  EXPECT_EQ(integer(*writer, byName), 0);
  finish(writer);
  EXPECT_EQ(integer(*writer, byName), 1);
  // A name stored after the step is folded the same way.
  sql(*writer,
      "INSERT INTO attachment (messageId, filename, mimeType, size, isInline) VALUES (1, 'İŞ PLANI.docx', "
      "'application/msword', 1, 0)");
  EXPECT_EQ(integer(*writer, "SELECT COUNT(*) FROM attachment_ft WHERE attachment_ft MATCH '\"iş plani\"'"), 1);
}

TEST(FirstSchema, ConstraintsAndFullTextIndex) {
  auto store = AppDatabase::inMemory();
  auto& w = store->dbWriter();
  sql(w, v1Account, {"a@x.org", "A"});
  sql(w, "UPDATE account SET syncId = 'A'");
  sql(w, v1Account, {"b@x.org", "B"});
  sql(w, "UPDATE account SET syncId = 'B' WHERE id = 2");
  // Two accounts may have the same path; the refusal below is for a repeat within one account.
  sql(w, "INSERT INTO mailbox (accountId, path, name) VALUES (1, 'INBOX', 'Inbox'), (2, 'INBOX', 'Inbox')");
  try {
    sql(w, "INSERT INTO mailbox (accountId, path, name) VALUES (1, 'INBOX', 'Other')");
    ADD_FAILURE() << "duplicate path accepted";
  } catch (const StoreError& e) {
    // The extended code is compared because unique and foreign key failures share the plain
    // SQLITE_CONSTRAINT code.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
  }
  // The escapes are the UTF-8 bytes of é. A hex escape takes in all hex digits that follow it, so
  // the next character must not be one; here it is an s, a space or the end.
  sql(w, v1Message, {1, "R\xC3\xA9sum\xC3\xA9 for the caf\xC3\xA9", "the body words"});
  const char* location =
      "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords) VALUES (1, ?, "
      "?, 0, 0, 0, '[]')";
  sql(w, location, {1, 5});
  EXPECT_THROW(sql(w, location, {1, 5}), StoreError);
  // SQLite treats NULLs as distinct in a unique index, so two locations without a uid fit in one
  // mailbox while uid 5 cannot repeat.
  sql(w, location, {1, nullptr});
  sql(w, location, {1, nullptr});
  try {
    sql(w, location, {99, 6});
    ADD_FAILURE() << "location in a missing mailbox accepted";
  } catch (const StoreError& e) {
    // SQLite by default checks foreign keys only on connections that switch them on, so this also
    // shows that the store does so.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_FOREIGNKEY);
  }
  sql(w, "INSERT INTO label (name, source) VALUES ('x', 'user')");
  EXPECT_THROW(sql(w, "INSERT INTO label (name, source) VALUES ('x', 'user')"), StoreError);
  sql(w,
      "INSERT INTO pendingOp (accountId, kind, payload, createdAt) VALUES (1, 'k', '{}', '2024-01-01 00:00:00.000')");
  EXPECT_EQ(integer(w, "SELECT attempts FROM pendingOp"), 0);

  EXPECT_EQ(ftsHits(w, "resume"), 1);  // diacritics removed
  EXPECT_EQ(ftsHits(w, "cafe"), 1);
  EXPECT_EQ(ftsHits(w, "words"), 1);
  EXPECT_EQ(ftsHits(w, "fromAddress:a"), 1);
  // The message is updated twice, first beside the body and then in it. Afterwards the old body
  // word must be gone from the index and the new one present.
  sql(w, "UPDATE message SET snippet = 'new' WHERE id = 1");
  sql(w, "UPDATE message SET bodyText = 'other text' WHERE id = 1");
  EXPECT_EQ(ftsHits(w, "words"), 0);
  EXPECT_EQ(ftsHits(w, "other"), 1);
  sql(w, "DELETE FROM message WHERE id = 1");
  EXPECT_EQ(ftsHits(w, "other"), 0);
  // All three stored locations, one with uid 5 and two without, go with the message.
  EXPECT_EQ(integer(w, "SELECT COUNT(*) FROM messageLocation"), 0);  // cascade
  // This insert adds no row: naming the table as the column makes it an FTS command that compares
  // the index with its own data and raises an error on a mismatch. Not throwing is the check.
  w.writeWithoutTransaction(
      [](Database& db) { db.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')"); });
}

}  // namespace
}  // namespace quenvale
