// Plain record reads (mailboxes, a message, its attachments and locations) and the insert of a
// complete message that the demo and screenshot data use.

#include <algorithm>

#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"

namespace quenvale {

// The query names no order, so callers must not rely on one.
std::vector<Mailbox> AppDatabase::mailboxes() const {
  return dbWriter().read([](Database& db) { return fetchRecords<Mailbox>(db, "SELECT * FROM mailbox"); });
}

std::optional<Message> AppDatabase::message(std::int64_t id) const {
  return dbWriter().read([&](Database& db) { return fetchRecordById<Message>(db, id); });
}

// Leaves out inline parts, so an empty result does not prove that the message has no stored
// attachments.
std::vector<Attachment> AppDatabase::attachments(std::int64_t messageId) const {
  return dbWriter().read([&](Database& db) {
    return fetchRecords<Attachment>(db, "SELECT * FROM attachment WHERE messageId = ? AND isInline = 0", {messageId});
  });
}

std::vector<MessageLocation> AppDatabase::locations(std::int64_t messageId) const {
  return dbWriter().read([&](Database& db) {
    return fetchRecords<MessageLocation>(db, "SELECT * FROM messageLocation WHERE messageId = ?", {messageId});
  });
}

std::vector<std::int64_t> AppDatabase::locationIds(std::int64_t messageId) const {
  return dbWriter().read(
      [&](Database& db) { return db.fetchInt64s("SELECT id FROM messageLocation WHERE messageId = ?", {messageId}); });
}

// Prefers the locations outside mailboxes with the role "all", "trash" or "junk", and falls back
// to every location when nothing else is left. A message in an inbox and in "all" yields only the
// inbox location; one in "all" and "trash" yields both. The result is empty only when the join
// finds no location.
std::vector<std::int64_t> AppDatabase::movableLocationIds(std::int64_t messageId) const {
  return dbWriter().read([&](Database& db) {
    std::vector<std::int64_t> all;
    std::vector<std::int64_t> kept;
    db.forEach("SELECT l.id, b.role FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId WHERE l.messageId = ?",
               {messageId}, [&](const Row& row) {
                 const std::int64_t id = row.int64(0);
                 all.push_back(id);
                 const auto role = row.optionalText(1);
                 // A mailbox without a role counts as an ordinary one, so its location is kept.
                 if (!role || (*role != "all" && *role != "trash" && *role != "junk")) kept.push_back(id);
               });
    return kept.empty() ? all : kept;
  });
}

// An id with no stored location gets no entry, while a location that is not flagged gets an entry
// holding no colour; callers must tell the two apart.
std::map<std::int64_t, std::optional<FlagColor>> AppDatabase::ownFlags(
    const std::vector<std::int64_t>& locationIds) const {
  std::map<std::int64_t, std::optional<FlagColor>> flags;
  if (locationIds.empty()) return flags;
  return dbWriter().read([&](Database& db) {
    store::forEachIdGroup(locationIds, [&](const std::string& marks, Arguments arguments) {
      for (const MessageLocation& location :
           fetchRecords<MessageLocation>(db, "SELECT * FROM messageLocation WHERE id IN (" + marks + ")", arguments)) {
        std::optional<FlagColor> colour;
        // A flagged location whose stored colour is not recognised reads as red, so a set flag is
        // never reported as unflagged.
        if (location.isFlagged) colour = flagColorFromRawValue(location.flagColor).value_or(FlagColor::red);
        flags[*location.id] = colour;
      }
    });
    return flags;
  });
}

std::set<std::int64_t> AppDatabase::messageIds(std::int64_t inMailbox, const std::vector<std::int64_t>& among) const {
  std::set<std::int64_t> found;
  if (among.empty()) return found;
  return dbWriter().read([&](Database& db) {
    store::forEachIdGroup(among, [&](const std::string& marks, Arguments group) {
      // The mailbox id goes first because its placeholder comes before the IN list: mailbox 7 with
      // ids 3 and 5 binds 7, 3, 5.
      Arguments arguments{inMailbox};
      for (const SQLValue& value : group.values()) arguments.appendValue(value);
      // DISTINCT drops the repeats of a message with several locations in the mailbox; the set
      // does the same across groups.
      for (std::int64_t id : db.fetchInt64s(
               "SELECT DISTINCT messageId FROM messageLocation WHERE mailboxId = ? AND messageId IN (" + marks + ")",
               arguments))
        found.insert(id);
    });
    return found;
  });
}

// Stores the message, one location in the mailbox `into` and the attachments, and returns the
// message with its new id. The message must go in first, since the other rows refer to that id.
Message AppDatabase::insert(Message message, std::int64_t into, std::optional<std::int64_t> uid, bool isSeen,
                            bool isFlagged, const std::vector<Attachment>& attachments) const {
  return dbWriter().write([&](Database& db) {
    Message stored = message;
    // Clearing the id makes SQLite choose one, so a message that already carries an id is stored
    // as a new row.
    stored.id.reset();
    insertRecord(db, stored);
    MessageLocation location = MessageLocation::make(std::nullopt, *stored.id, into, uid, isSeen, isFlagged, false, {});
    insertRecord(db, location);
    // Works on copies: the ids given to the attachments do not reach the caller, and any
    // `messageId` they came with is replaced.
    for (Attachment attachment : attachments) {
      attachment.id.reset();
      attachment.messageId = *stored.id;
      insertRecord(db, attachment);
    }
    return stored;
  });
}

}  // namespace quenvale
