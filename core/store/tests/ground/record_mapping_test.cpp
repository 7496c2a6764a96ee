// Records written to and read from their tables: column forms, ids written back, strict
// reading (no defaults, exact enumeration texts, well-formed JSON), and the date text forms.

#include <gmock/gmock.h>

#include "core/model/json_forms.hpp"
#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"

namespace quenvale {
namespace {

using namespace std::chrono;

// Counts from 1970-01-01 in UTC with no time zone involved, so at(1970, 1, 1, 0, 0, 0) equals
// Date{}. The parts are not checked, so callers pass a calendar day that exists.
Date at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return Date(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

// The id is left empty for insertRecord to fill in. The creation time ends in half a second, which
// a column of whole seconds would lose, and the two security values differ, so swapped columns
// would show.
Account sampleAccount() {
  return Account::make(std::nullopt, "ann@example.org", std::nullopt, "Ann", "Ann Smith", "imap.example.org", 993,
                       ConnectionSecurity::tls, "smtp.example.org", 587, ConnectionSecurity::startTLS, AuthType::oauth2,
                       MailProvider::gmail, at(2024, 3, 5, 14, 7, 9, 500), false);
}

// GoogleTest builds a new fixture object for each test, so no rows carry over from one test to the
// next. Members are initialised in the order written: store has to stay above w, which refers to
// the writer that store hands out.
struct RecordMapping : ::testing::Test {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  DatabaseWriter& w = store->dbWriter();
  Account account = sampleAccount();
  Mailbox inbox;
  Message message;

  // The account goes in first because inserting it fills account.id, which the mailbox and the
  // message need; dereferenced any earlier it would be an empty optional. The three records keep
  // the ids written back, so tests can compare them whole with what they read.
  void SetUp() override {
    w.write([&](Database& db) {
      insertRecord(db, account);
      inbox = Mailbox::make(std::nullopt, *account.id, "INBOX", std::nullopt, "/", MailboxRole::inbox);
      insertRecord(db, inbox);
      // The second recipient has no name and a slash in its address, the cc list is empty and no
      // reply-to list is set. MessageJsonColumns relies on each of these.
      message = Message::make(std::nullopt, *account.id, "<m1@x>", "Hello", EmailAddress("Bob", "bob@x.org"),
                              {EmailAddress("Ann", "ann@example.org"), EmailAddress("c/d@x.org")}, {},
                              at(2024, 1, 2, 3, 4, 5), std::string("Body text"), 1200, false, false);
      insertRecord(db, message);
    });
  }

  // Returns the first value as it is stored, past all record decoding, so a test sees the column's
  // own form. NULL comes back as nullopt.
  std::optional<std::string> text(const std::string& sql) {
    return w.read([&](Database& db) { return db.fetchText(sql); });
  }
  // Changes rows behind the records' backs: account, inbox and message keep their old values until
  // a test reads them again.
  void exec(const std::string& sql) {
    w.write([&](Database& db) { db.execute(sql); });
  }
};

TEST_F(RecordMapping, AccountRoundTripAndStoredTexts) {
  ASSERT_TRUE(account.id.has_value());
  auto read = w.read([&](Database& db) { return fetchRecordById<Account>(db, *account.id); });
  EXPECT_EQ(read, account);
  // In SQL, joining with || gives NULL as soon as one operand is NULL, so a single unset column
  // would turn the whole result into nullopt and fail the comparison.
  EXPECT_EQ(text("SELECT imapSecurity || ',' || smtpSecurity || ',' || authType || ',' || provider FROM account"),
            "tls,startTLS,oauth2,gmail");
  EXPECT_EQ(text("SELECT createdAt FROM account"), "2024-03-05 14:07:09.500");
  EXPECT_EQ(w.read([](Database& db) { return db.fetchInt64("SELECT ckSystemFields IS NULL FROM account"); }), 1);

  // A zero byte would end a C string and 255 never occurs in UTF-8, so these bytes survive only if
  // the column is bound and read by length as a blob.
  account.ckSystemFields = Blob{0, 1, 2, 255};
  w.write([&](Database& db) { updateRecord(db, account); });
  EXPECT_EQ(w.read([&](Database& db) { return fetchRecordById<Account>(db, *account.id); }), account);

  account.ckSystemFields = Blob{};  // empty bytes stay empty bytes, not an absent value
  w.write([&](Database& db) { updateRecord(db, account); });
  EXPECT_EQ(w.read([&](Database& db) { return fetchRecordById<Account>(db, *account.id); }), account);
}

TEST_F(RecordMapping, AccountRowsThatCannotBeRead) {
  // The first two texts differ from the stored startTLS only in letter case, which is enough for
  // them to be refused.
  for (const char* broken :
       {"UPDATE account SET imapSecurity = 'starttls'", "UPDATE account SET smtpSecurity = 'STARTTLS'",
        "UPDATE account SET provider = 'aol'", "UPDATE account SET createdAt = 'yesterday'"}) {
    // Writes the good values back first, so each round has exactly one broken column. Without this
    // the imapSecurity text of the first round would still be there and would make the later
    // rounds fail for the wrong reason.
    w.write([&](Database& db) { updateRecord(db, account); });
    exec(std::string(broken) + " WHERE id = " + std::to_string(*account.id));
    // Caught by hand because the kind of the error matters too, not just its type. ADD_FAILURE is
    // reached only when the read succeeds, and it lets the remaining cases run.
    try {
      w.read([&](Database& db) { return fetchRecordById<Account>(db, *account.id); });
      ADD_FAILURE() << broken;
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::decoding) << broken;
    }
  }
  // A missing required column is an error too; missing optional columns read as absent.
  EXPECT_THROW(w.read([](Database& db) { return fetchRecords<Account>(db, "SELECT id, email FROM account"); }),
               StoreError);
}

TEST_F(RecordMapping, MailboxRoundTripKeepsColumnsThatAreNotFields) {
  auto read = w.read([&](Database& db) { return fetchRecordById<Mailbox>(db, *inbox.id); });
  EXPECT_EQ(read, inbox);
  EXPECT_EQ(text("SELECT role FROM mailbox"), "inbox");
  EXPECT_EQ(w.read([](Database& db) {
    return db.fetchInt64(
        "SELECT COUNT(*) FROM mailbox WHERE uidValidity IS NULL AND "
        "uidNext IS NULL AND highestModSeq IS NULL AND lastSyncAt IS NULL");
  }),
            1);
  // These two columns have no field in Mailbox, so updateRecord has to name just the columns it
  // knows. Replacing the whole row would reset them, and the text below would no longer be "42,1".
  exec("UPDATE mailbox SET serverCount = 42, backfillDone = 1");
  inbox.uidValidity = 9;
  inbox.lastSyncAt = at(2024, 5, 6, 7, 8, 9);
  w.write([&](Database& db) { EXPECT_TRUE(updateRecord(db, inbox)); });
  EXPECT_EQ(text("SELECT serverCount || ',' || backfillDone FROM mailbox"), "42,1");
  EXPECT_EQ(w.read([&](Database& db) { return fetchRecordById<Mailbox>(db, *inbox.id); }), inbox);

  exec("UPDATE mailbox SET role = NULL");
  EXPECT_EQ(w.read([&](Database& db) { return fetchRecordById<Mailbox>(db, *inbox.id); })->role, std::nullopt);
  // NULL reads as no role, but an unknown text is an error and not a missing role: 'Inbox' differs
  // from the stored 'inbox' by one capital.
  exec("UPDATE mailbox SET role = 'Inbox'");
  EXPECT_THROW(w.read([&](Database& db) { return fetchRecordById<Mailbox>(db, *inbox.id); }), StoreError);
}

TEST_F(RecordMapping, MessageJsonColumns) {
  // The stored JSON has no spaces, puts address before name, leaves the name key out when there is
  // none and writes a slash as \/. Any change to these details changes the bytes in the column.
  EXPECT_EQ(text("SELECT toAddresses FROM message"),
            "[{\"address\":\"ann@example.org\",\"name\":\"Ann\"},{\"address\":\"c\\/d@x.org\"}]");
  EXPECT_EQ(text("SELECT ccAddresses || referenceIds FROM message"), "[][]");
  // An optional list that is absent is stored as NULL, while an empty one is stored as "[]". The
  // update below moves from the first to the second, and the two must stay distinct when read.
  EXPECT_EQ(text("SELECT replyToAddresses FROM message"), std::nullopt);
  auto read = w.read([&](Database& db) { return fetchRecordById<Message>(db, *message.id); });
  EXPECT_EQ(read, message);

  message.replyToAddresses = std::vector<EmailAddress>{};
  message.referenceIds = {"<a@x>", "<b@x>"};
  w.write([&](Database& db) { updateRecord(db, message); });
  EXPECT_EQ(text("SELECT replyToAddresses || referenceIds FROM message"), "[][\"<a@x>\",\"<b@x>\"]");
  read = w.read([&](Database& db) { return fetchRecordById<Message>(db, *message.id); });
  EXPECT_EQ(read, message);

  // Reading is more lenient than writing: a null name counts as no name, and an unknown key is
  // passed over.
  exec("UPDATE message SET toAddresses = '[{\"address\":\"z@x\",\"name\":null,\"extra\":1}]'");
  read = w.read([&](Database& db) { return fetchRecordById<Message>(db, *message.id); });
  EXPECT_EQ(read->toAddresses, std::vector<EmailAddress>{EmailAddress("z@x")});

  for (const char* broken : {"[{\"name\":\"no address\"}]", "{}", "not json", "[1]"}) {
    w.write([&](Database& db) { db.execute("UPDATE message SET ccAddresses = ?", {broken}); });
    EXPECT_THROW(w.read([&](Database& db) { return fetchRecordById<Message>(db, *message.id); }), StoreError) << broken;
  }
}

TEST_F(RecordMapping, LocationsAndAttachments) {
  auto location =
      MessageLocation::make(std::nullopt, *message.id, *inbox.id, 12, true, false, false, {"$MailFlagBit1", "custom"});
  Attachment first{std::nullopt, *message.id,  "a.pdf", "application/pdf", 10, std::nullopt,
                   false,        std::nullopt, "2",     "base64"};
  // Copied before either is inserted, so both still have an empty id and each insert assigns its
  // own. The copy also drops section and encoding, to read those two back as absent.
  Attachment second = first;
  second.section.reset();
  second.encoding.reset();
  w.write([&](Database& db) {
    insertRecord(db, location);
    insertRecord(db, first);
    insertRecord(db, second);
  });
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(text("SELECT keywords FROM messageLocation"), "[\"$MailFlagBit1\",\"custom\"]");
  EXPECT_EQ(w.read([&](Database& db) { return fetchRecordById<MessageLocation>(db, *location.id); }), location);
  EXPECT_EQ(w.read([&](Database& db) { return fetchRecordById<Attachment>(db, *second.id); }), second);

  exec("UPDATE messageLocation SET flagColor = 7, keywords = '[]'");
  auto read = w.read([&](Database& db) { return fetchRecordById<MessageLocation>(db, *location.id); });
  EXPECT_EQ(read->flagColor, 7);
  EXPECT_TRUE(read->keywords.empty());

  // The copy carries the id that first was given, so it is cleared; otherwise the insert could
  // fail on a duplicate key. What is left to refuse is message 999, which does not exist in a
  // store holding a single message.
  Attachment orphan = first;
  orphan.id.reset();
  orphan.messageId = 999;
  EXPECT_THROW(w.write([&](Database& db) { insertRecord(db, orphan); }), StoreError);
}

TEST_F(RecordMapping, MessageSummaryFromAListRow) {
  // The row comes from constants and no table. Columns are found by name, so the extra one does no
  // harm, and fromName, which is not selected, reads as absent.
  auto summary = w.read([](Database& db) {
    return fetchRecord<MessageSummary>(
        db,
        "SELECT 5 AS id, 6 AS messageId, 7 AS mailboxId, 'S' AS subject, 'f@x' AS fromAddress, 0 AS date, "
        "'snip' AS snippet, 1 AS hasAttachments, 0 AS isSeen, 1 AS isFlagged, 9 AS flagColor, 0 AS isAnswered, "
        "6 AS threadId, 1 AS threadCount, 'ignored' AS extra");
  });
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->date, Date{});
  EXPECT_EQ(summary->fromName, std::nullopt);
  EXPECT_EQ(summary->flag(), FlagColor::red);
  // This row ends after a NULL subject. The date and flag columns are missing, and reading fails
  // instead of filling in defaults.
  EXPECT_THROW(w.read([](Database& db) {
    return fetchRecord<MessageSummary>(db, "SELECT 5 AS id, 6 AS messageId, 7 AS mailboxId, NULL AS subject");
  }),
               StoreError);
}

TEST(DateText, WrittenFormAndAcceptedForms) {
  EXPECT_EQ(storeDateText(at(2024, 3, 5, 14, 7, 9, 500)), "2024-03-05 14:07:09.500");
  EXPECT_EQ(storeDateText(Date{}), "1970-01-01 00:00:00.000");
  // Sub-millisecond fractions are cut towards the past, before 1970 too.
  EXPECT_EQ(storeDateText(Date{} - microseconds(1)), "1969-12-31 23:59:59.999");
  // Adding 999 microseconds gives .500999, which is cut to .500 where rounding would give .501.
  EXPECT_EQ(storeDateText(at(2024, 3, 5, 14, 7, 9, 500) + microseconds(999)), "2024-03-05 14:07:09.500");
  EXPECT_EQ(storeDateText(at(1987, 11, 28, 23, 59, 58, 123)), "1987-11-28 23:59:58.123");
  // The largest signed 64-bit count of nanoseconds is 9223372036.854775807 seconds after 1970,
  // which is this moment cut to milliseconds.
  EXPECT_EQ(storeDateText(Date::max()), "2262-04-11 23:47:16.854");

  const Date t = at(2024, 3, 5, 14, 7, 9, 500);
  struct Case {
    const char* text;
    std::optional<Date> expected;
  };
  // Without an offset the text is UTC; with one, the offset is taken off: 16:07 at +02:00 and
  // 12:07 at -0200 are both 14:07. Missing time parts are zero, and digits past the milliseconds
  // are dropped. A bare number is seconds since 1970: 1709647629.5 is 19787 days plus 50829.5
  // seconds, which is t.
  const Case cases[] = {
      {"2024-03-05 14:07:09.500", t},
      {"2024-03-05T14:07:09.5Z", t},
      {"2024-03-05 14:07:09.500123", t},
      {"2024-03-05 14:07:09", at(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05 14:07", at(2024, 3, 5, 14, 7, 0)},
      {"2024-03-05", at(2024, 3, 5, 0, 0, 0)},
      {"2024-03-05 16:07:09.500+02:00", t},
      {"2024-03-05 12:07:09.500-0200", t},
      {"2024-03-05Z", at(2024, 3, 5, 0, 0, 0)},
      {"0", Date{}},
      {"1709647629.5", t},
      {"-1", Date{} - seconds(1)},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-13-05", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-03-05 25:00", std::nullopt},
      {"2024-03-05 14:07:09.", std::nullopt},
      {"2024-03-05 14:07:09 junk", std::nullopt},
  };
  // The cases expecting nullopt include days and hours that do not exist, a decimal point with no
  // digit after it and trailing text: the whole string has to fit a form, not just its start.
  for (const auto& c : cases) EXPECT_EQ(parseStoreDate(c.text), c.expected) << c.text;
  EXPECT_EQ(parseStoreDate(storeDateText(t)), t);
}

TEST(DateText, DateColumnsReadTextAndNumbers) {
  auto store = AppDatabase::inMemory();
  auto dates = store->dbWriter().read([](Database& db) {
    // A UNION takes its column names from the first SELECT, so d names the value in all three
    // rows. They hold text, an integer and a real; the numbers are seconds, so 1.5 becomes 1500
    // ms.
    return db.fetchAll<Date>("SELECT '2024-03-05 14:07:09.500' AS d UNION ALL SELECT 0 UNION ALL SELECT 1.5", {},
                             [](const Row& row) { return row.date("d"); });
  });
  EXPECT_EQ(dates, (std::vector<Date>{at(2024, 3, 5, 14, 7, 9, 500), Date{}, Date{} + milliseconds(1500)}));
  EXPECT_THROW(store->dbWriter().read([](Database& db) {
    return db.fetchOne<Date>("SELECT X'00' AS d", {}, [](const Row& row) { return row.date("d"); });
  }),
               StoreError);
}

TEST(RowColumns, NamesAreFoundInAnyOrderAndARepeatedNameFindsItsFirstColumn) {
  Database db(":memory:", Database::Role::serial);
  // Columns a, b, c, a second b, d (NULL); two rows.
  const std::string sql = "SELECT 1 AS a, 2 AS b, 3 AS c, 4 AS b, NULL AS d UNION ALL SELECT 11, 12, 13, 14, NULL";
  // Each number tells which column was read: 2 and 12 are the first b, 4 and 14 the second, and
  // the latter two are never expected. A dash stands for no number.
  const std::pair<std::vector<std::string_view>, std::string> orders[] = {
      {{"a", "b", "c", "d"}, "1 2 3 - | 11 12 13 -"},            // the statement's order
      {{"d", "c", "b", "a"}, "- 3 2 1 | - 13 12 11"},            // backwards
      {{"b", "b", "a", "a"}, "2 2 1 1 | 12 12 11 11"},           // each name twice running
      {{"c", "b", "x", "a"}, "3 2 - 1 | 13 12 - 11"},            // a name the statement lacks
      {{"b", "c", "b", "d", "a"}, "2 3 2 - 1 | 12 13 12 - 11"},  // past c stands the second b
  };
  for (const auto& [names, expected] : orders) {
    std::string read;
    db.forEach(sql, {}, [&](const Row& row) {
      if (!read.empty()) read += " |";
      // One look-up a value: NULL and a missing column both read as nothing.
      for (const auto name : names) {
        // The value is held in a variable because get_if returns a pointer into it; taken from a
        // temporary, the pointer would dangle on the next line.
        const auto value = row.value(name);
        const auto* number = std::get_if<std::int64_t>(&value);
        read += (read.empty() ? "" : " ") + (number ? std::to_string(*number) : "-");
      }
    });
    EXPECT_EQ(read, expected) << ::testing::PrintToString(names);
  }
}

}  // namespace
}  // namespace quenvale
