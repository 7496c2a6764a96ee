// The schema steps. Tables are written as the table-definition helpers of earlier builds
// generated them: quoted identifiers, declared types as given, a belongs-to column
// "<parent>Id" REFERENCES "<parent>"("id") with its own index "index_<table>_on_<column>",
// and an indexed column with the index "<table>_on_<column>". The names are part of the
// file format.

#include <string>
#include <utility>

#include "core/store/conversation_summary.hpp"
#include "core/store/migrations.hpp"
#include "core/support/crypto.hpp"

namespace quenvale::migrations {

namespace {

void createIndex(Database& db, const std::string& name, const std::string& table, const std::string& columns,
                 bool unique = false) {
  db.execute(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX \"" + name + "\" ON \"" + table + "\"(" +
             columns + ")");
}

/// The index of a belongs-to column.
void belongsToIndex(Database& db, const std::string& table, const std::string& column, bool unique = false) {
  createIndex(db, "index_" + table + "_on_" + column, table, "\"" + column + "\"", unique);
}

/// The index of a column declared as indexed.
void columnIndex(Database& db, const std::string& table, const std::string& column) {
  createIndex(db, table + "_on_" + column, table, "\"" + column + "\"");
}

void addColumn(Database& db, const std::string& table, const std::string& definition) {
  db.execute("ALTER TABLE \"" + table + "\" ADD COLUMN " + definition);
}

}  // namespace

void v1(Database& db) {
  db.execute(
      "CREATE TABLE \"account\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"email\" TEXT NOT NULL, "
      "\"displayName\" TEXT NOT NULL, "
      "\"imapHost\" TEXT NOT NULL, "
      "\"imapPort\" INTEGER NOT NULL, "
      "\"imapSecurity\" TEXT NOT NULL, "
      "\"smtpHost\" TEXT NOT NULL, "
      "\"smtpPort\" INTEGER NOT NULL, "
      "\"smtpSecurity\" TEXT NOT NULL, "
      "\"authType\" TEXT NOT NULL, "
      "\"provider\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL)");

  db.execute(
      "CREATE TABLE \"mailbox\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"accountId\" INTEGER NOT NULL REFERENCES \"account\"(\"id\") ON DELETE CASCADE, "
      "\"path\" TEXT NOT NULL, "
      "\"name\" TEXT NOT NULL, "
      "\"delimiter\" TEXT, "
      "\"role\" TEXT, "
      "\"uidValidity\" INTEGER, "
      "\"uidNext\" INTEGER, "
      "\"highestModSeq\" INTEGER, "
      "\"lastSyncAt\" DATETIME, "
      "UNIQUE(\"accountId\", \"path\"))");
  belongsToIndex(db, "mailbox", "accountId");

  db.execute(
      "CREATE TABLE \"message\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"accountId\" INTEGER NOT NULL REFERENCES \"account\"(\"id\") ON DELETE CASCADE, "
      "\"messageIdHeader\" TEXT, "
      "\"threadId\" INTEGER, "
      "\"subject\" TEXT NOT NULL, "
      "\"fromName\" TEXT, "
      "\"fromAddress\" TEXT NOT NULL, "
      "\"toAddresses\" TEXT NOT NULL, "
      "\"ccAddresses\" TEXT NOT NULL, "
      "\"date\" DATETIME NOT NULL, "
      "\"snippet\" TEXT NOT NULL, "
      "\"size\" INTEGER NOT NULL, "
      "\"hasAttachments\" BOOLEAN NOT NULL, "
      "\"bodyText\" TEXT, "
      "\"contentHash\" TEXT NOT NULL, "
      "\"isNewsletter\" BOOLEAN NOT NULL)");
  belongsToIndex(db, "message", "accountId");
  columnIndex(db, "message", "messageIdHeader");
  columnIndex(db, "message", "threadId");
  columnIndex(db, "message", "fromAddress");
  columnIndex(db, "message", "date");
  columnIndex(db, "message", "contentHash");

  db.execute(
      "CREATE TABLE \"messageLocation\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"messageId\" INTEGER NOT NULL REFERENCES \"message\"(\"id\") ON DELETE CASCADE, "
      "\"mailboxId\" INTEGER NOT NULL REFERENCES \"mailbox\"(\"id\") ON DELETE CASCADE, "
      "\"uid\" INTEGER, "
      "\"modSeq\" INTEGER, "
      "\"isSeen\" BOOLEAN NOT NULL, "
      "\"isFlagged\" BOOLEAN NOT NULL, "
      "\"isAnswered\" BOOLEAN NOT NULL, "
      "\"keywords\" TEXT NOT NULL, "
      "UNIQUE(\"mailboxId\", \"uid\"))");
  belongsToIndex(db, "messageLocation", "messageId");
  belongsToIndex(db, "messageLocation", "mailboxId");

  db.execute(
      "CREATE TABLE \"attachment\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"messageId\" INTEGER NOT NULL REFERENCES \"message\"(\"id\") ON DELETE CASCADE, "
      "\"filename\" TEXT NOT NULL, "
      "\"mimeType\" TEXT NOT NULL, "
      "\"size\" INTEGER NOT NULL, "
      "\"contentId\" TEXT, "
      "\"isInline\" BOOLEAN NOT NULL, "
      "\"localPath\" TEXT)");
  belongsToIndex(db, "attachment", "messageId");

  db.execute(
      "CREATE TABLE \"label\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"name\" TEXT NOT NULL UNIQUE, "
      "\"color\" TEXT, "
      "\"source\" TEXT NOT NULL)");

  db.execute(
      "CREATE TABLE \"messageLabel\" ("
      "\"messageId\" INTEGER NOT NULL REFERENCES \"message\"(\"id\") ON DELETE CASCADE, "
      "\"labelId\" INTEGER NOT NULL REFERENCES \"label\"(\"id\") ON DELETE CASCADE, "
      "\"confidence\" DOUBLE, "
      "\"setBy\" TEXT NOT NULL, "
      "PRIMARY KEY (\"messageId\", \"labelId\"))");
  belongsToIndex(db, "messageLabel", "messageId");
  belongsToIndex(db, "messageLabel", "labelId");

  db.execute(
      "CREATE TABLE \"classification\" ("
      "\"messageId\" INTEGER PRIMARY KEY REFERENCES \"message\"(\"id\") ON DELETE CASCADE, "
      "\"priority\" TEXT NOT NULL, "
      "\"category\" TEXT NOT NULL, "
      "\"reason\" TEXT, "
      "\"model\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL)");

  db.execute(
      "CREATE TABLE \"apiClient\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"name\" TEXT NOT NULL, "
      "\"tokenHash\" TEXT NOT NULL UNIQUE, "
      "\"scopes\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL, "
      "\"lastUsedAt\" DATETIME, "
      "\"revoked\" BOOLEAN NOT NULL DEFAULT 0)");

  db.execute(
      "CREATE TABLE \"auditLog\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"apiClientId\" INTEGER REFERENCES \"apiClient\"(\"id\") ON DELETE SET NULL, "
      "\"action\" TEXT NOT NULL, "
      "\"target\" TEXT, "
      "\"params\" TEXT, "
      "\"result\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL)");
  belongsToIndex(db, "auditLog", "apiClientId");
  columnIndex(db, "auditLog", "createdAt");

  db.execute(
      "CREATE TABLE \"pendingOp\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"accountId\" INTEGER NOT NULL REFERENCES \"account\"(\"id\") ON DELETE CASCADE, "
      "\"kind\" TEXT NOT NULL, "
      "\"payload\" TEXT NOT NULL, "
      "\"attempts\" INTEGER NOT NULL DEFAULT 0, "
      "\"createdAt\" DATETIME NOT NULL)");
  belongsToIndex(db, "pendingOp", "accountId");

  // Full-text index over four message columns, kept in step by three triggers; the index
  // holds no copy of the text (external content) and its rowid is the message id.
  db.execute(
      "CREATE VIRTUAL TABLE \"message_ft\" USING fts5(subject, fromName, fromAddress, bodyText, "
      "tokenize='unicode61 remove_diacritics 2', content='message', content_rowid='id')");
  db.execute(
      "CREATE TRIGGER \"__message_ft_ai\" AFTER INSERT ON \"message\" BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\") "
      "VALUES (new.\"id\", new.\"subject\", new.\"fromName\", new.\"fromAddress\", new.\"bodyText\");\n"
      "END");
  db.execute(
      "CREATE TRIGGER \"__message_ft_ad\" AFTER DELETE ON \"message\" BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"message_ft\", \"rowid\", \"subject\", \"fromName\", \"fromAddress\", "
      "\"bodyText\") VALUES('delete', old.\"id\", old.\"subject\", old.\"fromName\", old.\"fromAddress\", "
      "old.\"bodyText\");\n"
      "END");
  db.execute(
      "CREATE TRIGGER \"__message_ft_au\" AFTER UPDATE ON \"message\" BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"message_ft\", \"rowid\", \"subject\", \"fromName\", \"fromAddress\", "
      "\"bodyText\") VALUES('delete', old.\"id\", old.\"subject\", old.\"fromName\", old.\"fromAddress\", "
      "old.\"bodyText\");\n"
      "    INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\") "
      "VALUES (new.\"id\", new.\"subject\", new.\"fromName\", new.\"fromAddress\", new.\"bodyText\");\n"
      "END");
  db.execute("INSERT INTO \"message_ft\"(\"message_ft\") VALUES('rebuild')");
}

void v2Sync(Database& db) {
  addColumn(db, "account", "\"username\" TEXT NOT NULL DEFAULT ''");
  addColumn(db, "account", "\"isDemo\" BOOLEAN NOT NULL DEFAULT 0");
  db.execute("UPDATE account SET username = email WHERE username = ''");
  addColumn(db, "message", "\"bodyHTML\" TEXT");
  addColumn(db, "message", "\"isBodyLoaded\" BOOLEAN NOT NULL DEFAULT 1");
  createIndex(db, "message_on_account_messageIdHeader", "message", "\"accountId\", \"messageIdHeader\"");
}

void v3Attachments(Database& db) {
  addColumn(db, "attachment", "\"section\" TEXT");
  addColumn(db, "attachment", "\"encoding\" TEXT");
}

void v4Threads(Database& db) {
  addColumn(db, "message", "\"inReplyTo\" TEXT");
  addColumn(db, "message", "\"referenceIds\" TEXT NOT NULL DEFAULT '[]'");
  // Foreign-key actions do not fire while a migration runs, so the dependent rows of the
  // forgotten messages go first, explicitly.
  const std::string realMessages = "SELECT m.id FROM message m JOIN account a ON a.id = m.accountId WHERE a.isDemo = 0";
  db.execute("DELETE FROM pendingOp;\nDELETE FROM attachment WHERE messageId IN (" + realMessages +
             ");\nDELETE FROM messageLocation WHERE messageId IN (" + realMessages +
             ");\nDELETE FROM messageLabel WHERE messageId IN (" + realMessages +
             ");\nDELETE FROM classification WHERE messageId IN (" + realMessages +
             ");\nDELETE FROM message WHERE accountId IN (SELECT id FROM account WHERE isDemo = 0);\n"
             "UPDATE mailbox SET uidValidity = NULL, uidNext = NULL, highestModSeq = NULL, lastSyncAt = NULL\n"
             "    WHERE accountId IN (SELECT id FROM account WHERE isDemo = 0);");
}

void v5FullName(Database& db) {
  addColumn(db, "account", "\"fullName\" TEXT NOT NULL DEFAULT ''");
  db.execute("UPDATE account SET fullName = displayName WHERE displayName != email");
}

void v6ICloud(Database& db) {
  addColumn(db, "account", "\"syncId\" TEXT");
  addColumn(db, "account", "\"ckSystemFields\" BLOB");
  for (auto id : db.fetchInt64s("SELECT id FROM account"))
    db.execute("UPDATE account SET syncId = ? WHERE id = ?", {randomUUIDString(), id});
  createIndex(db, "account_on_syncId", "account", "\"syncId\"", true);
  db.execute(
      "CREATE TABLE \"syncState\" ("
      "\"key\" TEXT PRIMARY KEY NOT NULL, "
      "\"data\" BLOB NOT NULL)");
}

void v7SmartMailboxes(Database& db) {
  db.execute(
      "CREATE TABLE \"smartMailbox\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"syncId\" TEXT NOT NULL UNIQUE, "
      "\"name\" TEXT NOT NULL, "
      "\"matchAll\" BOOLEAN NOT NULL, "
      "\"conditions\" TEXT NOT NULL, "
      "\"sortOrder\" INTEGER NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL)");
}

void v8FlagColors(Database& db) {
  addColumn(db, "messageLocation", "\"flagColor\" INTEGER NOT NULL DEFAULT 0");
  db.execute(
      "UPDATE messageLocation SET flagColor =\n"
      "    (CASE WHEN keywords LIKE '%$MailFlagBit0%' THEN 1 ELSE 0 END) +\n"
      "    (CASE WHEN keywords LIKE '%$MailFlagBit1%' THEN 2 ELSE 0 END) +\n"
      "    (CASE WHEN keywords LIKE '%$MailFlagBit2%' THEN 4 ELSE 0 END)");
}

void v9API(Database& db) {
  db.execute("DROP TABLE \"auditLog\"");
  db.execute("DROP TABLE \"apiClient\"");
  db.execute(
      "CREATE TABLE \"apiClient\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"name\" TEXT NOT NULL, "
      "\"tokenHash\" TEXT NOT NULL UNIQUE, "
      "\"tokenPrefix\" TEXT NOT NULL, "
      "\"scopes\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL, "
      "\"lastUsedAt\" DATETIME)");
  db.execute(
      "CREATE TABLE \"auditLog\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"clientId\" INTEGER, "
      "\"clientName\" TEXT NOT NULL, "
      "\"action\" TEXT NOT NULL, "
      "\"detail\" TEXT NOT NULL, "
      "\"succeeded\" BOOLEAN NOT NULL, "
      "\"at\" DATETIME NOT NULL)");
  columnIndex(db, "auditLog", "at");
}

void v10Classification(Database& db) {
  addColumn(db, "classification", "\"uncertain\" BOOLEAN NOT NULL DEFAULT 0");
  createIndex(db, "classification_category", "classification", "\"category\"");
  db.execute(
      "CREATE TABLE \"senderRule\" ("
      "\"address\" TEXT PRIMARY KEY NOT NULL, "
      "\"category\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL)");
}

void v11Backfill(Database& db) {
  addColumn(db, "mailbox", "\"serverCount\" INTEGER");
  addColumn(db, "mailbox", "\"backfillDone\" BOOLEAN NOT NULL DEFAULT 0");
}

void v12CalDAV(Database& db) {
  db.execute(
      "CREATE TABLE \"calDAVAccount\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"accountId\" INTEGER NOT NULL REFERENCES \"account\"(\"id\") ON DELETE CASCADE, "
      "\"server\" TEXT NOT NULL, "
      "\"principal\" TEXT NOT NULL, "
      "\"home\" TEXT NOT NULL, "
      "\"title\" TEXT NOT NULL, "
      "\"lastSyncAt\" DATETIME)");
  belongsToIndex(db, "calDAVAccount", "accountId", true);
  db.execute(
      "CREATE TABLE \"calDAVCalendar\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"calDAVAccountId\" INTEGER NOT NULL REFERENCES \"calDAVAccount\"(\"id\") ON DELETE CASCADE, "
      "\"href\" TEXT NOT NULL, "
      "\"title\" TEXT NOT NULL, "
      "\"colorHex\" TEXT, "
      "\"ctag\" TEXT, "
      "\"isWritable\" BOOLEAN NOT NULL, "
      "UNIQUE(\"calDAVAccountId\", \"href\"))");
  belongsToIndex(db, "calDAVCalendar", "calDAVAccountId");
  db.execute(
      "CREATE TABLE \"calDAVEvent\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"calDAVCalendarId\" INTEGER NOT NULL REFERENCES \"calDAVCalendar\"(\"id\") ON DELETE CASCADE, "
      "\"href\" TEXT NOT NULL, "
      "\"etag\" TEXT, "
      "\"ics\" TEXT NOT NULL, "
      "UNIQUE(\"calDAVCalendarId\", \"href\"))");
  belongsToIndex(db, "calDAVEvent", "calDAVCalendarId");
}

void v13Unsubscribe(Database& db) {
  addColumn(db, "message", "\"listUnsubscribe\" TEXT");
  addColumn(db, "message", "\"listUnsubscribePost\" TEXT");
  db.execute(
      "CREATE TABLE \"unsubscribed\" ("
      "\"address\" TEXT PRIMARY KEY NOT NULL, "
      "\"method\" TEXT NOT NULL, "
      "\"at\" DATETIME NOT NULL)");
}

void v14Signatures(Database& db) {
  db.execute(
      "CREATE TABLE \"signature\" ("
      "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
      "\"name\" TEXT NOT NULL, "
      "\"html\" TEXT NOT NULL, "
      "\"createdAt\" DATETIME NOT NULL)");
  db.execute(
      "CREATE TABLE \"accountSignature\" ("
      "\"accountId\" INTEGER PRIMARY KEY REFERENCES \"account\"(\"id\") ON DELETE CASCADE, "
      "\"signatureId\" INTEGER NOT NULL REFERENCES \"signature\"(\"id\") ON DELETE CASCADE)");
}

void v15Filters(Database& db) {
  db.execute(
      "CREATE TABLE \"filterConfig\" ("
      "\"key\" TEXT PRIMARY KEY NOT NULL, "
      "\"json\" TEXT NOT NULL)");
  db.execute(
      "CREATE TABLE \"junkSender\" ("
      "\"address\" TEXT PRIMARY KEY NOT NULL, "
      "\"isJunk\" BOOLEAN NOT NULL, "
      "\"updatedAt\" DATETIME NOT NULL)");
}

void v16FiltersICloud(Database& db) { addColumn(db, "filterConfig", "\"ckSystemFields\" BLOB"); }

void v19LocationCounts(Database& db) {
  createIndex(db, "messageLocation_on_mailbox_seen_message", "messageLocation",
              "\"mailboxId\", \"isSeen\", \"messageId\"");
}

void v20FlaggedUnread(Database& db) {
  db.execute("CREATE INDEX messageLocation_flagged ON messageLocation(messageId) WHERE isFlagged = 1");
  db.execute("CREATE INDEX messageLocation_unread ON messageLocation(messageId) WHERE isSeen = 0");
}

void v21MailboxRemovals(Database& db) {
  db.execute(
      "CREATE TABLE mailboxRemovals (mailboxId INTEGER PRIMARY KEY, version INTEGER NOT NULL);\n"
      "CREATE TRIGGER messageLocation_removed AFTER DELETE ON messageLocation BEGIN\n"
      "    INSERT INTO mailboxRemovals (mailboxId, version) VALUES (OLD.mailboxId, 1)\n"
      "    ON CONFLICT (mailboxId) DO UPDATE SET version = version + 1;\n"
      "END;\n"
      "CREATE TRIGGER messageLocation_moved AFTER UPDATE OF mailboxId ON messageLocation\n"
      "WHEN OLD.mailboxId IS NOT NEW.mailboxId BEGIN\n"
      "    INSERT INTO mailboxRemovals (mailboxId, version) VALUES (OLD.mailboxId, 1)\n"
      "    ON CONFLICT (mailboxId) DO UPDATE SET version = version + 1;\n"
      "END;");
}

void v22CalendarSeries(Database& db) {
  db.execute(
      "UPDATE calDAVCalendar SET ctag = NULL WHERE calDAVAccountId IN\n"
      "    (SELECT id FROM calDAVAccount WHERE server IN (?, ?))",
      {googleCalendarServer, microsoftGraphServer});
}

void v23SignatureAccounts(Database& db) {
  db.execute(
      "CREATE TABLE \"signatureAccount\" ("
      "\"signatureId\" INTEGER NOT NULL REFERENCES \"signature\"(\"id\") ON DELETE CASCADE, "
      "\"accountId\" INTEGER NOT NULL REFERENCES \"account\"(\"id\") ON DELETE CASCADE, "
      "PRIMARY KEY (\"signatureId\", \"accountId\"))");
  db.execute(
      "INSERT OR IGNORE INTO signatureAccount (signatureId, accountId) SELECT signatureId, accountId FROM "
      "accountSignature");
}

void v30ReplyTo(Database& db) { addColumn(db, "message", "\"replyToAddresses\" TEXT"); }

namespace {

/// The statements that add one location (sign "+") or take one away (sign "-") from the kept
/// counts of the three scopes it belongs to: its mailbox, its mailbox's role, and everywhere
/// (outside trash and junk). A message counts once per scope however many locations it has
/// there, so the row changes a count only when no other location of its message lies in that
/// scope; `row` is "new" or "old". With a `category` (an expression of the row's message), the
/// counts go to table categoryCount under that category instead of to scopeCount.
std::string scopeCountChange(const std::string& row, const std::string& sign, const std::string& category = {}) {
  const std::string message = row + ".messageId";
  // The other locations are found through the message's own index ("+" keeps the planner off
  // the mailbox indexes, which would read a whole mailbox per row).
  const std::string others =
      "SELECT 1 FROM messageLocation o WHERE o.messageId = " + message + " AND +o.id != " + row + ".id";
  const std::string unreadOthers = others + " AND o.isSeen = 0";
  const std::string table =
      category.empty() ? "scopeCount (scope, total, unread)" : "categoryCount (scope, category, total, unread)";
  const std::string key = category.empty() ? "scope" : "scope, category";
  auto change = [&](const std::string& scope, const std::string& inScope, const std::string& when) {
    const std::string total = sign + "(NOT EXISTS (" + others + " AND " + inScope + "))";
    const std::string unread =
        sign + "(" + row + ".isSeen = 0 AND NOT EXISTS (" + unreadOthers + " AND " + inScope + "))";
    const std::string keyed = category.empty() ? scope : scope + ", " + category;
    return "    INSERT INTO " + table +
           "\n"
           "    SELECT " +
           keyed + ", " + total +
           ",\n"
           "           " +
           unread +
           "\n"
           "    WHERE " +
           when +
           "\n"
           "    ON CONFLICT (" +
           key + ") DO UPDATE SET total = total + excluded.total, unread = unread + excluded.unread;\n";
  };
  const std::string role = "(SELECT role FROM mailbox WHERE id = " + row + ".mailboxId)";
  return change("'m' || " + row + ".mailboxId", "+o.mailboxId = " + row + ".mailboxId", "1") +
         change("'r' || " + role, "+o.mailboxId IN (SELECT id FROM mailbox WHERE role = " + role + ")",
                role + " IS NOT NULL") +
         change("'e'", "+o.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))",
                "COALESCE(" + role + " NOT IN ('trash', 'junk'), 1)");
}

/// The elements of a message's References (a JSON array of texts), as rows of json_each; their
/// keys for the reverse look-up are lower(r.value) (ASCII, as LIKE compares).
std::string referenceElements(const std::string& row) {
  return "json_each(CASE WHEN json_valid(" + row + ".referenceIds) AND json_type(" + row +
         ".referenceIds) = 'array' THEN " + row + ".referenceIds ELSE '[]' END) r";
}

}  // namespace

void v34LargeStores(Database& db) {
  // The full-text row changes only with the four indexed columns; before, every write to a
  // message (its thread id above all) deleted and re-inserted it.
  db.execute("DROP TRIGGER \"__message_ft_au\"");
  db.execute(
      "CREATE TRIGGER \"__message_ft_au\" AFTER UPDATE OF \"subject\", \"fromName\", \"fromAddress\", \"bodyText\" "
      "ON \"message\" BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"message_ft\", \"rowid\", \"subject\", \"fromName\", \"fromAddress\", "
      "\"bodyText\") VALUES('delete', old.\"id\", old.\"subject\", old.\"fromName\", old.\"fromAddress\", "
      "old.\"bodyText\");\n"
      "    INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\") "
      "VALUES (new.\"id\", new.\"subject\", new.\"fromName\", new.\"fromAddress\", new.\"bodyText\");\n"
      "END");

  // Threading finds the stored messages that answer or cite a new one through these two
  // instead of reading every message of the account.
  db.execute("CREATE INDEX message_on_inReplyTo ON message(inReplyTo) WHERE inReplyTo IS NOT NULL");
  db.execute(
      "CREATE TABLE messageReference (\n"
      "    referenceKey TEXT NOT NULL,\n"
      "    messageId INTEGER NOT NULL,\n"
      "    PRIMARY KEY (referenceKey, messageId)\n"
      ") WITHOUT ROWID");
  db.execute(
      "INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n"
      "SELECT lower(r.value), m.id FROM message m, " +
      referenceElements("m") + " WHERE r.type = 'text'");
  db.execute(
      "CREATE TRIGGER messageReference_ai AFTER INSERT ON message BEGIN\n"
      "    INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n"
      "    SELECT lower(r.value), new.id FROM " +
      referenceElements("new") +
      " WHERE r.type = 'text';\n"
      "END");
  db.execute(
      "CREATE TRIGGER messageReference_ad AFTER DELETE ON message BEGIN\n"
      "    DELETE FROM messageReference WHERE messageId = old.id AND referenceKey IN\n"
      "        (SELECT lower(r.value) FROM " +
      referenceElements("old") +
      " WHERE r.type = 'text');\n"
      "END");
  db.execute(
      "CREATE TRIGGER messageReference_au AFTER UPDATE OF id, referenceIds ON message BEGIN\n"
      "    DELETE FROM messageReference WHERE messageId = old.id AND referenceKey IN\n"
      "        (SELECT lower(r.value) FROM " +
      referenceElements("old") +
      " WHERE r.type = 'text');\n"
      "    INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n"
      "    SELECT lower(r.value), new.id FROM " +
      referenceElements("new") +
      " WHERE r.type = 'text';\n"
      "END");

  // The message list walks a large scope newest first through this index without reading the
  // message rows.
  db.execute("CREATE INDEX message_on_date_thread ON message(date, threadId)");

  // Attachment names, folded as a search folds its terms, in a trigram index: a search finds
  // the names holding a term without folding every name of the store.
  db.execute("CREATE VIRTUAL TABLE attachment_ft USING fts5(foldedName, tokenize='trigram case_sensitive 1')");
  db.execute("INSERT INTO attachment_ft (rowid, foldedName) SELECT id, pelwyn_fold(filename) FROM attachment");
  db.execute(
      "CREATE TRIGGER attachment_ft_ai AFTER INSERT ON attachment BEGIN\n"
      "    INSERT INTO attachment_ft (rowid, foldedName) VALUES (new.id, pelwyn_fold(new.filename));\n"
      "END");
  db.execute(
      "CREATE TRIGGER attachment_ft_ad AFTER DELETE ON attachment BEGIN\n"
      "    DELETE FROM attachment_ft WHERE rowid = old.id;\n"
      "END");
  db.execute(
      "CREATE TRIGGER attachment_ft_au AFTER UPDATE OF id, filename ON attachment BEGIN\n"
      "    DELETE FROM attachment_ft WHERE rowid = old.id;\n"
      "    INSERT INTO attachment_ft (rowid, foldedName) VALUES (new.id, pelwyn_fold(new.filename));\n"
      "END");

  createScopeCounts(db);
}

void createScopeCounts(Database& db) {
  // Counts of distinct messages (and of those unread there) per mailbox ("m" + id), per role
  // ("r" + role) and outside trash and junk ("e"), kept in step with every location.
  db.execute(
      "CREATE TABLE scopeCount (\n"
      "    scope TEXT PRIMARY KEY NOT NULL,\n"
      "    total INTEGER NOT NULL,\n"
      "    unread INTEGER NOT NULL\n"
      ") WITHOUT ROWID");
  const std::string counted =
      "COUNT(DISTINCT l.messageId), COUNT(DISTINCT CASE WHEN l.isSeen = 0 THEN l.messageId END)";
  db.execute(
      "INSERT INTO scopeCount (scope, total, unread)\n"
      "SELECT 'm' || l.mailboxId, " +
      counted + " FROM messageLocation l GROUP BY l.mailboxId");
  db.execute(
      "INSERT INTO scopeCount (scope, total, unread)\n"
      "SELECT 'r' || b.role, " +
      counted +
      " FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId\n"
      "WHERE b.role IS NOT NULL GROUP BY b.role");
  db.execute(
      "INSERT INTO scopeCount (scope, total, unread)\n"
      "SELECT 'e', " +
      counted +
      " FROM messageLocation l\n"
      "WHERE l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))");
  db.execute("CREATE TRIGGER scopeCount_ai AFTER INSERT ON messageLocation BEGIN\n" + scopeCountChange("new", "+") +
             "END");
  db.execute("CREATE TRIGGER scopeCount_ad AFTER DELETE ON messageLocation BEGIN\n" + scopeCountChange("old", "-") +
             "END");
  db.execute(
      "CREATE TRIGGER scopeCount_au AFTER UPDATE OF messageId, mailboxId, isSeen ON messageLocation\n"
      "WHEN old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId OR old.isSeen IS NOT "
      "new.isSeen\n"
      "BEGIN\n" +
      scopeCountChange("old", "-") + scopeCountChange("new", "+") + "END");
  // A mailbox's locations leave while its role is still known (also when the mailbox goes
  // with its account).
  db.execute(
      "CREATE TRIGGER scopeCount_mailbox_bd BEFORE DELETE ON mailbox BEGIN\n"
      "    DELETE FROM messageLocation WHERE mailboxId = old.id;\n"
      "    DELETE FROM scopeCount WHERE scope = 'm' || old.id;\n"
      "END");
  // A changed role (rare: a folder list that changed on the server) counts its roles and
  // everywhere again.
  db.execute(
      "CREATE TRIGGER scopeCount_mailbox_role AFTER UPDATE OF role ON mailbox\n"
      "WHEN old.role IS NOT new.role BEGIN\n"
      "    DELETE FROM scopeCount WHERE scope IN ('r' || old.role, 'r' || new.role, 'e');\n"
      "    INSERT INTO scopeCount (scope, total, unread)\n"
      "    SELECT 'r' || b.role, " +
      counted +
      " FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId\n"
      "    WHERE b.role IN (old.role, new.role) GROUP BY b.role;\n"
      "    INSERT INTO scopeCount (scope, total, unread)\n"
      "    SELECT 'e', " +
      counted +
      " FROM messageLocation l\n"
      "    WHERE l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'));\n"
      "END");
}

void v35ConversationIndex(Database& db) {
  // The message list gathers the messages of the conversations it shows (their dates,
  // attachment flags and senders) from this index alone, without reading the message rows,
  // which hold the bodies.
  db.execute(
      "CREATE INDEX message_on_thread_summary ON message(threadId, date, hasAttachments, fromName, fromAddress)");
}

namespace {

/// The entry of a new location in locationOrder (in a trigger on messageLocation).
const std::string locationOrderOfNew =
    "    INSERT INTO locationOrder (mailboxId, date, locationId, threadId)\n"
    "    SELECT new.mailboxId, m.date, new.id, COALESCE(m.threadId, m.id) FROM message m WHERE m.id = "
    "new.messageId;\n";

/// A new unread location counted in its conversation (in a trigger on messageLocation).
const std::string unreadConversationOfNew =
    "    INSERT INTO unreadConversation (threadId, mailboxId, unread)\n"
    "    SELECT COALESCE(m.threadId, m.id), new.mailboxId, 1 FROM message m\n"
    "    WHERE m.id = new.messageId AND new.isSeen = 0\n"
    "    ON CONFLICT (threadId, mailboxId) DO UPDATE SET unread = unread + 1;\n";

/// The unread copy of a new location, with its message's subject (in a trigger on
/// messageLocation).
const std::string unreadCopyOfNew =
    "    INSERT INTO unreadCopy (mailboxId, messageId, locationId, fromAddress, fromName, isNewsletter, category,\n"
    "        priority, subject)\n"
    "    SELECT new.mailboxId, new.messageId, new.id, m.fromAddress, m.fromName, m.isNewsletter, c.category,\n"
    "        c.priority, m.subject\n"
    "    FROM message m LEFT JOIN classification c ON c.messageId = m.id\n"
    "    WHERE m.id = new.messageId AND new.isSeen = 0;\n";

}  // namespace

void v36LocationOrder(Database& db) {
  // The scoped locations of a mailbox newest first, with the conversation of each: the message
  // list walks one mailbox (or the few of a role) through this table alone, without reading
  // the locations or messages of other mailboxes. Kept in step with every location and with
  // the date and thread of its message; `date` holds the message's date as stored.
  db.execute(
      "CREATE TABLE locationOrder (\n"
      "    mailboxId INTEGER NOT NULL,\n"
      "    date NOT NULL,\n"
      "    locationId INTEGER NOT NULL,\n"
      "    threadId INTEGER NOT NULL,\n"
      "    PRIMARY KEY (mailboxId, date, locationId)\n"
      ") WITHOUT ROWID");
  db.execute(
      "INSERT INTO locationOrder (mailboxId, date, locationId, threadId)\n"
      "SELECT l.mailboxId, m.date, l.id, COALESCE(m.threadId, m.id) FROM messageLocation l JOIN message m ON m.id = "
      "l.messageId");
  const std::string& insertNew = locationOrderOfNew;
  const std::string deleteOld =
      "    DELETE FROM locationOrder WHERE mailboxId = old.mailboxId\n"
      "        AND date = (SELECT date FROM message WHERE id = old.messageId) AND locationId = old.id;\n";
  db.execute("CREATE TRIGGER locationOrder_ai AFTER INSERT ON messageLocation BEGIN\n" + insertNew + "END");
  // When the location goes with its message, the message's own trigger below has already
  // taken its entry (the message row, and with it the date, is gone by then).
  db.execute("CREATE TRIGGER locationOrder_ad AFTER DELETE ON messageLocation BEGIN\n" + deleteOld + "END");
  db.execute(
      "CREATE TRIGGER locationOrder_au AFTER UPDATE OF id, messageId, mailboxId ON messageLocation\n"
      "WHEN old.id IS NOT new.id OR old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId\n"
      "BEGIN\n" +
      deleteOld + insertNew + "END");
  const std::string deleteMessage =
      "    DELETE FROM locationOrder WHERE (mailboxId, date, locationId) IN\n"
      "        (SELECT l.mailboxId, old.date, l.id FROM messageLocation l WHERE l.messageId = old.id);\n";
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

void v37UnreadConversations(Database& db) {
  // The conversations with unread locations in each mailbox, with how many there are: the
  // list of unread (or kept) conversations tells those it walks past from the ones it shows
  // by one look-up each. Kept in step with every location and with the thread of its message.
  db.execute(
      "CREATE TABLE unreadConversation (\n"
      "    threadId INTEGER NOT NULL,\n"
      "    mailboxId INTEGER NOT NULL,\n"
      "    unread INTEGER NOT NULL,\n"
      "    PRIMARY KEY (threadId, mailboxId)\n"
      ") WITHOUT ROWID");
  db.execute(
      "INSERT INTO unreadConversation (threadId, mailboxId, unread)\n"
      "SELECT COALESCE(m.threadId, m.id), l.mailboxId, COUNT(*) FROM messageLocation l JOIN message m ON m.id = "
      "l.messageId\n"
      "WHERE l.isSeen = 0 GROUP BY 1, 2");
  // One location in or out; `row` is "new" or "old". A location whose message is gone (it goes
  // with its message) was already taken out by the message's own trigger below.
  auto thread = [](const std::string& row) {
    return "(SELECT COALESCE(m.threadId, m.id) FROM message m WHERE m.id = " + row + ".messageId)";
  };
  const std::string& addNew = unreadConversationOfNew;
  const std::string takeOld =
      "    UPDATE unreadConversation SET unread = unread - 1\n"
      "    WHERE old.isSeen = 0 AND threadId = " +
      thread("old") +
      " AND mailboxId = old.mailboxId;\n"
      "    DELETE FROM unreadConversation\n"
      "    WHERE old.isSeen = 0 AND threadId = " +
      thread("old") + " AND mailboxId = old.mailboxId AND unread <= 0;\n";
  db.execute("CREATE TRIGGER unreadConversation_ai AFTER INSERT ON messageLocation BEGIN\n" + addNew + "END");
  db.execute("CREATE TRIGGER unreadConversation_ad AFTER DELETE ON messageLocation BEGIN\n" + takeOld + "END");
  db.execute(
      "CREATE TRIGGER unreadConversation_au AFTER UPDATE OF messageId, mailboxId, isSeen ON messageLocation\n"
      "WHEN old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId OR old.isSeen IS NOT "
      "new.isSeen\n"
      "BEGIN\n" +
      takeOld + addNew + "END");
  // A message's unread locations, taken out of the conversation it leaves (`message` is "old";
  // its locations are those of `locations`).
  auto takeMessage = [](const std::string& locations) {
    return "    UPDATE unreadConversation SET unread = unread - (\n"
           "        SELECT COUNT(*) FROM messageLocation l\n"
           "        WHERE l.messageId = " +
           locations +
           " AND l.isSeen = 0 AND l.mailboxId = unreadConversation.mailboxId)\n"
           "    WHERE threadId = COALESCE(old.threadId, old.id);\n"
           "    DELETE FROM unreadConversation WHERE threadId = COALESCE(old.threadId, old.id) AND unread <= 0;\n";
  };
  db.execute("CREATE TRIGGER unreadConversation_message_bd BEFORE DELETE ON message BEGIN\n" + takeMessage("old.id") +
             "END");
  db.execute(
      "CREATE TRIGGER unreadConversation_message_au AFTER UPDATE OF id, threadId ON message\n"
      "WHEN old.id IS NOT new.id OR old.threadId IS NOT new.threadId\n"
      "BEGIN\n" +
      takeMessage("old.id") +
      "    INSERT INTO unreadConversation (threadId, mailboxId, unread)\n"
      "    SELECT COALESCE(new.threadId, new.id), l.mailboxId, COUNT(*) FROM messageLocation l\n"
      "    WHERE l.messageId = new.id AND l.isSeen = 0 GROUP BY l.mailboxId\n"
      "    ON CONFLICT (threadId, mailboxId) DO UPDATE SET unread = unread + excluded.unread;\n"
      "END");
}

void v38BatchedFullText(Database& db) {
  // A writer that stores many messages in one transaction indexes them for full-text search in
  // one statement at the end (Database::setFullTextDeferred): a row written by a trigger makes
  // every later statement of the transaction flush the index's pending rows, one tiny segment
  // per message. Everything else still indexes each row as it is inserted.
  db.execute("DROP TRIGGER \"__message_ft_ai\"");
  db.execute(
      "CREATE TRIGGER \"__message_ft_ai\" AFTER INSERT ON \"message\" WHEN NOT pelwyn_full_text_deferred() BEGIN\n"
      "    INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\") "
      "VALUES (new.\"id\", new.\"subject\", new.\"fromName\", new.\"fromAddress\", new.\"bodyText\");\n"
      "END");
  db.execute("DROP TRIGGER attachment_ft_ai");
  db.execute(
      "CREATE TRIGGER attachment_ft_ai AFTER INSERT ON attachment WHEN NOT pelwyn_full_text_deferred() BEGIN\n"
      "    INSERT INTO attachment_ft (rowid, foldedName) VALUES (new.id, pelwyn_fold(new.filename));\n"
      "END");
}

void v39TypedLocationOrder(Database& db) {
  // `locationOrder.date` has no type while `message.date` is a DATETIME: compared as they
  // were, SQLite applied the numeric type to both sides, could not use the table's key past
  // the mailbox, and walked the whole mailbox for each location that left it. The unary plus
  // drops the type, so the stored values (copies of each other) are compared as they stand
  // and the key finds the one entry. The message's own triggers name the date first: a row
  // value of the mailbox and the date from a list only reaches the key's first column.
  const std::string& insertNew = locationOrderOfNew;
  const std::string deleteOld =
      "    DELETE FROM locationOrder WHERE mailboxId = old.mailboxId\n"
      "        AND date = +(SELECT date FROM message WHERE id = old.messageId) AND locationId = old.id;\n";
  db.execute("DROP TRIGGER locationOrder_ad");
  db.execute("CREATE TRIGGER locationOrder_ad AFTER DELETE ON messageLocation BEGIN\n" + deleteOld + "END");
  db.execute("DROP TRIGGER locationOrder_au");
  db.execute(
      "CREATE TRIGGER locationOrder_au AFTER UPDATE OF id, messageId, mailboxId ON messageLocation\n"
      "WHEN old.id IS NOT new.id OR old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId\n"
      "BEGIN\n" +
      deleteOld + insertNew + "END");
  const std::string deleteMessage =
      "    DELETE FROM locationOrder WHERE date = +old.date AND (mailboxId, locationId) IN\n"
      "        (SELECT l.mailboxId, l.id FROM messageLocation l WHERE l.messageId = old.id);\n";
  db.execute("DROP TRIGGER locationOrder_message_bd");
  db.execute("CREATE TRIGGER locationOrder_message_bd BEFORE DELETE ON message BEGIN\n" + deleteMessage + "END");
  db.execute("DROP TRIGGER locationOrder_message_au");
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

void v40UnreadCopies(Database& db) {
  // One row per unread location with what the inbox overview counts of its message (sender,
  // newsletter mark) and of the message's classification: the overview walks the unread
  // locations of the inboxes here alone instead of looking up, for each, the message row (which
  // holds the body) and the classification. Kept in step with every location, with those
  // columns of its message and with its classification.
  db.execute(
      "CREATE TABLE unreadCopy (\n"
      "    mailboxId INTEGER NOT NULL,\n"
      "    messageId INTEGER NOT NULL,\n"
      "    locationId INTEGER NOT NULL,\n"
      "    fromAddress TEXT NOT NULL,\n"
      "    fromName TEXT,\n"
      "    isNewsletter BOOLEAN NOT NULL,\n"
      "    category TEXT,\n"
      "    priority TEXT,\n"
      "    PRIMARY KEY (mailboxId, messageId, locationId)\n"
      ") WITHOUT ROWID");
  // The unread important copies are counted over every mailbox but two.
  db.execute("CREATE INDEX unreadCopy_important ON unreadCopy(mailboxId) WHERE priority = 'important'");
  const std::string copyOf =
      "SELECT l.mailboxId, l.messageId, l.id, m.fromAddress, m.fromName, m.isNewsletter, c.category, c.priority\n"
      "FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
      "LEFT JOIN classification c ON c.messageId = l.messageId\n"
      "WHERE l.isSeen = 0";
  db.execute(
      "INSERT INTO unreadCopy (mailboxId, messageId, locationId, fromAddress, fromName, isNewsletter, category, "
      "priority)\n" +
      copyOf);
  const std::string insertNew =
      "    INSERT INTO unreadCopy (mailboxId, messageId, locationId, fromAddress, fromName, isNewsletter, category,\n"
      "        priority)\n"
      "    SELECT new.mailboxId, new.messageId, new.id, m.fromAddress, m.fromName, m.isNewsletter, c.category,\n"
      "        c.priority\n"
      "    FROM message m LEFT JOIN classification c ON c.messageId = m.id\n"
      "    WHERE m.id = new.messageId AND new.isSeen = 0;\n";
  const std::string deleteOld =
      "    DELETE FROM unreadCopy\n"
      "    WHERE old.isSeen = 0 AND mailboxId = old.mailboxId AND messageId = old.messageId AND locationId = old.id;\n";
  db.execute("CREATE TRIGGER unreadCopy_ai AFTER INSERT ON messageLocation BEGIN\n" + insertNew + "END");
  db.execute("CREATE TRIGGER unreadCopy_ad AFTER DELETE ON messageLocation BEGIN\n" + deleteOld + "END");
  db.execute(
      "CREATE TRIGGER unreadCopy_au AFTER UPDATE OF id, messageId, mailboxId, isSeen ON messageLocation\n"
      "WHEN old.id IS NOT new.id OR old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId\n"
      "    OR old.isSeen IS NOT new.isSeen\n"
      "BEGIN\n" +
      deleteOld + insertNew + "END");
  // The copies of one message: those of its unread locations, found through their mailboxes.
  auto copiesOf = [](const std::string& messageId) {
    return "messageId = " + messageId +
           " AND mailboxId IN\n"
           "        (SELECT l.mailboxId FROM messageLocation l WHERE l.messageId = " +
           messageId + " AND l.isSeen = 0)";
  };
  db.execute(
      "CREATE TRIGGER unreadCopy_message_au AFTER UPDATE OF fromAddress, fromName, isNewsletter ON message\n"
      "WHEN old.fromAddress IS NOT new.fromAddress OR old.fromName IS NOT new.fromName\n"
      "    OR old.isNewsletter IS NOT new.isNewsletter\n"
      "BEGIN\n"
      "    UPDATE unreadCopy SET fromAddress = new.fromAddress, fromName = new.fromName, isNewsletter = "
      "new.isNewsletter\n"
      "    WHERE " +
      copiesOf("new.id") +
      ";\n"
      "END");
  // A classification replaced by another (INSERT OR REPLACE) arrives as an insert alone.
  const std::string classifyNew =
      "    UPDATE unreadCopy SET category = new.category, priority = new.priority\n"
      "    WHERE " +
      copiesOf("new.messageId") + ";\n";
  const std::string unclassifyOld =
      "    UPDATE unreadCopy SET category = NULL, priority = NULL\n"
      "    WHERE " +
      copiesOf("old.messageId") + ";\n";
  db.execute("CREATE TRIGGER unreadCopy_classification_ai AFTER INSERT ON classification BEGIN\n" + classifyNew +
             "END");
  db.execute("CREATE TRIGGER unreadCopy_classification_ad AFTER DELETE ON classification BEGIN\n" + unclassifyOld +
             "END");
  db.execute(
      "CREATE TRIGGER unreadCopy_classification_au AFTER UPDATE OF messageId, category, priority ON classification\n"
      "WHEN old.messageId IS NOT new.messageId OR old.category IS NOT new.category OR old.priority IS NOT "
      "new.priority\n"
      "BEGIN\n" +
      unclassifyOld + classifyNew + "END");
  // The flagged locations outside two mailboxes are counted from this index alone.
  db.execute("CREATE INDEX messageLocation_flagged_mailbox ON messageLocation(mailboxId) WHERE isFlagged = 1");
}

void v41UnreadTallies(Database& db) {
  // The unread copies counted per mailbox: by category (none counts as "primary") and newsletter
  // mark, and by sender (its address in lower case, as senders are told apart). The inbox
  // overview reads these few rows instead of walking every unread copy of the inboxes; the
  // senders' ranking index gives an inbox's busiest senders first.
  db.execute(
      "CREATE TABLE unreadTally (\n"
      "    mailboxId INTEGER NOT NULL,\n"
      "    category TEXT NOT NULL,\n"
      "    isNewsletter BOOLEAN NOT NULL,\n"
      "    unread INTEGER NOT NULL,\n"
      "    PRIMARY KEY (mailboxId, category, isNewsletter)\n"
      ") WITHOUT ROWID");
  db.execute(
      "CREATE TABLE unreadSender (\n"
      "    mailboxId INTEGER NOT NULL,\n"
      "    sender TEXT NOT NULL,\n"
      "    unread INTEGER NOT NULL,\n"
      "    PRIMARY KEY (mailboxId, sender)\n"
      ") WITHOUT ROWID");
  db.execute("CREATE INDEX unreadSender_rank ON unreadSender(mailboxId, unread, sender)");
  // A sender's copies with the greatest name, and the first or last of them, found by seeking.
  db.execute(
      "CREATE INDEX unreadCopy_sender ON unreadCopy(mailboxId, lower(fromAddress), fromName, messageId, "
      "locationId)");
  db.execute(
      "INSERT INTO unreadTally (mailboxId, category, isNewsletter, unread)\n"
      "SELECT mailboxId, COALESCE(category, 'primary'), isNewsletter = 1, COUNT(*) FROM unreadCopy GROUP BY 1, 2, 3");
  db.execute(
      "INSERT INTO unreadSender (mailboxId, sender, unread)\n"
      "SELECT mailboxId, lower(fromAddress), COUNT(*) FROM unreadCopy GROUP BY 1, 2");
  // One copy added to (1) or taken from (-1) the counts it falls in; counts that reach 0 go.
  const auto tally = [](const std::string& row, const char* change) {
    return "    INSERT INTO unreadTally (mailboxId, category, isNewsletter, unread)\n    VALUES (" + row +
           ".mailboxId, COALESCE(" + row + ".category, 'primary'), " + row + ".isNewsletter = 1, " + change +
           ")\n"
           "    ON CONFLICT (mailboxId, category, isNewsletter) DO UPDATE SET unread = unread + excluded.unread;\n";
  };
  const auto sender = [](const std::string& row, const char* change) {
    return "    INSERT INTO unreadSender (mailboxId, sender, unread) VALUES (" + row + ".mailboxId, lower(" + row +
           ".fromAddress), " + change +
           ")\n"
           "    ON CONFLICT (mailboxId, sender) DO UPDATE SET unread = unread + excluded.unread;\n";
  };
  const std::string dropEmptyTally =
      "    DELETE FROM unreadTally WHERE mailboxId = old.mailboxId AND category = COALESCE(old.category, 'primary')\n"
      "        AND isNewsletter = (old.isNewsletter = 1) AND unread <= 0;\n";
  const std::string dropEmptySender =
      "    DELETE FROM unreadSender WHERE mailboxId = old.mailboxId AND sender = lower(old.fromAddress) AND unread "
      "<= "
      "0;\n";
  db.execute("CREATE TRIGGER unreadTally_ai AFTER INSERT ON unreadCopy BEGIN\n" + tally("new", "1") + "END");
  db.execute("CREATE TRIGGER unreadTally_ad AFTER DELETE ON unreadCopy BEGIN\n" + tally("old", "-1") + dropEmptyTally +
             "END");
  db.execute(
      "CREATE TRIGGER unreadTally_au AFTER UPDATE OF mailboxId, isNewsletter, category ON unreadCopy\n"
      "WHEN old.mailboxId IS NOT new.mailboxId OR (old.isNewsletter = 1) IS NOT (new.isNewsletter = 1)\n"
      "    OR COALESCE(old.category, 'primary') IS NOT COALESCE(new.category, 'primary')\n"
      "BEGIN\n" +
      tally("old", "-1") + dropEmptyTally + tally("new", "1") + "END");
  db.execute("CREATE TRIGGER unreadSender_ai AFTER INSERT ON unreadCopy BEGIN\n" + sender("new", "1") + "END");
  db.execute("CREATE TRIGGER unreadSender_ad AFTER DELETE ON unreadCopy BEGIN\n" + sender("old", "-1") +
             dropEmptySender + "END");
  db.execute(
      "CREATE TRIGGER unreadSender_au AFTER UPDATE OF mailboxId, fromAddress ON unreadCopy\n"
      "WHEN old.mailboxId IS NOT new.mailboxId OR lower(old.fromAddress) IS NOT lower(new.fromAddress)\n"
      "BEGIN\n" +
      sender("old", "-1") + dropEmptySender + sender("new", "1") + "END");
}

void v42CorrespondentRanking(Database& db) {
  // The correspondents ranked once, for address completion to read at each keystroke instead of
  // counting every sender and recipient of the stored mail. Nothing here is kept in step with
  // each stored message (that made storing mail several times slower): the ranking is brought
  // up to date in bulk (AppDatabase::refreshCorrespondents) from the messages past its
  // high-water mark and from those changed or deleted below it, which the triggers here note.
  // The step itself counts nothing; the first refresh does.
  //
  // One row per appearance of an address, so that what leaves with a message is known. Dates
  // are copied from message.date as they stand (no declared type), so they compare as the
  // messages' own do.
  db.execute(
      "CREATE TABLE correspondentSeen (\n"
      "    messageId INTEGER NOT NULL,\n"
      "    address TEXT NOT NULL,\n"
      "    name TEXT,\n"
      "    date NOT NULL\n"
      ")");
  db.execute("CREATE INDEX correspondentSeen_on_messageId ON correspondentSeen(messageId)");
  db.execute("CREATE INDEX correspondentSeen_on_address_date ON correspondentSeen(address, date)");
  // `searchText` is the address and every name seen with it, each on a line of its own, so
  // that a search tests one value a correspondent; a rowid table, so that the trigram index
  // can name its rows.
  db.execute(
      "CREATE TABLE correspondent (\n"
      "    address TEXT NOT NULL UNIQUE,\n"
      "    n INTEGER NOT NULL,\n"
      "    last NOT NULL,\n"
      "    searchText TEXT NOT NULL\n"
      ")");
  db.execute("CREATE INDEX correspondent_rank ON correspondent(n DESC, last DESC, address, searchText)");
  db.execute(
      "CREATE TABLE correspondentName (\n"
      "    address TEXT NOT NULL,\n"
      "    name TEXT NOT NULL,\n"
      "    n INTEGER NOT NULL,\n"
      "    PRIMARY KEY (address, name)\n"
      ") WITHOUT ROWID");
  // A search text of three characters or more finds its few correspondents through this index
  // instead of testing every one (each found row is tested against the pattern afterwards).
  db.execute("CREATE VIRTUAL TABLE correspondent_ft USING fts5(searchText, tokenize='trigram')");
  db.execute(
      "CREATE TRIGGER correspondent_ft_ai AFTER INSERT ON correspondent BEGIN\n"
      "    INSERT INTO correspondent_ft (rowid, searchText) VALUES (new.rowid, new.searchText);\n"
      "END");
  db.execute(
      "CREATE TRIGGER correspondent_ft_ad AFTER DELETE ON correspondent BEGIN\n"
      "    DELETE FROM correspondent_ft WHERE rowid = old.rowid;\n"
      "END");
  db.execute(
      "CREATE TRIGGER correspondent_ft_au AFTER UPDATE OF searchText ON correspondent\n"
      "WHEN old.searchText IS NOT new.searchText BEGIN\n"
      "    DELETE FROM correspondent_ft WHERE rowid = old.rowid;\n"
      "    INSERT INTO correspondent_ft (rowid, searchText) VALUES (new.rowid, new.searchText);\n"
      "END");
  // Message ids are never reused (AUTOINCREMENT): those past the mark are new to the ranking.
  db.execute(
      "CREATE TABLE correspondentState (\n"
      "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
      "    highWater INTEGER NOT NULL\n"
      ")");
  db.execute("INSERT INTO correspondentState (id, highWater) VALUES (1, 0)");
  db.execute("CREATE TABLE correspondentChange (messageId INTEGER PRIMARY KEY)");
  const std::string counted = "(SELECT highWater FROM correspondentState)";
  db.execute("CREATE TRIGGER correspondentChange_message_ad AFTER DELETE ON message WHEN old.id <= " + counted +
             " BEGIN\n"
             "    INSERT OR IGNORE INTO correspondentChange (messageId) VALUES (old.id);\n"
             "END");
  db.execute(
      "CREATE TRIGGER correspondentChange_message_au AFTER UPDATE OF id, accountId, fromAddress, fromName, "
      "toAddresses, ccAddresses, date ON message\n"
      "WHEN old.id IS NOT new.id OR old.accountId IS NOT new.accountId OR old.fromAddress IS NOT new.fromAddress\n"
      "  OR old.fromName IS NOT new.fromName OR old.toAddresses IS NOT new.toAddresses\n"
      "  OR old.ccAddresses IS NOT new.ccAddresses OR old.date IS NOT new.date\n"
      "BEGIN\n"
      "    INSERT OR IGNORE INTO correspondentChange (messageId) SELECT old.id WHERE old.id <= " +
      counted +
      ";\n"
      "    INSERT OR IGNORE INTO correspondentChange (messageId) SELECT new.id WHERE new.id <= " +
      counted +
      ";\n"
      "END");
  // The mail of a demo account counts nobody.
  db.execute(
      "CREATE TRIGGER correspondentChange_account_au AFTER UPDATE OF isDemo ON account\n"
      "WHEN old.isDemo IS NOT new.isDemo BEGIN\n"
      "    INSERT OR IGNORE INTO correspondentChange (messageId)\n"
      "    SELECT id FROM message WHERE accountId = new.id AND id <= " +
      counted +
      ";\n"
      "END");
}

namespace {

/// A message's category as the counts see it: unclassified messages are "primary".
std::string categoryOf(const std::string& messageId) {
  return "COALESCE((SELECT category FROM classification WHERE messageId = " + messageId + "), 'primary')";
}

/// The distinct messages (and those of them unread there) of every mailbox, role and everywhere
/// (outside trash and junk) per category, from the locations of the messages that `locations`
/// admits (a condition on location `l`).
std::string categoryCountsOf(const std::string& locations, const std::string& scopes = "1") {
  return "SELECT s.scope, " + categoryOf("s.messageId") +
         " AS category, COUNT(DISTINCT s.messageId) AS total,\n"
         "       COUNT(DISTINCT CASE WHEN s.isSeen = 0 THEN s.messageId END) AS unread\n"
         "FROM (SELECT 'm' || l.mailboxId AS scope, l.messageId, l.isSeen FROM messageLocation l WHERE " +
         locations +
         "\n"
         "      UNION ALL\n"
         "      SELECT 'r' || b.role, l.messageId, l.isSeen FROM messageLocation l JOIN mailbox b ON b.id = "
         "l.mailboxId\n"
         "      WHERE b.role IS NOT NULL AND " +
         locations +
         "\n"
         "      UNION ALL\n"
         "      SELECT 'e', l.messageId, l.isSeen FROM messageLocation l\n"
         "      WHERE l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk')) AND " +
         locations + ") s\n" + "WHERE " + scopes + "\nGROUP BY 1, 2";
}

/// Adds (sign "+") or takes away (sign "-") everything one message counts for under its current
/// category: one in each scope where it lies, and one unread where it lies unread.
std::string messageCategoryCounts(const std::string& messageId, const std::string& sign) {
  return "    INSERT INTO categoryCount (scope, category, total, unread)\n"
         "    SELECT scope, category, " +
         sign + "total, " + sign + "unread FROM (\n" + categoryCountsOf("l.messageId = " + messageId) +
         ")\n"
         "    WHERE 1\n"
         "    ON CONFLICT (scope, category) DO UPDATE SET total = total + excluded.total, unread = unread + "
         "excluded.unread;\n";
}

}  // namespace

void v43CategoryCounts(Database& db) {
  // The distinct messages per scope (as in scopeCount: a mailbox, a role, everywhere outside
  // trash and junk) and category, and those unread: the list of a category (the inbox's
  // primary messages above all) reads its total here instead of looking up every location's
  // message and classification. Kept in step with every location, classification and role.
  db.execute(
      "CREATE TABLE categoryCount (\n"
      "    scope TEXT NOT NULL,\n"
      "    category TEXT NOT NULL,\n"
      "    total INTEGER NOT NULL,\n"
      "    unread INTEGER NOT NULL,\n"
      "    PRIMARY KEY (scope, category)\n"
      ") WITHOUT ROWID");
  db.execute("INSERT INTO categoryCount (scope, category, total, unread)\n" + categoryCountsOf("1"));
  // Every message has one category, so a scope's counts are the sums of its categories': the
  // table of those and the triggers that kept it give way to a view of the sums (one set of
  // counts kept per written location instead of two).
  db.execute(
      "DROP TRIGGER scopeCount_ai; DROP TRIGGER scopeCount_ad; DROP TRIGGER scopeCount_au;\n"
      "DROP TRIGGER scopeCount_mailbox_bd; DROP TRIGGER scopeCount_mailbox_role; DROP TABLE scopeCount;\n"
      "CREATE VIEW scopeCount AS SELECT scope, SUM(total) AS total, SUM(unread) AS unread FROM categoryCount\n"
      "GROUP BY scope");
  // A location changes its scopes' counts under its message's category, which the location's
  // own writes leave as it is.
  db.execute("CREATE TRIGGER categoryCount_ai AFTER INSERT ON messageLocation BEGIN\n" +
             scopeCountChange("new", "+", categoryOf("new.messageId")) + "END");
  db.execute("CREATE TRIGGER categoryCount_ad AFTER DELETE ON messageLocation BEGIN\n" +
             scopeCountChange("old", "-", categoryOf("old.messageId")) + "END");
  db.execute(
      "CREATE TRIGGER categoryCount_au AFTER UPDATE OF messageId, mailboxId, isSeen ON messageLocation\n"
      "WHEN old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId OR old.isSeen IS NOT "
      "new.isSeen\n"
      "BEGIN\n" +
      scopeCountChange("old", "-", categoryOf("old.messageId")) +
      scopeCountChange("new", "+", categoryOf("new.messageId")) + "END");
  // A classification moves its message's counts from the category it had to the one it has:
  // taken away before the write under the category then found, added after it under the new
  // one. A row replaced by INSERT OR REPLACE arrives as an insert alone, its old category still
  // readable before it. (A kept row of INSERT OR IGNORE or of an upsert would be taken away
  // without being added back: the store's writers replace rows instead.)
  db.execute("CREATE TRIGGER categoryCount_classification_bi BEFORE INSERT ON classification BEGIN\n" +
             messageCategoryCounts("new.messageId", "-") + "END");
  db.execute("CREATE TRIGGER categoryCount_classification_ai AFTER INSERT ON classification BEGIN\n" +
             messageCategoryCounts("new.messageId", "+") + "END");
  db.execute("CREATE TRIGGER categoryCount_classification_bd BEFORE DELETE ON classification BEGIN\n" +
             messageCategoryCounts("old.messageId", "-") + "END");
  db.execute("CREATE TRIGGER categoryCount_classification_ad AFTER DELETE ON classification BEGIN\n" +
             messageCategoryCounts("old.messageId", "+") + "END");
  const std::string changed =
      "ON classification\n"
      "WHEN old.messageId IS NOT new.messageId OR old.category IS NOT new.category\n"
      "BEGIN\n";
  const std::string otherMessage = "(SELECT new.messageId WHERE new.messageId IS NOT old.messageId)";
  db.execute("CREATE TRIGGER categoryCount_classification_bu BEFORE UPDATE OF messageId, category " + changed +
             messageCategoryCounts("old.messageId", "-") + messageCategoryCounts(otherMessage, "-") + "END");
  db.execute("CREATE TRIGGER categoryCount_classification_au AFTER UPDATE OF messageId, category " + changed +
             messageCategoryCounts("old.messageId", "+") + messageCategoryCounts(otherMessage, "+") + "END");
  // A mailbox's locations leave while its role is still known (also when the mailbox goes with
  // its account); a changed role counts its roles and everywhere again.
  db.execute(
      "CREATE TRIGGER categoryCount_mailbox_bd BEFORE DELETE ON mailbox BEGIN\n"
      "    DELETE FROM messageLocation WHERE mailboxId = old.id;\n"
      "    DELETE FROM categoryCount WHERE scope = 'm' || old.id;\n"
      "END");
  db.execute(
      "CREATE TRIGGER categoryCount_mailbox_role AFTER UPDATE OF role ON mailbox\n"
      "WHEN old.role IS NOT new.role BEGIN\n"
      "    DELETE FROM categoryCount WHERE scope IN ('r' || old.role, 'r' || new.role, 'e');\n"
      "    INSERT INTO categoryCount (scope, category, total, unread)\n" +
      categoryCountsOf("1", "s.scope IN ('r' || old.role, 'r' || new.role, 'e')") + ";\nEND");
}

void v44CalendarSpans(Database& db) {
  // Where a stored event's occurrences can lie, so that a listing of a few weeks reads only the
  // rows that can fall in them. The store cannot read iCalendar text: the reader of the rows
  // works the span out and writes it back (`firstStart` NULL: not known yet, so always read;
  // `lastEnd` NULL: a series without end). Rows stored before this step start unknown.
  //
  // `changeStamp` changes with every write of a row's text and never comes back, even when the
  // server's entity tag stays the same (the service rewrites text under the tag it holds), so a
  // reader may keep what it made of a row for as long as the stamp is the same. It comes from a
  // counter of its own rather than from the largest stamp stored, which falls when that row goes.
  addColumn(db, "calDAVEvent", "\"firstStart\" REAL");
  addColumn(db, "calDAVEvent", "\"lastEnd\" REAL");
  addColumn(db, "calDAVEvent", "\"changeStamp\" INTEGER NOT NULL DEFAULT 0");
  db.execute("CREATE INDEX calDAVEvent_span ON calDAVEvent(calDAVCalendarId, firstStart, lastEnd)");
  db.execute("CREATE TABLE calDAVEventClock (stamp INTEGER NOT NULL)");
  db.execute("INSERT INTO calDAVEventClock (stamp) VALUES (0)");
  db.execute(
      "CREATE TRIGGER calDAVEvent_stamp_ai AFTER INSERT ON calDAVEvent BEGIN\n"
      "    UPDATE calDAVEventClock SET stamp = stamp + 1;\n"
      "    UPDATE calDAVEvent SET changeStamp = (SELECT stamp FROM calDAVEventClock), firstStart = NULL,\n"
      "        lastEnd = NULL WHERE id = NEW.id;\n"
      "END");
  db.execute(
      "CREATE TRIGGER calDAVEvent_stamp_au AFTER UPDATE OF ics, calDAVCalendarId ON calDAVEvent BEGIN\n"
      "    UPDATE calDAVEventClock SET stamp = stamp + 1;\n"
      "    UPDATE calDAVEvent SET changeStamp = (SELECT stamp FROM calDAVEventClock), firstStart = NULL,\n"
      "        lastEnd = NULL WHERE id = NEW.id;\n"
      "END");
}

namespace {

/// Locations in neither a trash nor a junk mailbox (nor in one the store does not know).
std::string outsideTrashAndJunk(const std::string& mailboxId) {
  return mailboxId + " NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";
}

/// The flagged messages per kept flag scope, counted from the flagged locations outside trash
/// and junk.
std::string flagCountsOf() {
  const std::string flagged = " FROM messageLocation l WHERE l.isFlagged = 1 AND " + outsideTrashAndJunk("l.mailboxId");
  return "SELECT scope, COUNT(DISTINCT messageId) FROM (\n"
         "    SELECT 'f' AS scope, l.messageId" +
         flagged +
         "\n"
         "    UNION ALL SELECT 'a' || (SELECT accountId FROM mailbox WHERE id = l.mailboxId), l.messageId" +
         flagged +
         "\n"
         "    UNION ALL SELECT 'c' || l.flagColor, l.messageId" +
         flagged + "\n) WHERE scope IS NOT NULL GROUP BY scope";
}

/// One location's part in the flag counts added ("+") or taken away ("-"): each scope it falls in
/// changes when no other flagged location of its message counts there.
std::string flagCountChange(const std::string& row, const std::string& sign) {
  const std::string others = "SELECT 1 FROM messageLocation o WHERE o.messageId = " + row +
                             ".messageId AND +o.id != " + row + ".id AND o.isFlagged = 1 AND " +
                             outsideTrashAndJunk("+o.mailboxId");
  const std::string counted = row + ".isFlagged = 1 AND " + outsideTrashAndJunk(row + ".mailboxId");
  const std::string account = "(SELECT accountId FROM mailbox WHERE id = " + row + ".mailboxId)";
  auto change = [&](const std::string& scope, const std::string& alsoThere, const std::string& when) {
    return "    INSERT INTO flagCount (scope, total)\n"
           "    SELECT " +
           scope + ", " + sign + "1 WHERE " + counted + when + " AND NOT EXISTS (" + others + alsoThere +
           ")\n"
           "    ON CONFLICT (scope) DO UPDATE SET total = total + excluded.total;\n";
  };
  return change("'f'", "", "") +
         change("'a' || " + account, " AND +o.mailboxId IN (SELECT id FROM mailbox WHERE accountId = " + account + ")",
                " AND " + account + " IS NOT NULL") +
         change("'c' || " + row + ".flagColor", " AND o.flagColor = " + row + ".flagColor",
                " AND " + row + ".flagColor IS NOT NULL");
}

}  // namespace

void v45FlagCounts(Database& db) {
  // The flagged messages outside trash and junk, in all ("f"), per account ("a" + id) and per
  // colour ("c" + raw colour): the sidebar reads these few rows instead of every flagged
  // location with its mailbox. Kept in step with every location; a mailbox that changes its
  // role or account (rare) counts them all again. Rows counted down to nothing stay at 0.
  db.execute(
      "CREATE TABLE flagCount (\n"
      "    scope TEXT PRIMARY KEY NOT NULL,\n"
      "    total INTEGER NOT NULL\n"
      ") WITHOUT ROWID");
  db.execute("INSERT INTO flagCount (scope, total)\n" + flagCountsOf());
  db.execute("CREATE TRIGGER flagCount_ai AFTER INSERT ON messageLocation WHEN new.isFlagged = 1 BEGIN\n" +
             flagCountChange("new", "+") + "END");
  db.execute("CREATE TRIGGER flagCount_ad AFTER DELETE ON messageLocation WHEN old.isFlagged = 1 BEGIN\n" +
             flagCountChange("old", "-") + "END");
  db.execute(
      "CREATE TRIGGER flagCount_au AFTER UPDATE OF messageId, mailboxId, isFlagged, flagColor ON messageLocation\n"
      "WHEN (old.isFlagged = 1 OR new.isFlagged = 1) AND (old.messageId IS NOT new.messageId\n"
      "    OR old.mailboxId IS NOT new.mailboxId OR old.isFlagged IS NOT new.isFlagged\n"
      "    OR old.flagColor IS NOT new.flagColor)\n"
      "BEGIN\n" +
      flagCountChange("old", "-") + flagCountChange("new", "+") + "END");
  // A mailbox's locations leave through the triggers above before it goes (the category
  // counts' trigger deletes them first).
  db.execute(
      "CREATE TRIGGER flagCount_mailbox_au AFTER UPDATE OF role, accountId ON mailbox\n"
      "WHEN old.role IS NOT new.role OR old.accountId IS NOT new.accountId BEGIN\n"
      "    DELETE FROM flagCount;\n"
      "    INSERT INTO flagCount (scope, total)\n" +
      flagCountsOf() + ";\nEND");
}

void v46APIClientVersion(Database& db) {
  // A counter that every change of an API client moves, whoever writes it (this process or
  // another one on the same file): the server keeps the clients it read and reads them again
  // only when the counter is no longer the one it read with them.
  db.execute("CREATE TABLE apiClientVersion (version INTEGER NOT NULL)");
  db.execute("INSERT INTO apiClientVersion (version) VALUES (0)");
  static constexpr std::pair<const char*, const char*> events[] = {
      {"INSERT", "ai"}, {"UPDATE", "au"}, {"DELETE", "ad"}};
  for (const auto& [event, suffix] : events) {
    db.execute(std::string("CREATE TRIGGER apiClient_version_") + suffix + " AFTER " + event +
               " ON apiClient BEGIN\n"
               "    UPDATE apiClientVersion SET version = version + 1;\n"
               "END");
  }
}

void v47CorrespondentShortTexts(Database& db) {
  // The trigram index of the correspondents serves texts of one and two characters too, and
  // compares letters as LIKE does. Each text it holds is the search text with its ASCII letters
  // in lower case (lower() changes no other letter) followed by two line feeds, so that every
  // character of a search text starts a trigram: the correspondents holding a short text are
  // those of the index's terms that begin with it, which correspondent_trigram lists in order.
  // The index itself folds no letter, so that a term is the text as written. It is built again
  // from the ranking, in one segment.
  db.execute("DROP TRIGGER correspondent_ft_ai");
  db.execute("DROP TRIGGER correspondent_ft_au");
  db.execute("DROP TABLE correspondent_ft");
  db.execute("CREATE VIRTUAL TABLE correspondent_ft USING fts5(searchText, tokenize='trigram case_sensitive 1')");
  db.execute(
      "INSERT INTO correspondent_ft (rowid, searchText)\n"
      "SELECT rowid, lower(searchText) || char(10, 10) FROM correspondent");
  db.execute("INSERT INTO correspondent_ft (correspondent_ft) VALUES ('optimize')");
  const std::string indexNew =
      "    INSERT INTO correspondent_ft (rowid, searchText)\n"
      "    VALUES (new.rowid, lower(new.searchText) || char(10, 10));\n";
  db.execute("CREATE TRIGGER correspondent_ft_ai AFTER INSERT ON correspondent BEGIN\n" + indexNew + "END");
  db.execute(
      "CREATE TRIGGER correspondent_ft_au AFTER UPDATE OF searchText ON correspondent\n"
      "WHEN old.searchText IS NOT new.searchText BEGIN\n"
      "    DELETE FROM correspondent_ft WHERE rowid = old.rowid;\n" +
      indexNew + "END");
  db.execute("CREATE VIRTUAL TABLE correspondent_trigram USING fts5vocab(correspondent_ft, row)");
}

void v48CoveringCountIndexes(Database& db) {
  // The two partial indexes that counts walk hold the column of their condition too: their
  // entries then answer a count on their own. Without it the planner does not take the condition
  // as held and goes to the table for every entry to test it again: into the unread copies for
  // each important one, and (deferred, yet a step per entry) into the locations for each flagged
  // one.
  db.execute("DROP INDEX unreadCopy_important");
  db.execute("CREATE INDEX unreadCopy_important ON unreadCopy(mailboxId, priority) WHERE priority = 'important'");
  db.execute("DROP INDEX messageLocation_flagged_mailbox");
  db.execute(
      "CREATE INDEX messageLocation_flagged_mailbox ON messageLocation(mailboxId, isFlagged) WHERE isFlagged = 1");
}

void v49UnreadCopySubjects(Database& db) {
  // The unread copies hold their message's subject too: the unread count of a smart mailbox
  // whose conditions read only what the copies hold (sender, subject, account, unread, and words
  // through the full-text index) walks the copies alone instead of looking up, for each unread
  // location, its message row. Kept in step like the sender.
  db.execute("ALTER TABLE unreadCopy ADD COLUMN subject TEXT");
  db.execute("UPDATE unreadCopy SET subject = (SELECT m.subject FROM message m WHERE m.id = unreadCopy.messageId)");
  const std::string& insertNew = unreadCopyOfNew;
  const std::string deleteOld =
      "    DELETE FROM unreadCopy\n"
      "    WHERE old.isSeen = 0 AND mailboxId = old.mailboxId AND messageId = old.messageId AND locationId = old.id;\n";
  db.execute("DROP TRIGGER unreadCopy_ai");
  db.execute("DROP TRIGGER unreadCopy_au");
  db.execute("DROP TRIGGER unreadCopy_message_au");
  db.execute("CREATE TRIGGER unreadCopy_ai AFTER INSERT ON messageLocation BEGIN\n" + insertNew + "END");
  db.execute(
      "CREATE TRIGGER unreadCopy_au AFTER UPDATE OF id, messageId, mailboxId, isSeen ON messageLocation\n"
      "WHEN old.id IS NOT new.id OR old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId\n"
      "    OR old.isSeen IS NOT new.isSeen\n"
      "BEGIN\n" +
      deleteOld + insertNew + "END");
  db.execute(
      "CREATE TRIGGER unreadCopy_message_au AFTER UPDATE OF fromAddress, fromName, isNewsletter, subject ON message\n"
      "WHEN old.fromAddress IS NOT new.fromAddress OR old.fromName IS NOT new.fromName\n"
      "    OR old.isNewsletter IS NOT new.isNewsletter OR old.subject IS NOT new.subject\n"
      "BEGIN\n"
      "    UPDATE unreadCopy SET fromAddress = new.fromAddress, fromName = new.fromName,\n"
      "        isNewsletter = new.isNewsletter, subject = new.subject\n"
      "    WHERE messageId = new.id AND mailboxId IN\n"
      "        (SELECT l.mailboxId FROM messageLocation l WHERE l.messageId = new.id AND l.isSeen = 0);\n"
      "END");
}

namespace {

/// The keys of what message row `row` cites (each text element of its References and its
/// In-Reply-To), with its id after each when `withId`.
std::string referenceKeysOf(const std::string& row, bool withId) {
  const std::string id = withId ? ", " + row + ".id" : "";
  return "SELECT pelwyn_reference_key(r.value)" + id + " FROM " + referenceElements(row) +
         " WHERE r.type = 'text'\n"
         "    UNION ALL SELECT pelwyn_reference_key(" +
         row + ".inReplyTo)" + id + " WHERE " + row + ".inReplyTo IS NOT NULL";
}

}  // namespace

void v50BatchedHeaderWrites(Database& db) {
  // Message-IDs are looked up by account and a 64-bit key of the id, checked against the id
  // itself: mail programs make Message-IDs random, so each new message lands on a random page of
  // the index, and what a batch writes there grows with the size of the entries. Every look-up
  // names the account, so the index of Message-IDs alone goes too.
  db.execute("DROP INDEX message_on_messageIdHeader");
  db.execute("DROP INDEX message_on_account_messageIdHeader");
  db.execute("CREATE INDEX message_on_account_messageKey ON message(accountId, pelwyn_reference_key(messageIdHeader))");
  // The content hash is looked up by a short prefix, checked against the whole hash: an entry
  // of 12 characters instead of 64 (a fingerprint lands on a random page of the index, so the
  // size of its entries is what a batch of new messages writes).
  db.execute("DROP INDEX message_on_contentHash");
  db.execute("CREATE INDEX message_on_contentKey ON message(substr(contentHash, 1, 12))");
  // The ids a message cites (References and In-Reply-To alike) are filed under 64-bit keys
  // instead of their text: Message-IDs are random, so every batch writes pages all over this
  // table, and an entry is a fifth of what it was. One look-up then finds the messages that
  // answer a new one and those that cite it; what it finds is checked against their columns.
  db.execute(
      "DROP TRIGGER messageReference_ai; DROP TRIGGER messageReference_ad; DROP TRIGGER messageReference_au;\n"
      "DROP TABLE messageReference; DROP INDEX message_on_inReplyTo");
  db.execute(
      "CREATE TABLE messageReference (\n"
      "    referenceKey INTEGER NOT NULL,\n"
      "    messageId INTEGER NOT NULL,\n"
      "    PRIMARY KEY (referenceKey, messageId)\n"
      ") WITHOUT ROWID");
  db.execute(
      "INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n"
      "SELECT pelwyn_reference_key(r.value), m.id FROM message m, " +
      referenceElements("m") +
      " WHERE r.type = 'text'\n"
      "UNION ALL SELECT pelwyn_reference_key(inReplyTo), id FROM message WHERE inReplyTo IS NOT NULL");
  const std::string deleteOld =
      "    DELETE FROM messageReference WHERE messageId = old.id AND referenceKey IN\n"
      "        (" +
      referenceKeysOf("old", false) + ");\n";
  const std::string insertNew = "    INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n    " +
                                referenceKeysOf("new", true) + ";\n";
  db.execute("CREATE TRIGGER messageReference_ai AFTER INSERT ON message BEGIN\n" + insertNew + "END");
  db.execute("CREATE TRIGGER messageReference_ad AFTER DELETE ON message BEGIN\n" + deleteOld + "END");
  db.execute(
      "CREATE TRIGGER messageReference_au AFTER UPDATE OF id, referenceIds, inReplyTo ON message\n"
      "WHEN old.id IS NOT new.id OR old.referenceIds IS NOT new.referenceIds OR old.inReplyTo IS NOT new.inReplyTo\n"
      "BEGIN\n" +
      deleteOld + insertNew + "END");

  // The side rows of a new location wait while a batch of headers is stored: the batch writes
  // them for all its locations at once (LocationBatch), which costs a few statements instead of
  // five triggers a row. Every other write keeps them in step row by row, as before.
  const std::string deferred = "NOT pelwyn_locations_deferred()";
  db.execute(
      "DROP TRIGGER locationOrder_ai; DROP TRIGGER unreadConversation_ai; DROP TRIGGER unreadCopy_ai;\n"
      "DROP TRIGGER categoryCount_ai; DROP TRIGGER flagCount_ai");
  db.execute("CREATE TRIGGER locationOrder_ai AFTER INSERT ON messageLocation WHEN " + deferred + " BEGIN\n" +
             locationOrderOfNew + "END");
  db.execute("CREATE TRIGGER unreadConversation_ai AFTER INSERT ON messageLocation WHEN " + deferred + " BEGIN\n" +
             unreadConversationOfNew + "END");
  db.execute("CREATE TRIGGER unreadCopy_ai AFTER INSERT ON messageLocation WHEN " + deferred + " BEGIN\n" +
             unreadCopyOfNew + "END");
  db.execute("CREATE TRIGGER categoryCount_ai AFTER INSERT ON messageLocation WHEN " + deferred + " BEGIN\n" +
             scopeCountChange("new", "+", categoryOf("new.messageId")) + "END");
  db.execute("CREATE TRIGGER flagCount_ai AFTER INSERT ON messageLocation WHEN new.isFlagged = 1 AND " + deferred +
             " BEGIN\n" + flagCountChange("new", "+") + "END");
}

void v51CoveredMessageIndexes(Database& db) {
  // Two indexes of messages are the first column of longer ones: the account of the Message-ID
  // index, the conversation of the list summary's. Every message a batch inserts wrote an entry
  // into each; a look-up by account or conversation now walks the longer index, and a message
  // without a conversation is found by its own id.
  db.execute("DROP INDEX index_message_on_accountId");
  db.execute("DROP INDEX message_on_threadId");
}

void v52UnreadContentKeys(Database& db) {
  // No statement looks a message up by its content hash: the index of its prefix was only ever
  // written. Its key is a fingerprint, so each new message put its entry on a random page, and a
  // batch of headers rewrote most of the index's pages.
  db.execute("DROP INDEX message_on_contentKey");
}

void v53MessageKeyColumn(Database& db) {
  // The key of a message's Message-ID is a column of its own, written by the program with the id,
  // and the index of Message-IDs by account files it as a plain column: an index on an expression
  // of the program's own function could not be evaluated by SQLite's own tools, so its shell
  // could neither check the store's integrity nor change a message row.
  db.execute("DROP INDEX message_on_account_messageKey");
  db.execute("ALTER TABLE message ADD COLUMN messageKey INTEGER");
  db.execute("UPDATE message SET messageKey = pelwyn_reference_key(messageIdHeader) WHERE messageIdHeader IS NOT NULL");
  db.execute("CREATE INDEX message_on_account_messageKey ON message(accountId, messageKey)");
}

void v54FoldedDotlessI(Database& db) {
  // The attachments' folded names read the dotless i and the dotted capital I as "i" (see
  // pelwynFold): the names are folded again. (The message index keeps SQLite's own tokenizer,
  // which folds "I" and "İ" to "i" and keeps "ı": searches ask for both spellings.)
  db.execute("DROP TABLE attachment_ft");
  db.execute("CREATE VIRTUAL TABLE attachment_ft USING fts5(foldedName, tokenize='trigram case_sensitive 1')");
  db.execute("INSERT INTO attachment_ft (rowid, foldedName) SELECT id, pelwyn_fold(filename) FROM attachment");
}

namespace {

/// The triggers that derive the conversation summaries again as locations and messages change.
void createConversationSummaryTriggers(Database& db) {
  const auto trigger = [&](const std::string& name, const std::string& event, const std::string& pairs) {
    db.execute("CREATE TRIGGER " + name + " " + event + " BEGIN\n" + store::conversationSummaryRefresh(pairs) + "END");
  };
  const auto placeOf = [](const std::string& location) {
    return "SELECT COALESCE(m.threadId, m.id) AS t, " + location +
           ".mailboxId AS b FROM message m WHERE m.id = " + location + ".messageId";
  };
  // A location that goes with its message finds no message here: the message's own trigger
  // derives its conversation without it. A batch of headers writes the rows of its new
  // locations itself.
  trigger("conversationSummary_ai", "AFTER INSERT ON messageLocation WHEN NOT pelwyn_locations_deferred()",
          placeOf("new"));
  trigger("conversationSummary_ad", "AFTER DELETE ON messageLocation", placeOf("old"));
  trigger("conversationSummary_au",
          "AFTER UPDATE OF id, messageId, mailboxId, isSeen, isFlagged, flagColor ON messageLocation\n"
          "WHEN old.id IS NOT new.id OR old.messageId IS NOT new.messageId OR old.mailboxId IS NOT new.mailboxId\n"
          "    OR old.isSeen IS NOT new.isSeen OR old.isFlagged IS NOT new.isFlagged\n"
          "    OR old.flagColor IS NOT new.flagColor",
          placeOf("old") + " UNION " + placeOf("new"));
  // A message leaving, or changing what its conversation shows of it or its conversation: the
  // conversations it leaves and joins, in every mailbox.
  const auto whole = [&](const std::string& name, const std::string& event, const std::string& threads) {
    db.execute("CREATE TRIGGER " + name + " " + event + " BEGIN\n" + store::conversationSummaryRefreshWhole(threads) +
               "END");
  };
  whole("conversationSummary_message_ad", "AFTER DELETE ON message", "SELECT COALESCE(old.threadId, old.id) AS t");
  whole("conversationSummary_message_au",
        "AFTER UPDATE OF id, threadId, date, hasAttachments, fromName, fromAddress ON message\n"
        "WHEN (old.id IS NOT new.id OR old.threadId IS NOT new.threadId OR old.date IS NOT new.date\n"
        "    OR old.hasAttachments IS NOT new.hasAttachments OR old.fromName IS NOT new.fromName\n"
        "    OR old.fromAddress IS NOT new.fromAddress)\n"
        "    AND NOT EXISTS (SELECT 1 FROM conversationSummaryHeld WHERE threadId = COALESCE(new.threadId, new.id))",
        "SELECT COALESCE(old.threadId, old.id) AS t UNION SELECT COALESCE(new.threadId, new.id)");
}

}  // namespace

void v55ConversationSummaries(Database& db) {
  // See conversation_summary.hpp. The rows lie in each mailbox's order of heads, the open ones
  // (unread, or shared within the mailbox's role) apart from the others, so that a page newest
  // first is two runs of the table merged and one of open rows a single run, without an index of
  // its own to write; the rows of a conversation are found by its thread id.
  db.execute(
      "CREATE TABLE conversationSummary (\n"
      "    mailboxId INTEGER NOT NULL,\n"
      "    headKey TEXT NOT NULL,\n"
      "    threadId INTEGER NOT NULL,\n"
      "    headId INTEGER NOT NULL,\n"
      "    messages INTEGER NOT NULL,\n"
      "    allSeen INTEGER NOT NULL,\n"
      "    anyFlagged INTEGER NOT NULL,\n"
      "    flagColor INTEGER NOT NULL,\n"
      "    anyAttachments INTEGER NOT NULL,\n"
      "    shared INTEGER NOT NULL,\n"
      "    open INTEGER NOT NULL,\n"
      "    participants TEXT NOT NULL,\n"
      "    PRIMARY KEY (mailboxId, open, headKey)\n"
      ") WITHOUT ROWID");
  db.execute(store::conversationSummaryOfAllLocations());
  db.execute("CREATE INDEX conversationSummary_thread ON conversationSummary(threadId, mailboxId)");
  db.execute(store::conversationSummaryMarkAllShared());

  db.execute(
      "CREATE TRIGGER conversationSummary_mailbox_role AFTER UPDATE OF role ON mailbox\n"
      "WHEN old.role IS NOT new.role BEGIN\n    " +
      store::conversationSummaryMarkSharedOfMailbox("new.id") + ";\nEND");
  // Conversations joined by the program are held while their messages move, and derived again
  // once afterwards (store::mergeConversations) instead of once for every message moved.
  db.execute("CREATE TABLE conversationSummaryHeld (threadId INTEGER PRIMARY KEY)");
  createConversationSummaryTriggers(db);
}

void v56AuditJournal(Database& db) {
  // The local API writes each audit entry to a journal file beside the store before the call is
  // answered, and the entries to the log in batches later. Each journal's lines are numbered;
  // a batch stores, in its own transaction, the number of the last line it holds, so that after
  // a crash exactly the lines past it are missing from the log.
  db.execute("CREATE TABLE auditJournal (slot INTEGER PRIMARY KEY, sequence INTEGER NOT NULL)");
}

void v57ShortHeadKeys(Database& db) {
  // A head key kept its location's id in 20 digits after char(1); it keeps them as written now,
  // after a character that counts them (see conversationHeadKey), so it orders the same. The
  // triggers derive the new form from now on.
  db.execute(
      "UPDATE conversationSummary SET headKey = substr(headKey, 1, length(headKey) - 21) ||\n"
      "    char(length(CAST(substr(headKey, -20) AS INTEGER))) || CAST(substr(headKey, -20) AS INTEGER)\n"
      "WHERE substr(headKey, -21, 1) = char(1)");
  for (const char* name : {"conversationSummary_ai", "conversationSummary_ad", "conversationSummary_au",
                           "conversationSummary_message_ad", "conversationSummary_message_au"})
    db.execute(std::string("DROP TRIGGER ") + name);
  createConversationSummaryTriggers(db);
}

void v58ListedLocationIndex(Database& db) {
  // A search's walk reads the scoped locations of each message that passes it; this index holds
  // what a list row and its conversation take of a location, so that they are read from the
  // index entry alone instead of from the entry and then the row.
  db.execute(
      "CREATE INDEX messageLocation_on_message_listed ON messageLocation(messageId, isSeen, isFlagged, flagColor, "
      "isAnswered, mailboxId)");
}

void v59AuditJournalIdentity(Database& db) {
  // The store's own number, named in the audit journal's files: a file written for another store
  // (one deleted, or replaced by a new one at the same path) is told apart and never replayed into
  // this one. A store that journalled before the files named it takes the files that name no
  // store at its next start, once (unnamedLines).
  db.execute(
      "CREATE TABLE auditJournalIdentity (\n"
      "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
      "    identity INTEGER NOT NULL,\n"
      "    unnamedLines INTEGER NOT NULL\n"
      ")");
  db.execute(
      "INSERT INTO auditJournalIdentity (id, identity, unnamedLines)\n"
      "VALUES (1, random(), EXISTS (SELECT 1 FROM auditJournal))");
}

void v60UnindexedSenders(Database& db) {
  // No statement seeks messages by their sender's address as stored: a sender's mail is found by
  // its address in lower case, which this index cannot seek, so a look-up walks a covering index
  // either way (that of the conversations' summaries holds the address too). Addresses arrive in
  // no order, so each batch of new messages rewrote most of this index's pages.
  db.execute("DROP INDEX message_on_fromAddress");
}

}  // namespace quenvale::migrations
