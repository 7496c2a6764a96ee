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

/// Every appearance of an address in the mail of real accounts (sender, To and Cc entries), the
/// counted appearances and last dates per address, and the counted names per address: derived
/// from the messages and kept. Recipient lists that are not JSON and entries that are not objects
/// name nobody.
inline const std::string correspondentAppearancesDerived =
    "SELECT m.id, lower(m.fromAddress), NULLIF(m.fromName, ''), m.date FROM message m JOIN account a ON a.id = "
    "m.accountId WHERE a.isDemo = 0 AND lower(m.fromAddress) LIKE '%@%' UNION ALL "
    "SELECT m.id, lower(json_extract(j.value, '$.address')), NULLIF(json_extract(j.value, '$.name'), ''), m.date "
    "FROM message m JOIN account a ON a.id = m.accountId, json_each(CASE WHEN json_valid(m.toAddresses) THEN "
    "m.toAddresses ELSE '[]' END) j "
    "WHERE a.isDemo = 0 AND j.type = 'object' AND lower(json_extract(j.value, '$.address')) LIKE '%@%' UNION ALL "
    "SELECT m.id, lower(json_extract(j.value, '$.address')), NULLIF(json_extract(j.value, '$.name'), ''), m.date "
    "FROM message m JOIN account a ON a.id = m.accountId, json_each(CASE WHEN json_valid(m.ccAddresses) THEN "
    "m.ccAddresses ELSE '[]' END) j "
    "WHERE a.isDemo = 0 AND j.type = 'object' AND lower(json_extract(j.value, '$.address')) LIKE '%@%'";

/// Every row of one statement is a row of the other, both ways.
inline void expectSameRows(Database& db, const std::string& derived, const std::string& kept) {
  EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM (" + derived + " EXCEPT " + kept + ")"), 0) << kept;
  EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM (" + kept + " EXCEPT " + derived + ")"), 0) << kept;
}

/// The kept correspondent tables against the messages (appearances compared as counted rows, since
/// one message may name an address twice).
inline void expectCorrespondentsDerived(Database& db) {
  const auto derived = [](const std::string& select) {
    return "SELECT * FROM (WITH s(id, address, name, date) AS (" + correspondentAppearancesDerived + ") " + select +
           ")";
  };
  expectSameRows(db, derived("SELECT id, address, name, date, count(*) FROM s GROUP BY 1, 2, 3, 4"),
                 "SELECT messageId, address, name, date, count(*) FROM correspondentSeen GROUP BY 1, 2, 3, 4");
  expectSameRows(db, derived("SELECT address, count(*), max(date) FROM s GROUP BY address"),
                 "SELECT address, n, last FROM correspondent");
  expectSameRows(db, derived("SELECT address, name, count(*) FROM s WHERE name IS NOT NULL GROUP BY 1, 2"),
                 "SELECT address, name, n FROM correspondentName");
  // The search text holds the address and every name, each on a line of its own.
  EXPECT_EQ(
      db.fetchInt64("SELECT count(*) FROM correspondent c WHERE c.searchText IS NOT c.address || "
                    "coalesce((SELECT group_concat(char(10) || name, '') FROM (SELECT name FROM correspondentName "
                    "WHERE address = c.address ORDER BY name)), '')"),
      0);
  expectSameRows(db, "SELECT rowid, searchText FROM correspondent", "SELECT rowid, searchText FROM correspondent_ft");
}

}  // namespace quenvale::testing
