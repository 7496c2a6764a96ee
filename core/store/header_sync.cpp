// Fetched headers into rows: flags of known places, extra places of known messages, new
// messages with their attachment rows, and threading by Message-ID, In-Reply-To and References.

#include <algorithm>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"
#include "core/support/store_json.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using store::forEachIdGroup;
using store::idGroupSize;
using store::placeholders;

void setFlags(MessageLocation& place, const SyncedFlags& flags) {
  place.isSeen = flags.seen;
  place.isFlagged = flags.flagged;
  place.isAnswered = flags.answered;
  place.keywords = flags.keywords;
  place.flagColor = rawValue(flagColorFromKeywords(flags.keywords));
}

/// NULL when no usable entry is left or the only one is the sender itself (any case).
std::optional<std::vector<EmailAddress>> replyToAddresses(const SyncedHeader& header) {
  std::vector<EmailAddress> kept;
  for (const auto& entry : header.replyTo)
    if (!entry.address.empty()) kept.push_back(entry);
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1 && unicode::lowercased(kept[0].address) == unicode::lowercased(header.from.address))
    return std::nullopt;
  return kept;
}

/// The empty text settles a missing List-Unsubscribe; NULL on a newsletter leaves it to be
/// fetched later.
std::optional<std::string> listUnsubscribeValue(const SyncedHeader& header) {
  if (header.listUnsubscribe) return header.listUnsubscribe;
  if (header.isNewsletter) return std::nullopt;
  return std::string();
}

Message newMessage(const SyncedHeader& header, std::int64_t accountId) {
  Message message = Message::make(std::nullopt, accountId, header.messageIdHeader, header.subject, header.from,
                                  header.to, header.cc, header.date, std::nullopt, header.size, header.hasAttachments,
                                  header.isNewsletter, header.inReplyTo, header.references);
  message.replyToAddresses = replyToAddresses(header);
  message.listUnsubscribe = listUnsubscribeValue(header);
  message.listUnsubscribePost = header.listUnsubscribePost;
  return message;
}

bool sameAddress(const std::string& a, const std::string& b) {
  return a == b || unicode::lowercased(a) == unicode::lowercased(b);
}

/// The stored message of the account with this Message-ID and the same sender. A Message-ID
/// alone is no proof of identity: anyone who knows a conversation's ids could otherwise have
/// their mail shown under a genuine message's headers.
std::optional<std::int64_t> storedMessage(Database& db, std::int64_t accountId, const std::string& messageIdHeader,
                                          const std::string& fromAddress) {
  std::optional<std::int64_t> found;
  db.forEach("SELECT id, fromAddress FROM message WHERE accountId = ? AND messageIdHeader = ?",
             {accountId, toSQL(messageIdHeader)}, [&](const Row& row) {
               if (!found && sameAddress(row.text(1), fromAddress)) found = row.int64(0);
             });
  return found;
}

/// A LIKE pattern (escape character "\") that finds `id` as one whole element of a
/// `referenceIds` array wrapped as ",<elements>,": the id is written exactly as the store's
/// JSON writes it (quotes, "\/", "\"", "\\"), and LIKE's own wildcards are escaped.
std::string referenceElementPattern(const std::string& id) {
  const std::string element = storeJsonText(nlohmann::json(id));
  std::string pattern = "%,";
  pattern.reserve(element.size() + 8);
  for (char c : element) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += ",%";
  return pattern;
}

