#pragma once
// The tables that triggers keep in step, beside the statements that derive them from the messages
// and their locations: a test compares the two as sets of rows.

#include <gtest/gtest.h>

#include <string>

#include "core/store/conversation_summary.hpp"
#include "core/store/database.hpp"

namespace quenvale::testing {

/// The unread locations counted per conversation and mailbox, derived and kept.
inline const std::string unreadConversationsDerived =
    "SELECT COALESCE(m.threadId, m.id), l.mailboxId, COUNT(*) FROM messageLocation l JOIN message m ON m.id = "
    "l.messageId WHERE l.isSeen = 0 GROUP BY 1, 2";
inline const std::string unreadConversationsKept = "SELECT threadId, mailboxId, unread FROM unreadConversation";

/// Each unread location with its message's sender, newsletter mark and subject and its
/// classification, derived and kept.
inline const std::string unreadCopiesDerived =
    "SELECT l.mailboxId, l.messageId, l.id, m.fromAddress, m.fromName, m.isNewsletter, c.category, c.priority,\n"
    "    m.subject\n"
    "FROM messageLocation l JOIN message m ON m.id = l.messageId LEFT JOIN classification c ON c.messageId = "
    "l.messageId WHERE l.isSeen = 0";
inline const std::string unreadCopiesKept =
    "SELECT mailboxId, messageId, locationId, fromAddress, fromName, isNewsletter, category, priority, subject FROM "
    "unreadCopy";

/// The unread copies counted per mailbox by category and newsletter mark, and per mailbox by
/// sender, derived and kept.
inline const std::string unreadTalliesDerived =
    "SELECT mailboxId, COALESCE(category, 'primary'), isNewsletter = 1, COUNT(*) FROM (" + unreadCopiesDerived +
    ") GROUP BY 1, 2, 3";
inline const std::string unreadTalliesKept = "SELECT mailboxId, category, isNewsletter, unread FROM unreadTally";
inline const std::string unreadSendersDerived =
    "SELECT mailboxId, lower(fromAddress), COUNT(*) FROM (" + unreadCopiesDerived + ") GROUP BY 1, 2";
inline const std::string unreadSendersKept = "SELECT mailboxId, sender, unread FROM unreadSender";

/// The distinct messages, and those unread there, per scope (a mailbox "m" + id, a role "r" +
/// role, everywhere outside trash and junk "e") and category (none counts as "primary"), derived
/// and kept (rows counted down to nothing may stay).
inline const std::string categoryCountsDerived =
    "SELECT s.scope, COALESCE(c.category, 'primary'), COUNT(DISTINCT s.messageId),\n"
    "       COUNT(DISTINCT CASE WHEN s.isSeen = 0 THEN s.messageId END)\n"
    "FROM (SELECT 'm' || mailboxId AS scope, messageId, isSeen FROM messageLocation\n"
    "      UNION ALL SELECT 'r' || b.role, l.messageId, l.isSeen FROM messageLocation l JOIN mailbox b ON b.id = "
    "l.mailboxId\n"
    "      UNION ALL SELECT 'e', l.messageId, l.isSeen FROM messageLocation l LEFT JOIN mailbox b ON b.id = "
    "l.mailboxId\n"
    "        WHERE b.role IS NULL OR b.role NOT IN ('trash', 'junk')) s\n"
    "LEFT JOIN classification c ON c.messageId = s.messageId WHERE s.scope IS NOT NULL GROUP BY 1, 2";
inline const std::string categoryCountsKept =
    "SELECT scope, category, total, unread FROM categoryCount WHERE total != 0 OR unread != 0";

/// The flagged messages outside trash and junk in all ("f"), per account ("a" + id) and per colour
/// ("c" + raw colour), derived and kept (rows counted down to nothing may stay).
inline const std::string flagCountsDerived =
    "SELECT scope, COUNT(DISTINCT messageId) FROM (\n"
    "  SELECT CASE k.kind WHEN 'f' THEN 'f' WHEN 'a' THEN 'a' || f.accountId ELSE 'c' || f.flagColor END AS scope,\n"
    "         f.messageId\n"
    "  FROM (SELECT l.messageId, b.accountId, l.flagColor FROM messageLocation l\n"
    "        LEFT JOIN mailbox b ON b.id = l.mailboxId\n"
    "        WHERE l.isFlagged = 1 AND (b.role IS NULL OR b.role NOT IN ('trash', 'junk'))) f,\n"
    "       (SELECT 'f' AS kind UNION ALL SELECT 'a' UNION ALL SELECT 'c') k)\n"
    "WHERE scope IS NOT NULL GROUP BY 1";
inline const std::string flagCountsKept = "SELECT scope, total FROM flagCount WHERE total != 0";

/// The conversations summed up per mailbox.
inline const std::string conversationSummariesKept =
    "SELECT mailboxId, headKey, threadId, headId, messages, allSeen, anyFlagged, flagColor, anyAttachments, shared,\n"
    "    open, participants FROM conversationSummary";

/// The conversation summaries as kept, compared as text with the rows the migration's statements
/// derive afresh from every location (inside a savepoint rolled back, on a writing connection).
inline void expectSummariesAsDerived(Database& db) {
  const std::string rows =
      "SELECT quote(mailboxId) || '|' || quote(headKey) || '|' || threadId || '|' || headId || '|' || messages || "
      "'|' || allSeen || '|' || anyFlagged || '|' || flagColor || '|' || anyAttachments || '|' || shared || '|' || "
      "open || '|' || quote(participants) FROM conversationSummary ORDER BY mailboxId, headKey";
  const auto read = [&] { return db.fetchAll<std::string>(rows, {}, [](const Row& row) { return row.text(0); }); };
  const auto keptRows = read();
  db.execute("SAVEPOINT derived");
  db.execute("DELETE FROM conversationSummary");
  db.execute(store::conversationSummaryOfAllLocations());
  db.execute(store::conversationSummaryMarkAllShared());
  const auto derivedRows = read();
  db.execute("ROLLBACK TO derived");
  db.execute("RELEASE derived");
  EXPECT_EQ(keptRows, derivedRows);
}

/// Every row of one statement is a row of the other, both ways.
inline void expectSameRows(Database& db, const std::string& derived, const std::string& kept) {
  EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM (" + derived + " EXCEPT " + kept + ")"), 0) << kept;
  EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM (" + kept + " EXCEPT " + derived + ")"), 0) << kept;
}

}  // namespace quenvale::testing
