// Reads of one conversation: its locations within a scope, one summary row per message for
// the expanded list, and its message records for the reading view. A conversation T holds the
// messages whose threadId is T, plus message T itself when it has no thread id.

#include "core/store/app_database.hpp"
#include "core/store/condition_text.hpp"

namespace quenvale {

namespace {

constexpr const char* conversationCondition = "(m.threadId = ? OR (m.threadId IS NULL AND m.id = ?))";

}  // namespace

std::vector<std::int64_t> AppDatabase::threadLocationIds(std::int64_t threadId, const MailboxScope& in) const {
  return dbWriter().read([&](Database& db) {
    SQLConditions where = scopeClause(db, in);
    where.conditions.emplace_back(conversationCondition);
    where.arguments.append(threadId);
    where.arguments.append(threadId);
    return db.fetchInt64s("SELECT l.id FROM messageLocation l JOIN message m ON m.id = l.messageId\nWHERE " +
                              conditions::joined(where.conditions),
                          where.arguments);
  });
}

std::vector<MessageSummary> AppDatabase::threadSummaries(std::int64_t threadId, std::optional<std::int64_t> preferring,
                                                         bool onlyThere, const std::optional<MailboxScope>& in) const {
  const std::int64_t p = preferring.value_or(-1);
  return dbWriter().read([&](Database& db) {
    Arguments arguments{p, threadId, threadId, toSQL(onlyThere), p};
    std::string w = "1";
    if (in) {
      SQLConditions scope = scopeClause(db, *in);
      w = conditions::joined(scope.conditions);
      for (const auto& value : scope.arguments.values()) arguments.appendValue(value);
    }
    // Each message is shown by one location: the lowest-id one in the preferred mailbox,
    // else its lowest-id one. The key adds 2^53 - 1 to the others, and the remainder gives
    // the id back. With a single MIN aggregate SQLite takes the bare columns (the flags)
    // from the row holding the minimum, so they belong to the chosen location.
    const std::string sql =
        "SELECT MIN(CASE WHEN l.mailboxId = ? THEN 0 ELSE 1 END * 9007199254740991 + l.id) % 9007199254740991 AS id,\n"
        "       m.id AS messageId, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor,\n"
        "       l.isAnswered, m.subject, m.fromName, m.fromAddress, m.date, m.snippet, m.hasAttachments,\n"
        "       COALESCE(m.threadId, m.id) AS threadId, 1 AS threadCount\n"
        "FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
        "WHERE (m.threadId = ? OR (m.threadId IS NULL AND m.id = ?))\n"
        "  AND l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))\n"
        "  AND (? = 0 OR l.mailboxId = ?)\n"
        "  AND " +
        w + "\nGROUP BY m.id\nORDER BY m.date DESC, m.id DESC";
    return fetchRecords<MessageSummary>(db, sql, arguments);
  });
}

std::vector<Message> AppDatabase::threadMessages(std::int64_t threadId) const {
  return dbWriter().read([&](Database& db) {
    auto messages =
        fetchRecords<Message>(db,
                              "SELECT DISTINCT m.* FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
                              "WHERE (m.threadId = ? OR (m.threadId IS NULL AND m.id = ?))\n"
                              "  AND l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))\n"
                              "ORDER BY m.date ASC",
                              {threadId, threadId});
    if (!messages.empty()) return messages;
    // A conversation lying wholly in trash or junk (or without locations) is still shown.
    return fetchRecords<Message>(
        db, "SELECT * FROM message WHERE threadId = ? OR (threadId IS NULL AND id = ?) ORDER BY date ASC",
        {threadId, threadId});
  });
}

}  // namespace quenvale