/// Whether the LIKE pattern of `id` stays within the connection's limit; SQLite rejects longer
/// patterns outright ("pattern too complex"), which would fail the whole batch on every retry.
/// Such an id (far beyond any line a message may hold) is then matched by In-Reply-To only.
bool patternFits(Database& db, const std::string& pattern) {
  return pattern.size() <= static_cast<std::size_t>(sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
}

/// The text a stored JSON element decodes to for `id` (invalid UTF-8 replaced as the writer does).
std::string storedForm(const std::string& id) {
  if (unicode::isValidUtf8(id)) return id;
  return nlohmann::json::parse(storeJsonText(nlohmann::json(id))).get<std::string>();
}

void threadMessage(Database& db, Message& message);

/// The full-text rows of the messages (and their attachment names) that one batch of headers
/// inserts, held back while the batch runs and written at its end, one statement per group of
/// ids: the index then takes the batch in one piece instead of flushing a segment per message.
class FullTextBatch {
 public:
  explicit FullTextBatch(Database& db) : db_(db), outer_(db.fullTextDeferred()) { db_.setFullTextDeferred(true); }
  ~FullTextBatch() { db_.setFullTextDeferred(outer_); }
  FullTextBatch(const FullTextBatch&) = delete;
  FullTextBatch& operator=(const FullTextBatch&) = delete;

  void inserted(std::int64_t messageId) { messages_.push_back(messageId); }

  /// Writes the rows held back so far; a second call after a failure writes only the rest.
  void write() {
    writeFrom(messagesWritten_,
              "INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\")\n"
              "SELECT id, subject, fromName, fromAddress, bodyText FROM message WHERE id IN (");
    writeFrom(namesWritten_,
              "INSERT INTO attachment_ft (rowid, foldedName)\n"
              "SELECT id, pelwyn_fold(filename) FROM attachment WHERE messageId IN (");
  }

 private:
  void writeFrom(std::size_t& written, const std::string& insertHead) {
    const std::vector<std::int64_t> rest(messages_.begin() + static_cast<std::ptrdiff_t>(written), messages_.end());
    forEachIdGroup(rest, [&](const std::string& marks, const Arguments& arguments) {
      db_.execute(insertHead + marks + ") ORDER BY id", arguments);
      written += arguments.size();
    });
  }

  Database& db_;
  bool outer_;
  std::vector<std::int64_t> messages_;
  std::size_t messagesWritten_ = 0;
  std::size_t namesWritten_ = 0;
};

}  // namespace

void AppDatabase::insertAttachments(Database& db, const std::vector<SyncedAttachment>& attachments,
                                    std::int64_t messageId) {
  for (const auto& part : attachments) {
    Attachment row;
    row.messageId = messageId;
    row.filename = part.filename;
    row.mimeType = part.mimeType;
    row.size = part.size;
    row.contentId = part.contentId;
    row.isInline = part.isInline;
    row.section = part.section;
    row.encoding = part.encoding;
    insertRecord(db, row);
  }
}

void AppDatabase::assignThread(Database& db, Message& message) { threadMessage(db, message); }

namespace {

void threadMessage(Database& db, Message& message) {
  if (!message.id) return;
  const std::int64_t id = *message.id;
  const std::int64_t accountId = message.accountId;
  std::set<std::int64_t> candidates;
  auto collect = [&](const Row& row) {
    if (auto key = row.optionalInt64(0)) candidates.insert(*key);
  };

  std::vector<std::string> referenced;
  if (message.inReplyTo) referenced.push_back(*message.inReplyTo);
  for (const auto& reference : message.referenceIds)
    if (std::find(referenced.begin(), referenced.end(), reference) == referenced.end()) referenced.push_back(reference);
  // Grouped so that a References header with tens of thousands of ids stays within SQLite's
  // limit on bound arguments; the union of the groups is the same set of candidates.
  for (std::size_t start = 0; start < referenced.size(); start += idGroupSize) {
    const std::size_t count = std::min(idGroupSize, referenced.size() - start);
    Arguments arguments{accountId, id};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(referenced[i]);
    db.forEach(
        "SELECT COALESCE(threadId, id) FROM message\n"
        "WHERE accountId = ? AND id != ? AND messageIdHeader IN (" +
            placeholders(count) + ")",
        arguments, collect);
  }

  if (message.messageIdHeader) {
    // The stored messages that answer this one (In-Reply-To, exact) or cite it as one
    // element of their References (letter case of ASCII ignored), each through its index.
    const std::string& header = *message.messageIdHeader;
    db.forEach(
        "SELECT COALESCE(threadId, id) FROM message\n"
        "WHERE inReplyTo = ? AND +accountId = ? AND id != ?",
        {header, accountId, id}, collect);
    // An id too long for a LIKE pattern is matched by In-Reply-To only, as it always was.
    if (patternFits(db, referenceElementPattern(header))) {
      if (header.find('\0') == std::string::npos) {
        db.forEach(
            "SELECT COALESCE(m.threadId, m.id) FROM messageReference r CROSS JOIN message m ON m.id = r.messageId\n"
            "WHERE r.referenceKey = lower(?) AND m.accountId = ? AND m.id != ?",
            {storedForm(header), accountId, id}, collect);
      } else {
        // The decoded element of an id holding NUL may differ from its stored form: such
        // an id is sought in the stored text, through every message of the account.
        db.forEach(
            "SELECT COALESCE(threadId, id) FROM message\n"
            "WHERE accountId = ? AND id != ? AND (',' || trim(referenceIds, '[]') || ',') LIKE ? "
            "ESCAPE '\\'",
            {accountId, id, referenceElementPattern(header)}, collect);
      }
    }
  }

  const std::int64_t key = candidates.empty() ? id : *candidates.begin();
  message.threadId = key;
  db.execute("UPDATE message SET threadId = ? WHERE id = ?", {key, id});
  for (std::int64_t other : candidates)
    if (other != key)
      db.execute("UPDATE message SET threadId = ? WHERE threadId = ? OR (threadId IS NULL AND id = ?)",
                 {key, other, other});
}

}  // namespace

