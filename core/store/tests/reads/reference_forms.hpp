/*
 * Builds the SQL text of the message list and of the total and unread counts at run time, and runs
 * it through DatabaseWriter::read. The list takes one of three shapes: grouped heads for the plain
 * newest-first threaded list, window functions for other threaded lists, and one row per location
 * when not threaded. Scope and search conditions come from AppDatabase's own scopeClause and
 * searchClause, so a mistake in those would show up in these results too. Values are bound in the
 * order of their placeholders: scope, category, search, then limit. Kept ids are written into the
 * text and take no placeholder.
 */
#pragma once
// The statements the store's reads were first written with, kept word for word as the reference
// that the faster forms are compared with row by row: the message list (heads, ranked and flat
// statements over the whole scope), the counts by their conditions, and threading by a search
// through every message of the account.

#include <set>
#include <string>

#include "core/store/app_database.hpp"
#include "core/store/condition_text.hpp"

namespace quenvale::testing::reference {

using conditions::joined;

// The common list (threaded, newest first, no search, no trash/junk inclusion) groups the scope
// once without window functions and limits the conversations before anything is joined back.
inline constexpr std::string_view headsBeforeWhere =
    "WITH scoped AS (\n"
    "    SELECT l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor, l.isAnswered,\n"
    "           m.date, m.hasAttachments, COALESCE(m.threadId, m.id) AS threadId,\n"
    "           COALESCE(NULLIF(m.fromName, ''), m.fromAddress) AS sender\n"
    "    FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
    "    WHERE ";
// headKey joins the date text and the id padded to 20 digits, so MAX picks the newest location
// and, on equal dates, the highest id: id 42 becomes 00000000000000000042 after the date. This
// needs date texts of equal width that sort by time. allSeen is 0 as soon as one location is
// unread, and the colour is the highest number among flagged rows, or 0. The text stops after
// GROUP BY so that a HAVING clause can follow it.
inline constexpr std::string_view headsBeforeKept =
    "\n"
    "), heads AS (\n"
    "    SELECT threadId, MAX(date || printf('%020d', id)) AS headKey, MIN(isSeen) AS allSeen,\n"
    "           MAX(isFlagged) AS anyFlagged,\n"
    "           MAX(CASE WHEN isFlagged = 1 THEN flagColor ELSE 0 END) AS threadFlagColor,\n"
    "           MAX(hasAttachments) AS anyAttachments\n"
    "    FROM scoped GROUP BY threadId";
// The last 20 characters of headKey are turned back into the location id, so subject and snippet
// are fetched just for conversations that passed the LIMIT. counts uses DISTINCT because one
// message can have several locations in the scope. Senders are grouped by name and joined with
// control character 31, so a comma within a name does not split it. The order is stated again at
// the end because joins do not promise to keep it.
inline constexpr std::string_view headsRest =
    "\n"
    "    ORDER BY headKey DESC LIMIT ?\n"
    "), page AS (\n"
    "    SELECT l.id, l.messageId, l.mailboxId, h.allSeen AS isSeen, h.anyFlagged AS isFlagged,\n"
    "           h.threadFlagColor AS flagColor, l.isAnswered, m.subject, m.fromName, m.fromAddress,\n"
    "           m.date, m.snippet, h.anyAttachments AS hasAttachments, h.threadId,\n"
    "           CASE WHEN l.mailboxId IN (SELECT id FROM mailbox WHERE role IN ('sent', 'drafts')) THEN m.toAddresses "
    "END AS recipients\n"
    "    FROM heads h JOIN messageLocation l ON l.id = CAST(substr(h.headKey, -20) AS INTEGER)\n"
    "    JOIN message m ON m.id = l.messageId\n"
    "), counts AS (\n"
    "    SELECT threadId AS tid, COUNT(DISTINCT messageId) AS n\n"
    "    FROM scoped WHERE threadId IN (SELECT threadId FROM page) GROUP BY threadId\n"
    "), senders AS (\n"
    "    SELECT tid, group_concat(sender, char(31)) AS participants FROM (\n"
    "        SELECT threadId AS tid, sender, MAX(date) AS latest FROM scoped\n"
    "        WHERE threadId IN (SELECT threadId FROM page) GROUP BY threadId, sender ORDER BY latest DESC\n"
    "    ) GROUP BY tid\n"
    ")\n"
    "SELECT page.id, page.messageId, page.mailboxId, page.isSeen, page.isFlagged, page.flagColor,\n"
    "       page.isAnswered, page.subject, page.fromName, page.fromAddress, page.date, page.snippet,\n"
    "       page.hasAttachments, page.threadId, page.recipients, COALESCE(counts.n, 1) AS threadCount,\n"
    "       senders.participants\n"
    "FROM page LEFT JOIN counts ON counts.tid = page.threadId LEFT JOIN senders ON senders.tid = page.threadId\n"
    "ORDER BY page.date DESC, page.id DESC";

// The columns shared by the ranked and the flat statement.
inline constexpr std::string_view listColumns =
    "l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor, l.isAnswered,\n"
    "m.subject, m.fromName, m.fromAddress, m.date, m.snippet, m.hasAttachments,\n"
    "COALESCE(m.threadId, m.id) AS threadId,\n"
    "CASE WHEN l.mailboxId IN (SELECT id FROM mailbox WHERE role IN ('sent', 'drafts')) THEN m.toAddresses END AS "
    "recipients";

using conditions::joined;

/// The kept location ids as integer literals; "-1" (no location) for the empty set.
inline std::string keptList(const std::set<std::int64_t>& ids) {
  if (ids.empty()) return "-1";
  std::string out;
  // The set is walked in ascending order, so {7, 3} gives "3,7". Integers need no quoting, which
  // is why they can go straight into the SQL.
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

// Chooses the form, collects conditions and values, then appends the SQL piece by piece. Without
// unreadOrKept there is no unread filter; with it, even as an empty set, read rows must be among
// the kept ids to stay. A negative limit means no limit in SQLite.
inline std::vector<MessageSummary> referenceMessages(DatabaseWriter& writer, const MailboxScope& in,
                                                     const std::optional<SearchQuery>& matching, bool threaded,
                                                     bool unreadFirst, std::optional<MailCategory> category,
                                                     MessageSort sort, bool ascending,
                                                     const std::set<MailboxRole>& including,
                                                     const std::optional<std::set<std::int64_t>>& unreadOrKept,
                                                     std::int64_t limit) {
  using SQLConditions = AppDatabase::SQLConditions;
  // A query that is present but empty counts as no search, so it does not rule out the heads form.
  const bool searching = matching && !matching->isEmpty();
  // The heads text has its order fixed as newest first, and the search and role steps below are
  // skipped for it, so a request needing any of these must take another form.
  const bool heads =
      threaded && sort == MessageSort::date && !ascending && !unreadFirst && !searching && including.empty();
  return writer.read([&](Database& db) {
    SQLConditions where = AppDatabase::scopeClause(db, in);
    // The role exclusion replaces the everywhere conditions instead of adding to them. The
    // arguments are left as they are, so this relies on the everywhere scope binding no values.
    // For other scopes the included roles change no condition.
    if (!heads && in.kind() == MailboxScope::Kind::everywhere && !including.empty()) {
      where.conditions = conditions::roleExclusion(including);
    }
    // COALESCE makes a message without a classification row count as primary.
    if (category) {
      where.conditions.emplace_back(
          "COALESCE((SELECT category FROM classification WHERE messageId = m.id), 'primary') = ?");
      where.arguments.append(rawValue(*category));
    }
    if (!heads && searching) {
      SQLConditions search = AppDatabase::searchClause(*matching);
      // Conditions and values are appended in the same order, after those of scope and category,
      // so that placeholders and values stay paired.
      for (auto& condition : search.conditions) where.conditions.push_back(std::move(condition));
      for (const auto& value : search.arguments.values()) where.arguments.appendValue(value);
    }
    const std::string w = joined(where.conditions);
    const std::string kept = unreadOrKept ? keptList(*unreadOrKept) : std::string();
    const SortDirection direction = ascending ? SortDirection::ascending : SortDirection::descending;

    std::string sql;
    if (heads) {
      sql.append(headsBeforeWhere).append(w).append(headsBeforeKept);
      // The filter is on whole groups, so one kept id anywhere in the conversation is enough. With
      // locations 10 and 12 both read and only 10 kept, MAX(id IN (10)) is 1 and the conversation
      // stays.
      if (unreadOrKept) sql.append(" HAVING MIN(isSeen) = 0 OR MAX(id IN (").append(kept).append(")) = 1");
      sql.append(headsRest);
    } else if (threaded) {
      sql.append("WITH scoped AS (\n    SELECT ").append(listColumns);
      sql.append(" FROM messageLocation l JOIN message m ON m.id = l.messageId\n    WHERE ").append(w);
      // Row number 1 is the newest location of its conversation, with the higher id winning on
      // equal dates. The window values are worked out in a query of their own because WHERE cannot
      // refer to them at the level where they are computed.
      sql.append(
          "\n"
          "), ranked AS (\n"
          "    SELECT *, ROW_NUMBER() OVER (PARTITION BY threadId ORDER BY date DESC, id DESC) AS rn,\n"
          "           MIN(isSeen) OVER (PARTITION BY threadId) AS allSeen,\n"
          "           MAX(isFlagged) OVER (PARTITION BY threadId) AS anyFlagged,\n"
          "           MAX(CASE WHEN isFlagged = 1 THEN flagColor ELSE 0 END) OVER (PARTITION BY threadId) AS "
          "threadFlagColor,\n"
          "           MAX(hasAttachments) OVER (PARTITION BY threadId) AS anyAttachments\n"
          "    FROM scoped\n"
          "), page AS (\n"
          "    SELECT id, messageId, mailboxId, allSeen AS isSeen, anyFlagged AS isFlagged,\n"
          "           threadFlagColor AS flagColor, isAnswered,\n"
          "           subject, fromName, fromAddress, date, snippet, anyAttachments AS hasAttachments, threadId,\n"
          "           recipients\n"
          "    FROM ranked WHERE rn = 1");
      // This continues the WHERE rn = 1 above, hence AND. The id tested is that of the newest
      // location, the one shown for the conversation.
      if (unreadOrKept) sql.append(" AND (allSeen = 0 OR id IN (").append(kept).append("))");
      sql.append("\n    ORDER BY ");
      // allSeen is 0 for a conversation with something unread, so ascending order puts those
      // first.
      if (unreadFirst) sql.append("allSeen ASC, ");
      sql.append(orderClause(sort, "", direction));
      // Sorting happens twice: the order before LIMIT decides which conversations are kept, and
      // the one at the end arranges them after the joins. Both must use the same keys, or the page
      // would hold different rows than its order suggests.
      sql.append(
          "\n"
          "    LIMIT ?\n"
          "), counts AS (\n"
          "    SELECT threadId AS tid, COUNT(DISTINCT messageId) AS n\n"
          "    FROM scoped WHERE threadId IN (SELECT threadId FROM page) GROUP BY threadId\n"
          "), senders AS (\n"
          "    SELECT tid, group_concat(sender, char(31)) AS participants FROM (\n"
          "        SELECT threadId AS tid, COALESCE(NULLIF(fromName, ''), fromAddress) AS sender, MAX(date) AS latest\n"
          "        FROM scoped WHERE threadId IN (SELECT threadId FROM page)\n"
          "        GROUP BY threadId, sender ORDER BY latest DESC\n"
          "    ) GROUP BY tid\n"
          ")\n"
          "SELECT page.*, COALESCE(counts.n, 1) AS threadCount, senders.participants\n"
          "FROM page LEFT JOIN counts ON counts.tid = page.threadId LEFT JOIN senders ON senders.tid = page.threadId\n"
          "ORDER BY ");
      if (unreadFirst) sql.append("page.isSeen ASC, ");
      sql.append(orderClause(sort, "page.", direction));
    } else {
      sql.append("SELECT ").append(listColumns).append(", 1 AS threadCount\n");
      sql.append("FROM messageLocation l JOIN message m ON m.id = l.messageId\nWHERE ").append(w);
      // Without threading, a location's own seen flag and id decide, not those of its
      // conversation.
      if (unreadOrKept) sql.append(" AND (l.isSeen = 0 OR l.id IN (").append(kept).append("))");
      sql.append("\nORDER BY ");
      if (unreadFirst) sql.append("l.isSeen ASC, ");
      // The location id breaks ties in the direction of the sort, so rows with equal keys still
      // have one fixed order.
      sql.append(orderClause(sort, "m.", direction)).append(ascending ? ", l.id ASC" : ", l.id DESC");
      sql.append("\nLIMIT ?");
    }
    where.arguments.append(limit);
    // The limit was appended last because LIMIT holds the final placeholder in all three forms.
    return fetchRecords<MessageSummary>(db, sql, where.arguments);
  });
}

// Counts messages, not locations: one that is unread in two mailboxes of the scope adds one to
// each figure. A message read in one place and unread in another counts as unread.
inline AppDatabase::TotalAndUnread totalAndUnread(DatabaseWriter& writer, const MailboxScope& in,
                                                  std::optional<MailCategory> category = std::nullopt) {
  return writer.read([&](Database& db) {
    AppDatabase::SQLConditions where = AppDatabase::scopeClause(db, in);
    if (category) {
      where.conditions.emplace_back(
          "COALESCE((SELECT category FROM classification WHERE messageId = m.id), 'primary') = ?");
      where.arguments.append(rawValue(*category));
    }
    AppDatabase::TotalAndUnread result;
    // CASE without ELSE gives NULL for seen rows, which COUNT passes over. An aggregate without
    // GROUP BY returns one row even when nothing matches, so an empty scope reports zeros.
    db.forEach(
        "SELECT COUNT(DISTINCT l.messageId), COUNT(DISTINCT CASE WHEN l.isSeen = 0 THEN l.messageId END)\n"
        "FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
        "WHERE " +
            joined(where.conditions),
        where.arguments, [&](const Row& row) {
          result.total = row.optionalInt64(0).value_or(0);
          result.unread = row.optionalInt64(1).value_or(0);
        });
    return result;
  });
}

}  // namespace quenvale::testing::reference
