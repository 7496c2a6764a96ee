/*
 * Turns rows of the mail tables into structs and back, and builds the SQL text that stores them.
 * One tuple of columns per struct pairs column names with fields; decode hands it to readRecord
 * and encode hands the same tuple to writeColumns, so the two directions cannot drift apart. A
 * field whose stored form differs from its type names a codec in its entry, such as
 * AddressListJson. No state is kept between calls. A new stored field needs both an entry in its
 * tuple and a migration that adds the column.
 */
#include "core/store/records.hpp"

#include "core/model/json_forms.hpp"
#include "core/store/address_list_column.hpp"
#include "core/store/record_columns.hpp"

namespace quenvale {

namespace records {

// Values have to be bound in the order of `names`, one per mark: table account with {"id",
// "email"} gives INSERT INTO "account" ("id", "email") VALUES (?, ?). Unlike in updateStatement,
// an "id" in the list stays in; bound as NULL, it lets SQLite assign the key.
std::string insertStatement(std::string_view table, const std::vector<std::string_view>& names) {
  std::string sql = "INSERT INTO \"" + std::string(table) + "\" (";
  std::string marks;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      sql += ", ";
      marks += ", ";
    }
    sql += "\"" + std::string(names[i]) + "\"";
    marks += "?";
  }
  return sql + ") VALUES (" + marks + ")";
}

// The id moves from its place in `names` to the end, so bind the other values in order and the id
// last: {"id", "email", "username"} on account gives UPDATE "account" SET "email" = ?, "username"
// = ? WHERE id = ?.
std::string updateStatement(std::string_view table, const std::vector<std::string_view>& names) {
  std::string sql = "UPDATE \"" + std::string(table) + "\" SET ";
  // A flag instead of the position, because the skipped id usually stands first: with {"id",
  // "email"}, testing for a position above 0 would put a comma before "email".
  bool first = true;
  for (auto name : names) {
    if (name == "id") continue;
    if (!first) sql += ", ";
    first = false;
    sql += "\"" + std::string(name) + "\" = ?";
  }
  return sql + " WHERE id = ?";
}

// Ends only by throwing. An update bound with a NULL id would match no row (id = NULL is not true
// in SQL) and change nothing without an error, so the missing id is reported as misuse instead.
void throwMissingId(std::string_view table) {
  throw StoreError(StoreError::Kind::misuse, 0,
                   "A record of table " + std::string(table) + " without id cannot be updated");
}

}  // namespace records

namespace {

/// A JSON column read by `parse`; unexpected JSON fails the read.
template <class T, class Parse>
T decodeJson(const Row& row, std::string_view column, Parse parse) {
  // Only the JSON library's exceptions are translated; another error, for instance one thrown by
  // the row itself, passes through unchanged. The new error names the column, which the parser's
  // own text cannot do.
  try {
    return parse(row.text(column));
  } catch (const nlohmann::json::exception& error) {
    throw StoreError::decoding("Column \"" + std::string(column) + "\" holds unexpected JSON: " + error.what());
  }
}

}  // namespace

void AddressListJson::read(const Row& row, std::string_view name, std::vector<EmailAddress>& value) {
  value = decodeJson<std::vector<EmailAddress>>(row, name, parseAddressList);
}

// The field's type selects between the two overloads. Here NULL becomes an empty optional, which
// stays distinct from a stored empty array. replyToAddresses needs a column like this: v30 added
// it without a default, so the messages stored before hold NULL.
void AddressListJson::read(const Row& row, std::string_view name, std::optional<std::vector<EmailAddress>>& value) {
  if (row.isNull(name))
    value.reset();
  else
    value = decodeJson<std::vector<EmailAddress>>(row, name, parseAddressList);
}

void AddressListJson::write(Columns& out, std::string_view name, const std::vector<EmailAddress>& value) {
  out.set(name, addressListJson(value));
}

// Mirrors the optional read: only an absent list becomes NULL, while a present list with no
// addresses is still written as JSON.
void AddressListJson::write(Columns& out, std::string_view name, const std::optional<std::vector<EmailAddress>>& value) {
  if (value)
    out.set(name, addressListJson(*value));
  else
    out.set(name, nullptr);
}

