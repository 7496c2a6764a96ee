// Every stored record through the store, every field: each record with all its fields set (and
// again with every optional field absent) is inserted, read back and compared whole, then
// overwritten with other values and compared again. The columns each record writes, in order,
// are the ones its INSERT statement has always named.

#include <gtest/gtest.h>

#include "core/store/app_database.hpp"
#include "core/store/records.hpp"
#include "core/store/settings_records.hpp"

namespace quenvale {
namespace {

using namespace std::chrono;

// The fields are read as UTC, since sys_days counts from the system clock's epoch, and the last
// argument is whole milliseconds: storedAt(2024, 1, 2, 3, 4, 5, 6) is 03:04:05.006, not
// 03:04:05.6. The arguments must name a real calendar day, as nothing here checks them.
Date storedAt(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return Date(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

// Only the column names that encode() adds reach the statement; the record's values play no part.
// The names come in the order encode() adds them, so reordering, adding or dropping a column there
// changes this text and fails the literal comparisons in the tests.
template <class R>
std::string insertText(const R& record) {
  Columns columns;
  RecordTraits<R>::encode(record, columns);
  return records::insertStatement(RecordTraits<R>::table, columns.names());
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own in-memory
// store and sees no rows of another. `w` refers into the object held by `store`, so `store` has to
// stay declared before it.
class RecordColumns : public ::testing::Test {
 protected:
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  DatabaseWriter& w = store->dbWriter();

  /// Inserts `full` and `sparse`, reads both back, overwrites `full` with `changed` (its id
  /// kept) and reads it back: each read must equal what was written, field for field.
  template <class R>
  R roundTrip(R full, R sparse, R changed) {
    const std::string name(RecordTraits<R>::table);
    // insertRecord also sets the id in the record it is given, which the reads below depend on.
    // Both rows exist side by side from here on, so callers give `sparse` its own identifying
    // values where `full` has some.
    w.write([&](Database& db) {
      insertRecord(db, full);
      insertRecord(db, sparse);
    });
    // The id must be set by now, as it is dereferenced unchecked. Each call opens a read
    // transaction of its own after the write has ended, so the record compared is decoded from the
    // stored row.
    const auto read = [&](R record) {
      const auto id = *RecordTraits<R>::id(record);
      return w.read([&](Database& db) { return fetchRecordById<R>(db, id); });
    };
    EXPECT_EQ(read(full), full) << name << " with every field";
    EXPECT_EQ(read(sparse), sparse) << name << " with every optional field absent";
    // `changed` was made before the insert, so it carries no id yet; without this the updates
    // would have no row to address.
    RecordTraits<R>::id(changed) = RecordTraits<R>::id(full);
    // With the ids now equal, a difference can only come from another field. Were this checked
    // before the id was copied, the ids alone would make the records unequal and a `changed` that
    // changes nothing would pass.
    EXPECT_NE(changed, full) << name;
    w.write([&](Database& db) { EXPECT_TRUE(updateRecord(db, changed)); });
    EXPECT_EQ(read(changed), changed) << name << " overwritten";
    // Changing every column back one by one writes them all again.
    w.write([&](Database& db) { EXPECT_TRUE(updateChangedColumns(db, changed, full)); });
    // The row held `changed` until the last write, so a differing column which that update
    // overlooked would still show its value here.
    EXPECT_EQ(read(full), full) << name << " changed back";
    // The row in the store equals `full` again and the returned copy carries its id. The
    // parameters are taken by value, so callers must assign the result back before using the id,
    // as in `mailbox.accountId = *account.id`.
    return full;
  }
};

// The order of the blocks matters: a mailbox and a message need the account's id, a location needs
// the ids of both message and mailbox, and an attachment needs the message's. Each round trip
// leaves its rows in place for the blocks after it.
TEST_F(RecordColumns, MailRecordsKeepEveryField) {
  Account account;
  account.email = "ann@example.org";
  account.username = "ann";
  account.displayName = "Work";
  account.fullName = "Ann Smith";
  account.imapHost = "imap.example.org";
  account.imapPort = 993;
  // The incoming and outgoing settings differ in host, port and security, so an encode or decode
  // that crossed the two sets would fail the comparison.
  account.imapSecurity = ConnectionSecurity::startTLS;
  account.smtpHost = "smtp.example.org";
  account.smtpPort = 587;
  account.smtpSecurity = ConnectionSecurity::none;
  account.authType = AuthType::oauth2;
  account.provider = MailProvider::gmail;
  account.createdAt = storedAt(2024, 3, 5, 14, 7, 9, 500);
  account.isDemo = true;
  account.syncId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // The zero byte would cut the value short if it were handled as a C string, and 255 is never
  // valid in UTF-8, so this only survives when bound and read as raw bytes.
  account.ckSystemFields = Blob{0, 1, 255};
  // Copied before the round trip, so it has no id and gets a row of its own. The email and syncId
  // are replaced because both accounts are stored together.
  Account plainAccount = account;
  plainAccount.email = "bob@example.org";
  plainAccount.syncId = "00000000-0000-0000-0000-000000000002";
  plainAccount.ckSystemFields.reset();
  Account changedAccount = account;
  changedAccount.email = "ann@example.net";
  changedAccount.imapSecurity = ConnectionSecurity::tls;
  changedAccount.provider = MailProvider::generic;
  changedAccount.isDemo = false;
  // An empty blob is a value, unlike the absent one in plainAccount, and must be read back as
  // such. SQLite binds NULL when sqlite3_bind_blob is given a null pointer, which is how an empty
  // blob can turn into an absent one.
  changedAccount.ckSystemFields = Blob{};
  account = roundTrip(account, plainAccount, changedAccount);
  EXPECT_EQ(insertText(account),
            "INSERT INTO \"account\" (\"id\", \"email\", \"username\", \"displayName\", \"fullName\", \"imapHost\", "
            "\"imapPort\", \"imapSecurity\", \"smtpHost\", \"smtpPort\", \"smtpSecurity\", \"authType\", \"provider\", "
            "\"createdAt\", \"isDemo\", \"syncId\", \"ckSystemFields\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?)");

  Mailbox mailbox;
  mailbox.accountId = *account.id;
  mailbox.path = "Work/Projects";
  mailbox.name = "Projects";
  mailbox.delimiter = "/";
  mailbox.role = MailboxRole::archive;
  mailbox.uidValidity = 7;
  mailbox.uidNext = 8;
  mailbox.highestModSeq = 9;
  mailbox.lastSyncAt = storedAt(2024, 5, 6, 7, 8, 9, 10);
  Mailbox plainMailbox;
  plainMailbox.accountId = *account.id;
  plainMailbox.path = plainMailbox.name = "INBOX";
  Mailbox changedMailbox = mailbox;
  changedMailbox.role = MailboxRole::trash;
  changedMailbox.uidNext = 80;
  // Clearing an optional field here tests both directions: the first update replaces a stored time
  // with NULL, and the change back replaces NULL with the time.
  changedMailbox.lastSyncAt.reset();
  mailbox = roundTrip(mailbox, plainMailbox, changedMailbox);
  EXPECT_EQ(insertText(mailbox),
            "INSERT INTO \"mailbox\" (\"id\", \"accountId\", \"path\", \"name\", \"delimiter\", \"role\", "
            "\"uidValidity\", \"uidNext\", \"highestModSeq\", \"lastSyncAt\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

  Message message;
  message.accountId = *account.id;
  message.messageIdHeader = "<m1@example.org>";
  message.threadId = 41;
  message.inReplyTo = "<m0@example.org>";
  message.referenceIds = {"<a@x>", "<m0@example.org>"};
  message.subject = "Plan";
  message.fromName = "Bob";
  message.fromAddress = "bob@example.org";
  // One address has a display name and the other has none, so both forms must survive in the same
  // list.
  message.toAddresses = {EmailAddress("Ann", "ann@example.org"), EmailAddress("c/d@x.org")};
  message.ccAddresses = {EmailAddress("Cy", "cy@example.org")};
  // Unlike the To and Cc lists this one is optional, so it has three states to keep apart: one
  // address here, an empty list in changedMessage and no list in plainMessage.
  message.replyToAddresses = std::vector<EmailAddress>{EmailAddress("list@example.org")};
  message.date = storedAt(2024, 1, 2, 3, 4, 5, 6);
  message.snippet = "Hello";
  message.size = 1200;
  message.hasAttachments = true;
  message.bodyText = "Hello\nthere";
  message.bodyHTML = "<p>Hello</p>";
  message.isBodyLoaded = true;
  message.contentHash = std::string(64, 'a');
  message.isNewsletter = true;
  message.listUnsubscribe = "<https://example.org/u>";
  message.listUnsubscribePost = "List-Unsubscribe=One-Click";
  Message plainMessage;
  plainMessage.accountId = *account.id;
  plainMessage.contentHash = std::string(64, 'b');
  Message changedMessage = message;
  changedMessage.replyToAddresses = std::vector<EmailAddress>{};  // empty, not absent
  changedMessage.referenceIds.clear();
  changedMessage.toAddresses.pop_back();
  changedMessage.bodyHTML.reset();
  changedMessage.isNewsletter = false;
  changedMessage.messageIdHeader = "<M2@Example.org>";
  message = roundTrip(message, plainMessage, changedMessage);
  // The key of the Message-ID is written with it, each time it changes.
  EXPECT_EQ(
      w.read([&](Database& db) { return db.fetchInt64("SELECT messageKey FROM message WHERE id = ?", {*message.id}); }),
      referenceKey("<m1@example.org>"));
  // messageKey is among the columns although no field of that name is set above: encode() supplies
  // it beside the header.
  EXPECT_EQ(
      insertText(message),
      "INSERT INTO \"message\" (\"id\", \"accountId\", \"messageIdHeader\", \"messageKey\", \"threadId\", "
      "\"inReplyTo\", \"referenceIds\", \"subject\", \"fromName\", \"fromAddress\", \"toAddresses\", \"ccAddresses\", "
      "\"replyToAddresses\", \"date\", \"snippet\", \"size\", \"hasAttachments\", \"bodyText\", \"bodyHTML\", "
      "\"isBodyLoaded\", \"contentHash\", \"isNewsletter\", \"listUnsubscribe\", \"listUnsubscribePost\") VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

  MessageLocation location;
  location.messageId = *message.id;
  location.mailboxId = *mailbox.id;
  location.uid = 12;
  location.modSeq = 13;
  location.isSeen = location.isFlagged = location.isAnswered = true;
  location.keywords = {"$MailFlagBit1", "custom"};
  location.flagColor = 2;
  MessageLocation plainLocation;
  // This row names the same message and mailbox as `location` and differs by having no uid, so the
  // test relies on the store accepting two such locations.
  plainLocation.messageId = *message.id;
  plainLocation.mailboxId = *mailbox.id;
  MessageLocation changedLocation = location;
  // While this version is stored, both rows lack a uid in the same mailbox. Missing uids must
  // therefore not count as duplicates of each other.
  changedLocation.uid.reset();
  changedLocation.isFlagged = false;
  changedLocation.keywords = {};
  changedLocation.flagColor = 0;
  location = roundTrip(location, plainLocation, changedLocation);
  EXPECT_EQ(insertText(location),
            "INSERT INTO \"messageLocation\" (\"id\", \"messageId\", \"mailboxId\", \"uid\", \"modSeq\", \"isSeen\", "
            "\"isFlagged\", \"isAnswered\", \"keywords\", \"flagColor\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

  // The values are matched to members by position, so a member inserted or moved in Attachment
  // shifts what follows it. The same holds for the other records built from a braced list.
  Attachment attachment{std::nullopt, *message.id,  "a.pdf", "application/pdf", 10, "<cid@x>",
                        true,         "/tmp/a.pdf", "2",     "base64"};
  Attachment plainAttachment{std::nullopt, *message.id, "b.txt",      "text/plain", 0,
                             std::nullopt, false,       std::nullopt, std::nullopt, std::nullopt};
  Attachment changedAttachment = attachment;
  changedAttachment.filename = "a (1).pdf";
  // A section is text, not a number: "2" and "2.1" must come back as the strings they were.
  changedAttachment.section = "2.1";
  changedAttachment.encoding.reset();
  attachment = roundTrip(attachment, plainAttachment, changedAttachment);
  EXPECT_EQ(insertText(attachment),
            "INSERT INTO \"attachment\" (\"id\", \"messageId\", \"filename\", \"mimeType\", \"size\", \"contentId\", "
            "\"isInline\", \"localPath\", \"section\", \"encoding\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
}

TEST_F(RecordColumns, SettingsAndCalendarRecordsKeepEveryField) {
  Account account;
  account.email = "ann@example.org";
  account.createdAt = storedAt(2024, 3, 5, 14, 7, 9, 500);
  // insertRecord fills in account.id, which the CalDAV account and the pending operations below
  // dereference.
  w.write([&](Database& db) { insertRecord(db, account); });

  // The two times are a day apart, so swapping createdAt and lastUsedAt would show. The scopes go
  // through lists of three, none (plainClient) and one (changedClient), all kept in a single
  // column.
  APIClient client{std::nullopt,
                   "Desk Assistant",
                   std::string(64, 'c'),
                   "kv_abcd",
                   {APIScope::read, APIScope::send, APIScope::contactsDelete},
                   storedAt(2025, 1, 2, 3, 4, 5, 600),
                   storedAt(2025, 1, 3, 3, 4, 5, 700)};
  APIClient plainClient{std::nullopt, "Script", std::string(64, 'd'), "kv_efgh", {}, storedAt(2025, 1, 2, 3, 4, 5, 0),
                        std::nullopt};
  APIClient changedClient = client;
  changedClient.scopes = {APIScope::calendarWrite};
  changedClient.lastUsedAt.reset();
  client = roundTrip(client, plainClient, changedClient);
  EXPECT_EQ(insertText(client),
            "INSERT INTO \"apiClient\" (\"id\", \"name\", \"tokenHash\", \"tokenPrefix\", \"scopes\", \"createdAt\", "
            "\"lastUsedAt\") VALUES (?, ?, ?, ?, ?, ?, ?)");

  // client.id is passed as the optional it is, not dereferenced, because an entry may have no
  // client; plainEntry has none and still keeps a client name.
  AuditEntry entry{
      std::nullopt, client.id, "Desk Assistant", "search_emails", "q=x", true, storedAt(2025, 2, 3, 4, 5, 6, 7)};
  // The escape makes the name non-ASCII, so its encoded bytes must pass through the store
  // unchanged; the detail of changedEntry does the same with another character.
  AuditEntry plainEntry{std::nullopt, std::nullopt, "\u2014", "GET /v1/accounts", "", false, Date{}};
  AuditEntry changedEntry = entry;
  changedEntry.succeeded = false;
  changedEntry.detail = "q=x \u2192 failed";
  entry = roundTrip(entry, plainEntry, changedEntry);
  EXPECT_EQ(insertText(entry),
            "INSERT INTO \"auditLog\" (\"id\", \"clientId\", \"clientName\", \"action\", \"detail\", \"succeeded\", "
            "\"at\") VALUES (?, ?, ?, ?, ?, ?, ?)");

  Signature signature{std::nullopt, "Work", "<p>Ann</p>", storedAt(2025, 4, 5, 6, 7, 8, 9)};
  // Built from scratch instead of copied, so every field but the id differs and the change back
  // has to write name, html and createdAt.
  Signature changedSignature{std::nullopt, "Home", "<p>A.</p>", storedAt(2025, 4, 6, 6, 7, 8, 9)};
  signature = roundTrip(signature, Signature{std::nullopt, "Empty", "", Date{}}, changedSignature);
  EXPECT_EQ(insertText(signature),
            "INSERT INTO \"signature\" (\"id\", \"name\", \"html\", \"createdAt\") VALUES (?, ?, ?, ?)");

  CalDAVAccountRecord calDAV{std::nullopt, *account.id,       "https://dav.example.org",        "/p/ann/",
                             "/c/ann/",    "Ann's calendars", storedAt(2025, 5, 6, 7, 8, 9, 10)};
  // The second account gives plainCalDAV an owner of its own, so the two CalDAV rows never share
  // an accountId.
  Account second;
  second.email = "bob@example.org";
  second.syncId = "00000000-0000-0000-0000-000000000004";
  w.write([&](Database& db) { insertRecord(db, second); });
  // The empty principal, home and title are present values and must not come back as absent; only
  // lastSyncAt is.
  CalDAVAccountRecord plainCalDAV{std::nullopt, *second.id, "https://dav.example.net", "", "", "", std::nullopt};
  CalDAVAccountRecord changedCalDAV = calDAV;
  changedCalDAV.title = "Work";
  changedCalDAV.lastSyncAt.reset();
  calDAV = roundTrip(calDAV, plainCalDAV, changedCalDAV);
  EXPECT_EQ(insertText(calDAV),
            "INSERT INTO \"calDAVAccount\" (\"id\", \"accountId\", \"server\", \"principal\", \"home\", \"title\", "
            "\"lastSyncAt\") VALUES (?, ?, ?, ?, ?, ?, ?)");

  CalDAVCalendarRecord calendar{std::nullopt, *calDAV.id, "/c/ann/work/", "Work", "#FF8800", "ctag-1", true};
  CalDAVCalendarRecord plainCalendar{std::nullopt, *calDAV.id,   "/c/ann/home/", "Home",
                                     std::nullopt, std::nullopt, false};
  CalDAVCalendarRecord changedCalendar = calendar;
  changedCalendar.ctag.reset();
  changedCalendar.isWritable = false;
  calendar = roundTrip(calendar, plainCalendar, changedCalendar);
  EXPECT_EQ(insertText(calendar),
            "INSERT INTO \"calDAVCalendar\" (\"id\", \"calDAVAccountId\", \"href\", \"title\", \"colorHex\", \"ctag\", "
            "\"isWritable\") VALUES (?, ?, ?, ?, ?, ?, ?)");

  // The quotation marks belong to the etag and the CR LF to the calendar text. Trimming, unquoting
  // or converting line endings on the way would break the comparison.
  CalDAVEventRecord event{std::nullopt, *calendar.id, "/c/ann/work/1.ics", "\"e1\"", "BEGIN:VCALENDAR\r\n"};
  CalDAVEventRecord plainEvent{std::nullopt, *calendar.id, "/c/ann/work/2.ics", std::nullopt, ""};
  CalDAVEventRecord changedEvent = event;
  // With the etag as the only difference, updateChangedColumns has a single column to write, the
  // opposite case to the signature above.
  changedEvent.etag = "\"e2\"";
  event = roundTrip(event, plainEvent, changedEvent);
  EXPECT_EQ(insertText(event),
            "INSERT INTO \"calDAVEvent\" (\"id\", \"calDAVCalendarId\", \"href\", \"etag\", \"ics\") VALUES (?, ?, "
            "?, ?, ?)");

  SmartMailbox box;
  box.syncId = "B0X";
  box.name = "VIP";
  box.matchAll = false;
  // The whole list of conditions goes into one column. It is stored with one condition, emptied by
  // changedBox, then restored.
  box.conditions = {
      SmartCondition::make(SmartCondition::Field::from, SmartCondition::Operator::contains, "boss@example.org")};
  box.sortOrder = 3;
  box.createdAt = storedAt(2025, 6, 7, 8, 9, 10, 11);
  SmartMailbox plainBox;
  plainBox.syncId = "B0Y";
  plainBox.name = "All";
  SmartMailbox changedBox = box;
  changedBox.matchAll = true;
  changedBox.conditions.clear();
  changedBox.sortOrder = 4;
  box = roundTrip(box, plainBox, changedBox);
  EXPECT_EQ(insertText(box),
            "INSERT INTO \"smartMailbox\" (\"id\", \"syncId\", \"name\", \"matchAll\", \"conditions\", \"sortOrder\", "
            "\"createdAt\") VALUES (?, ?, ?, ?, ?, ?, ?)");

  // The action and its list of targets are nested values that share the one payload column, so
  // comparing the record whole also checks everything inside them.
  PendingOp op{std::nullopt,
               *account.id,
               "move",
               PendingPayload{PendingAction::move(MailboxRole::trash), {{7, *account.id, "INBOX", 12, 99}}},
               2,
               storedAt(2025, 7, 8, 9, 10, 11, 12)};
  // The kind says "flag" while the payload holds a move: the two are stored independently, and a
  // round trip must not derive one from the other. The target list is empty here.
  PendingOp plainOp{std::nullopt, *account.id, "flag", PendingPayload{PendingAction::move(MailboxRole::archive), {}}, 0,
                    Date{}};
  PendingOp changedOp = op;
  changedOp.attempts = 3;
  // Only the action inside the payload changes and the targets stay, so the comparison of old and
  // new must look into the nested value to notice that the column needs writing.
  changedOp.payload.action = PendingAction::move(MailboxRole::junk);
  op = roundTrip(op, plainOp, changedOp);
  EXPECT_EQ(insertText(op),
            "INSERT INTO \"pendingOp\" (\"id\", \"accountId\", \"kind\", \"payload\", \"attempts\", \"createdAt\") "
            "VALUES (?, ?, ?, ?, ?, ?)");
}

// The SELECT reads no table; its constants stand in for a list query, and the aliases are the
// column names the row decoder works with. The ids and counts 5, 6, 7, 8 and 4 all differ, so a
// value read from the wrong one of these columns is noticed.
TEST_F(RecordColumns, ListRowsReadEveryColumn) {
  const auto summary = w.read([](Database& db) {
    return fetchRecord<MessageSummary>(
        db,
        "SELECT 5 AS id, 6 AS messageId, 7 AS mailboxId, 'S' AS subject, 'Bob' AS fromName, 'f@x' AS fromAddress, "
        "'2024-01-02 03:04:05.006' AS date, 'snip' AS snippet, 1 AS hasAttachments, 1 AS isSeen, 1 AS isFlagged, "
        "3 AS flagColor, 1 AS isAnswered, 8 AS threadId, 4 AS threadCount, 'Ann, Cy' AS recipients, "
        "'Ann, Bob' AS participants, 2 AS addressedToMe");
  });
  MessageSummary expected;
  expected.id = 5;
  expected.messageId = 6;
  expected.mailboxId = 7;
  expected.subject = "S";
  expected.fromName = "Bob";
  expected.fromAddress = "f@x";
  // The text '2024-01-02 03:04:05.006' must decode to this instant, read as UTC with its fraction
  // as 6 milliseconds.
  expected.date = storedAt(2024, 1, 2, 3, 4, 5, 6);
  expected.snippet = "snip";
  expected.hasAttachments = expected.isSeen = expected.isFlagged = expected.isAnswered = true;
  expected.flagColor = 3;
  expected.threadId = 8;
  expected.threadCount = 4;
  expected.recipients = "Ann, Cy";
  expected.participants = "Ann, Bob";
  // The value 2 shows that this field is kept as a number; reading it as a flag would reduce it to
  // 1.
  expected.addressedToMe = 2;
  EXPECT_EQ(summary, expected);
}

}  // namespace
}  // namespace quenvale
