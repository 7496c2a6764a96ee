// The sync engine's later writes: vanished UIDs, server flag changes, fetched bodies, attachment
// rows rebuilt from a body structure, late List-Unsubscribe headers, and where to fetch a
// message from.

#include <algorithm>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"
#include "core/text/content_hash.hpp"

namespace quenvale {

namespace {

using store::idGroupSize;
using store::placeholders;

}  // namespace

void AppDatabase::deleteVanished(Database& db, const std::vector<std::int64_t>& uids, std::int64_t mailboxId) {
  // Only the messages of the vanished places can have lost their last place: they alone are
  // checked, so the work follows the number of UIDs rather than the size of the store.
  std::vector<std::int64_t> messages;
  for (std::size_t start = 0; start < uids.size(); start += idGroupSize) {
    const std::size_t count = std::min(idGroupSize, uids.size() - start);
    Arguments arguments{mailboxId};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(uids[i]);
    const std::string inGroup = "WHERE mailboxId = ? AND uid IN (" + placeholders(count) + ")";
    for (std::int64_t id : db.fetchInt64s("SELECT messageId FROM messageLocation " + inGroup, arguments))
      messages.push_back(id);
    db.execute("DELETE FROM messageLocation " + inGroup, arguments);
  }
  deletePlacelessMessages(db, std::move(messages));
}

void AppDatabase::applyFlags(Database& db, const std::map<std::int64_t, SyncedFlags>& flags, std::int64_t mailboxId) {
  for (const auto& [uid, synced] : flags) {
    auto place = fetchRecord<MessageLocation>(db, "SELECT * FROM messageLocation WHERE mailboxId = ? AND uid = ?",
                                              {mailboxId, uid});
    if (!place) continue;
    MessageLocation changed = *place;
    changed.isSeen = synced.seen;
    changed.isFlagged = synced.flagged;
    changed.isAnswered = synced.answered;
    changed.keywords = synced.keywords;
    changed.flagColor = rawValue(flagColorFromKeywords(synced.keywords));
    // Only the columns that changed are written: the indexes and triggers of the others (the
    // mailbox and UID, the message) are left alone, and an unchanged place costs no write.
    updateChangedColumns(db, *place, changed);
  }
}

bool AppDatabase::needsAttachmentRows(Database& db, std::int64_t messageId) {
  auto hasAttachments = db.fetchInt64("SELECT hasAttachments FROM message WHERE id = ?", {messageId});
  bool anyRow = false;
  bool madeUpName = false;
  db.forEach("SELECT filename FROM attachment WHERE messageId = ?", {messageId}, [&](const Row& row) {
    anyRow = true;
    // Parts without a file name of their own get a made-up "part_" name (case-sensitive).
    if (row.text(0).starts_with("part_")) madeUpName = true;
  });
  if (!anyRow) return hasAttachments.value_or(0) != 0;
  return madeUpName;
}

std::optional<MessageSource> AppDatabase::sourceLocation(Database& db, std::int64_t messageId) {
  return db.fetchOne<MessageSource>(
      "SELECT b.accountId, b.path, l.uid FROM messageLocation l\n"
      "JOIN mailbox b ON b.id = l.mailboxId\n"
      "WHERE l.messageId = ? AND l.uid IS NOT NULL\n"
      "ORDER BY CASE b.role WHEN 'inbox' THEN 0 WHEN 'all' THEN 2 ELSE 1 END\n"
      "LIMIT 1",
      {messageId}, [](const Row& row) {
        return MessageSource{row.int64(0), row.text(1), row.int64(2)};
      });
}

void AppDatabase::saveListUnsubscribe(Database& db, std::string_view listUnsubscribe,
                                      const std::optional<std::string>& listUnsubscribePost, std::int64_t messageId) {
  db.execute("UPDATE message SET listUnsubscribe = ?, listUnsubscribePost = ? WHERE id = ?",
             {toSQL(listUnsubscribe), toSQL(listUnsubscribePost), messageId});
}

void AppDatabase::saveBody(std::int64_t messageId, const std::optional<std::string>& textPart,
                           const std::optional<std::string>& htmlPart) const {
  // Everything that reads or cleans text happens before the writer is taken, so that a large
  // HTML body does not hold up other writes.
  std::optional<std::string> text = textPart;
  std::optional<std::string> html = htmlPart;
  if (text) {
    if (looksLikeHTMLDocument(*text)) {
      if (!html) html = std::move(text);
      text.reset();
    } else if (passesMarkupTest(*text)) {
      if (html)
        text.reset();
      else
        text = readableBodyText(*text, true);
    }
  }
  std::optional<std::string> bodyText = text;
  if (!bodyText && html) bodyText = readableBodyText(*html, false);
  const std::string body = bodyText.value_or(std::string());
  const std::string snippet = Message::makeSnippet(body, 600);

  dbWriter_->write([&](Database& db) {
    auto message = fetchRecordById<Message>(db, messageId);
    if (!message) return;
    message->bodyText = bodyText;
    message->bodyHTML = html;
    message->isBodyLoaded = true;
    message->snippet = snippet;
    std::vector<std::string> to;
    to.reserve(message->toAddresses.size());
    for (const auto& recipient : message->toAddresses) to.push_back(recipient.address);
    message->contentHash = ContentHash::compute(message->fromAddress, to, message->date, message->subject, body);
    updateRecord(db, *message);
  });
}

void AppDatabase::replaceAttachments(const std::vector<SyncedAttachment>& attachments, std::int64_t messageId) const {
  const bool hasAttachments =
      std::any_of(attachments.begin(), attachments.end(), [](const SyncedAttachment& part) { return !part.isInline; });
  dbWriter_->write([&](Database& db) {
    db.execute("DELETE FROM attachment WHERE messageId = ?", {messageId});
    insertAttachments(db, attachments, messageId);
    db.execute("UPDATE message SET hasAttachments = ? WHERE id = ?", {hasAttachments, messageId});
  });
}

std::optional<Attachment> AppDatabase::attachment(std::int64_t id) const {
  return dbWriter_->read([&](Database& db) { return attachment(db, id); });
}

std::optional<Attachment> AppDatabase::attachment(Database& db, std::int64_t id) {
  return fetchRecordById<Attachment>(db, id);
}

}  // namespace quenvale