namespace {


/// Texts as a JSON array of strings.
struct StringListJson {
  // Serves referenceIds and keywords. The stored text is also read by SQL: the messageReference
  // triggers expand referenceIds with json_each and treat anything but a valid JSON array as
  // empty, so another format would lose the citations without an error.
  static void read(const Row& row, std::string_view name, std::vector<std::string>& value) {
    value = decodeJson<std::vector<std::string>>(row, name, parseStringList);
  }
  static void write(Columns& out, std::string_view name, const std::vector<std::string>& value) {
    out.set(name, stringListJson(value));
  }
};

/// A message's Message-ID as the column of its key (referenceKey, NULL without an id), which the
/// index of Message-IDs by account files: written with the id, never read (the id is read from
/// its own column).
struct MessageKey {
  // The parameter is const, so the id loaded from messageIdHeader survives whichever of the two
  // columns is read first.
  static void read(const Row&, std::string_view, const std::optional<std::string>&) {}
  // Has to yield the same number as pelwyn_reference_key, with which v53 filled this column for
  // the rows already stored; otherwise one Message-ID would be filed under two keys.
  static void write(Columns& out, std::string_view name, const std::optional<std::string>& id) {
    if (id)
      out.set(name, referenceKey(*id));
    else
      out.set(name, nullptr);
  }
};

using SecurityText = RawValueOf<connectionSecurityFromRawValue>;

// Security, authType and provider are stored as raw text and converted by the function given to
// RawValueOf. The names must match the columns made by v1, v2Sync, v5FullName and v6ICloud.
auto accountColumns() {
  using R = Account;
  return std::tuple{column("id", &R::id),
                    column("email", &R::email),
                    column("username", &R::username),
                    column("displayName", &R::displayName),
                    column("fullName", &R::fullName),
                    column("imapHost", &R::imapHost),
                    column("imapPort", &R::imapPort),
                    column<SecurityText>("imapSecurity", &R::imapSecurity),
                    column("smtpHost", &R::smtpHost),
                    column("smtpPort", &R::smtpPort),
                    column<SecurityText>("smtpSecurity", &R::smtpSecurity),
                    column<RawValueOf<authTypeFromRawValue>>("authType", &R::authType),
                    column<RawValueOf<mailProviderFromRawValue>>("provider", &R::provider),
                    column("createdAt", &R::createdAt),
                    column("isDemo", &R::isDemo),
                    column("syncId", &R::syncId),
                    column("ckSystemFields", &R::ckSystemFields)};
}

// serverCount and backfillDone, added to the table by v11Backfill, are left out on purpose of this
// mapping's reach: an update built from these names leaves them as they are, and an insert gives
// them their defaults.
auto mailboxColumns() {
  using R = Mailbox;
  return std::tuple{column("id", &R::id),
                    column("accountId", &R::accountId),
                    column("path", &R::path),
                    column("name", &R::name),
                    column("delimiter", &R::delimiter),
                    column<RawValueOf<mailboxRoleFromRawValue>>("role", &R::role),
                    column("uidValidity", &R::uidValidity),
                    column("uidNext", &R::uidNext),
                    column("highestModSeq", &R::highestModSeq),
                    column("lastSyncAt", &R::lastSyncAt)};
}

// messageIdHeader is bound twice, once as text and once as its key, so both are written together.
// An UPDATE that names all these columns fires the full-text trigger of v34 even when the texts
// are unchanged, since UPDATE OF looks at the columns named and not at their values.
auto messageColumns() {
  using R = Message;
  return std::tuple{column("id", &R::id),
                    column("accountId", &R::accountId),
                    column("messageIdHeader", &R::messageIdHeader),
                    column<MessageKey>("messageKey", &R::messageIdHeader),
                    column("threadId", &R::threadId),
                    column("inReplyTo", &R::inReplyTo),
                    column<StringListJson>("referenceIds", &R::referenceIds),
                    column("subject", &R::subject),
                    column("fromName", &R::fromName),
                    column("fromAddress", &R::fromAddress),
                    column<AddressListJson>("toAddresses", &R::toAddresses),
                    column<AddressListJson>("ccAddresses", &R::ccAddresses),
                    column<AddressListJson>("replyToAddresses", &R::replyToAddresses),
                    column("date", &R::date),
                    column("snippet", &R::snippet),
                    column("size", &R::size),
                    column("hasAttachments", &R::hasAttachments),
                    column("bodyText", &R::bodyText),
                    column("bodyHTML", &R::bodyHTML),
                    column("isBodyLoaded", &R::isBodyLoaded),
                    column("contentHash", &R::contentHash),
                    column("isNewsletter", &R::isNewsletter),
                    column("listUnsubscribe", &R::listUnsubscribe),
                    column("listUnsubscribePost", &R::listUnsubscribePost)};
}

// A uid may be NULL, and SQLite's UNIQUE(mailboxId, uid) lets several such rows share a mailbox.
// flagColor is a number of its own beside keywords: v8 derived it from three keyword bits, so bits
// 0 and 2 gave 1 + 4 = 5.
auto locationColumns() {
  using R = MessageLocation;
  return std::tuple{column("id", &R::id),
                    column("messageId", &R::messageId),
                    column("mailboxId", &R::mailboxId),
                    column("uid", &R::uid),
                    column("modSeq", &R::modSeq),
                    column("isSeen", &R::isSeen),
                    column("isFlagged", &R::isFlagged),
                    column("isAnswered", &R::isAnswered),
                    column<StringListJson>("keywords", &R::keywords),
                    column("flagColor", &R::flagColor)};
}

// messageId is NOT NULL and refers to message, so the message has to be stored first to have an id
// to put here.
auto attachmentColumns() {
  using R = Attachment;
  return std::tuple{column("id", &R::id),
                    column("messageId", &R::messageId),
                    column("filename", &R::filename),
                    column("mimeType", &R::mimeType),
                    column("size", &R::size),
                    column("contentId", &R::contentId),
                    column("isInline", &R::isInline),
                    column("localPath", &R::localPath),
                    column("section", &R::section),
                    column("encoding", &R::encoding)};
}

/// The columns of a list row (read only; see MessageSummary).
auto summaryColumns() {
  using R = MessageSummary;
  // These are the names a list query must give its results, not one table's columns: threadCount,
  // recipients, participants and addressedToMe exist in neither message nor messageLocation and
  // have to be computed under these names.
  return std::tuple{column("id", &R::id),
                    column("messageId", &R::messageId),
                    column("mailboxId", &R::mailboxId),
                    column("subject", &R::subject),
                    column("fromName", &R::fromName),
                    column("fromAddress", &R::fromAddress),
                    column("date", &R::date),
                    column("snippet", &R::snippet),
                    column("hasAttachments", &R::hasAttachments),
                    column("isSeen", &R::isSeen),
                    column("isFlagged", &R::isFlagged),
                    column("flagColor", &R::flagColor),
                    column("isAnswered", &R::isAnswered),
                    column("threadId", &R::threadId),
                    column("threadCount", &R::threadCount),
                    column("recipients", &R::recipients),
                    column("participants", &R::participants),
                    column("addressedToMe", &R::addressedToMe)};
}

}  // namespace

