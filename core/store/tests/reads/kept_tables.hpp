#pragma once
// The tables that triggers keep in step, beside the statements that derive them from the messages
// and their locations: a test compares the two as sets of rows.

#include <gtest/gtest.h>

#include <string>

#include "core/store/database.hpp"

namespace quenvale::testing {

/// The unread locations counted per conversation and mailbox, derived and kept.
inline const std::string unreadConversationsDerived =
    "SELECT COALESCE(m.threadId, m.id), l.mailboxId, COUNT(*) FROM messageLocation l JOIN message m ON m.id = "
    "l.messageId WHERE l.isSeen = 0 GROUP BY 1, 2";
inline const std::string unreadConversationsKept = "SELECT threadId, mailboxId, unread FROM unreadConversation";

/// Each unread location with its message's sender and newsletter mark and its classification,
/// derived and kept.
inline const std::string unreadCopiesDerived =
    "SELECT l.mailboxId, l.messageId, l.id, m.fromAddress, m.fromName, m.isNewsletter, c.category, c.priority\n"
    "FROM messageLocation l JOIN message m ON m.id = l.messageId LEFT JOIN classification c ON c.messageId = "
    "l.messageId WHERE l.isSeen = 0";
inline const std::string unreadCopiesKept =
    "SELECT mailboxId, messageId, locationId, fromAddress, fromName, isNewsletter, category, priority FROM "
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

/// Every row of one statement is a row of the other, both ways.
inline void expectSameRows(Database& db, const std::string& derived, const std::string& kept) {
  EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM (" + derived + " EXCEPT " + kept + ")"), 0) << kept;
  EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM (" + kept + " EXCEPT " + derived + ")"), 0) << kept;
}

}  // namespace quenvale::testing