std::set<std::int64_t> AppDatabase::saveHeaders(const std::vector<SyncedHeader>& headers, std::int64_t accountId,
                                                std::int64_t mailboxId) const {
  if (headers.empty()) return {};
  return dbWriter_->write([&](Database& db) { return saveHeaders(db, headers, accountId, mailboxId); });
}

namespace {

std::set<std::int64_t> saveHeadersInBatch(Database& db, const std::vector<SyncedHeader>& headers,
                                          std::int64_t accountId, std::int64_t mailboxId, FullTextBatch& fullText) {
  std::set<std::int64_t> placedElsewhere;
  for (const auto& header : headers) {
    if (auto place = fetchRecord<MessageLocation>(db, "SELECT * FROM messageLocation WHERE mailboxId = ? AND uid = ?",
                                                  {mailboxId, header.uid})) {
      setFlags(*place, header.flags);
      updateRecord(db, *place);
      continue;
    }

    std::optional<std::int64_t> messageId;
    if (header.messageIdHeader) messageId = storedMessage(db, accountId, *header.messageIdHeader, header.from.address);
    if (messageId) {
      auto elsewhere = db.fetchInt64(
          "SELECT EXISTS (SELECT 1 FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId\n"
          "               WHERE l.messageId = ? AND (b.role IS NULL OR b.role != 'all'))",
          {*messageId});
      if (elsewhere.value_or(0) != 0) placedElsewhere.insert(*messageId);
    } else {
      Message message = newMessage(header, accountId);
      insertRecord(db, message);
      fullText.inserted(*message.id);
      threadMessage(db, message);
      AppDatabase::insertAttachments(db, header.attachments, *message.id);
      messageId = message.id;
    }

    MessageLocation place =
        MessageLocation::make(std::nullopt, *messageId, mailboxId, header.uid, false, false, false, {});
    setFlags(place, header.flags);
    insertRecord(db, place);
  }
  return placedElsewhere;
}

}  // namespace

std::set<std::int64_t> AppDatabase::saveHeaders(Database& db, const std::vector<SyncedHeader>& headers,
                                                std::int64_t accountId, std::int64_t mailboxId) {
  FullTextBatch fullText(db);
  try {
    auto placed = saveHeadersInBatch(db, headers, accountId, mailboxId, fullText);
    fullText.write();
    return placed;
  } catch (...) {
    // What was inserted before the failure stays in the caller's transaction, as it would
    // with rows indexed one by one: it gets its full-text rows all the same.
    try {
      fullText.write();
    } catch (...) {
      // The original error is the one to report.
    }
    throw;
  }
}

std::vector<std::int64_t> AppDatabase::knownUIDs(Database& db, std::int64_t mailboxId) {
  return db.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? AND uid IS NOT NULL", {mailboxId});
}

std::vector<std::string> AppDatabase::messageIdHeaders(Database& db, const std::vector<std::int64_t>& uids,
                                                       std::int64_t mailboxId) {
  std::vector<std::string> result;
  for (std::size_t start = 0; start < uids.size(); start += idGroupSize) {
    const std::size_t count = std::min(idGroupSize, uids.size() - start);
    Arguments arguments{mailboxId};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(uids[i]);
    db.forEach(
        "SELECT m.messageIdHeader FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
        "WHERE l.mailboxId = ? AND l.uid IN (" +
            placeholders(count) + ") AND m.messageIdHeader IS NOT NULL",
        arguments, [&](const Row& row) { result.push_back(row.text(0)); });
  }
  return result;
}

}  // namespace quenvale