Account RecordTraits<Account>::decode(const Row& row) { return readRecord<Account>(row, accountColumns()); }
// The id is among the columns handed over, even for an update; updateStatement is what keeps it
// out of the SET list.
void RecordTraits<Account>::encode(const Account& a, Columns& out) { writeColumns(a, out, accountColumns()); }

Mailbox RecordTraits<Mailbox>::decode(const Row& row) { return readRecord<Mailbox>(row, mailboxColumns()); }
void RecordTraits<Mailbox>::encode(const Mailbox& m, Columns& out) { writeColumns(m, out, mailboxColumns()); }

Message RecordTraits<Message>::decode(const Row& row) { return readRecord<Message>(row, messageColumns()); }
void RecordTraits<Message>::encode(const Message& m, Columns& out) { writeColumns(m, out, messageColumns()); }

MessageLocation RecordTraits<MessageLocation>::decode(const Row& row) {
  return readRecord<MessageLocation>(row, locationColumns());
}
void RecordTraits<MessageLocation>::encode(const MessageLocation& l, Columns& out) {
  writeColumns(l, out, locationColumns());
}

Attachment RecordTraits<Attachment>::decode(const Row& row) { return readRecord<Attachment>(row, attachmentColumns()); }
void RecordTraits<Attachment>::encode(const Attachment& a, Columns& out) { writeColumns(a, out, attachmentColumns()); }

MessageSummary decodeMessageSummary(const Row& row) { return readRecord<MessageSummary>(row, summaryColumns()); }

}  // namespace quenvale
