#include "core/store/conversation_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale::store {

namespace {

/// The columns of one location as the summaries read it, from "message m" and
/// "messageLocation l"; `thread` is the conversation's key.
std::string locationColumns(const std::string& thread) {
  return "l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged,\n"
         "    CASE WHEN l.isFlagged = 1 THEN l.flagColor ELSE 0 END AS flagColor, m.date, m.hasAttachments,\n"
         "    COALESCE(NULLIF(m.fromName, ''), m.fromAddress) AS sender, " +
         thread + " AS thread";
}

/// The locations of the conversations `threads` names: the messages filed under each thread id
/// (through the conversation index), and the message whose own id it is when that message has
/// no thread id. UNION drops a thread named twice.
std::string locationsOf(const std::string& threads) {
  const std::string named = "(SELECT * FROM (" + threads + ") UNION SELECT NULL WHERE 0) s";
  return "SELECT " + locationColumns("s.t") + "\nFROM " + named +
         " CROSS JOIN message m ON m.threadId = s.t\n"
         "CROSS JOIN messageLocation l ON l.messageId = m.id\n"
         "UNION ALL\n"
         "SELECT " +
         locationColumns("s.t") + "\nFROM " + named +
         " CROSS JOIN message m ON m.id = s.t AND +m.threadId IS NULL\n"
         "CROSS JOIN messageLocation l ON l.messageId = m.id";
}

}  // namespace

std::string conversationHeadKey(const std::string& date, const std::string& locationId) {
  return "(" + date + " || char(1) || printf('%020d', " + locationId + "))";
}

std::string allConversationLocations() {
  return "SELECT " + locationColumns("COALESCE(m.threadId, m.id)") +
         "\nFROM messageLocation l JOIN message m ON m.id = l.messageId";
}

std::string conversationSummaryInsert(const std::string& rows) {
  // Each location counts in its mailbox, its mailbox's role, and everywhere unless its mailbox
  // is trash or junk (a mailbox that is not there has no role). The senders are grouped first,
  // each with its latest date, so that they join newest first and, at one date, in binary order.
  const std::string scoped =
      "SELECT r.*, CASE k.kind WHEN 'm' THEN 'm' || r.mailboxId WHEN 'r' THEN 'r' || b.role\n"
      "    ELSE CASE WHEN b.role IS NULL OR b.role NOT IN ('trash', 'junk') THEN 'e' END END AS scope\n"
      "FROM (" +
      rows +
      ") r LEFT JOIN mailbox b ON b.id = r.mailboxId\n"
      "CROSS JOIN (SELECT 'm' AS kind UNION ALL SELECT 'r' UNION ALL SELECT 'e') k";
  const std::string bySender =
      "SELECT thread, scope, sender, MAX(date) AS latest, MAX(" + conversationHeadKey("date", "id") +
      ") AS headKey,\n"
      "    COUNT(DISTINCT messageId) AS messages, MIN(isSeen) AS allSeen, MAX(isFlagged) AS anyFlagged,\n"
      "    MAX(flagColor) AS flagColor, MAX(hasAttachments) AS anyAttachments\n"
      "FROM (" +
      scoped +
      ") WHERE scope IS NOT NULL\n"
      "GROUP BY thread, scope, sender ORDER BY thread, scope, latest DESC, sender";
  return "INSERT INTO conversationSummary (threadId, scope, headKey, headId, messages, allSeen, anyFlagged,\n"
         "    flagColor, anyAttachments, participants)\n"
         "SELECT thread, scope, MAX(headKey), CAST(substr(MAX(headKey), -20) AS INTEGER), SUM(messages),\n"
         "    MIN(allSeen), MAX(anyFlagged), MAX(flagColor), MAX(anyAttachments), group_concat(sender, char(31))\n"
         "FROM (" +
         bySender + ")\nGROUP BY thread, scope";
}

std::string conversationSummaryRemoval(const std::string& threads) {
  return "DELETE FROM conversationSummary WHERE threadId IN (" + threads + ")";
}

std::string conversationSummaryDerivation(const std::string& threads) {
  return conversationSummaryInsert(locationsOf(threads));
}

void refreshConversationSummaries(Database& db, const std::string& threads, const Arguments& arguments) {
  db.execute(conversationSummaryRemoval(threads), arguments);
  // The scopes of each mailbox, as the statements' scope column names them.
  std::unordered_map<std::int64_t, std::vector<std::string>> scopesOf;
  db.forEach("SELECT id, role FROM mailbox", {}, [&](const Row& row) {
    std::vector<std::string>& scopes = scopesOf[row.int64(0)];
    scopes.push_back("m" + std::to_string(row.int64(0)));
    if (row.isNull(1)) {
      scopes.emplace_back("e");
      return;
    }
    const std::string role(row.textView(1));
    scopes.push_back("r" + role);
    if (role != "trash" && role != "junk") scopes.emplace_back("e");
  });
  struct Summary {
    const std::string* scope = nullptr;
    std::string headDate;
    std::int64_t headId = -1;
    std::vector<std::int64_t> messages;
    std::int64_t allSeen = 1, anyFlagged = 0, flagColor = 0, anyAttachments = 0;
    std::vector<std::pair<std::string, std::string>> latestBySender;  // sender, latest date
  };
  // The few scopes of one conversation, found by their names' addresses in scopesOf.
  std::unordered_map<std::int64_t, std::vector<Summary>> summaries;
  db.forEach(locationsOf(threads), arguments, [&](const Row& row) {
    const std::int64_t mailbox = row.int64(2);
    auto found = scopesOf.find(mailbox);
    if (found == scopesOf.end())
      found = scopesOf.emplace(mailbox, std::vector<std::string>{"m" + std::to_string(mailbox), "e"}).first;
    const std::string_view date = row.textView(6), sender = row.textView(8);
    const std::int64_t id = row.int64(0);
    std::vector<Summary>& ofThread = summaries[row.int64(9)];
    for (const std::string& scope : found->second) {
      auto at = std::find_if(ofThread.begin(), ofThread.end(),
                             [&](const Summary& s) { return s.scope == &scope || *s.scope == scope; });
      if (at == ofThread.end()) {
        ofThread.emplace_back();
        at = ofThread.end() - 1;
        at->scope = &scope;
      }
      Summary& s = *at;
      if (const int order = date.compare(s.headDate); s.headId < 0 || order > 0 || (order == 0 && id > s.headId)) {
        s.headDate.assign(date);
        s.headId = id;
      }
      s.messages.push_back(row.int64(1));
      s.allSeen = std::min(s.allSeen, row.int64(3));
      s.anyFlagged = std::max(s.anyFlagged, row.int64(4));
      s.flagColor = std::max(s.flagColor, row.int64(5));
      s.anyAttachments = std::max(s.anyAttachments, row.int64(7));
      auto known = std::find_if(s.latestBySender.begin(), s.latestBySender.end(),
                                [&](const auto& entry) { return entry.first == sender; });
      if (known == s.latestBySender.end())
        s.latestBySender.emplace_back(std::string(sender), std::string(date));
      else if (std::string_view(known->second) < date)
        known->second.assign(date);
    }
  });
  // Written some rows a statement.
  constexpr std::size_t group = 64;
  std::string sql;
  Arguments values;
  std::size_t pending = 0;
  const auto flush = [&] {
    if (pending == 0) return;
    db.execute(
        "INSERT INTO conversationSummary (threadId, scope, headKey, headId, messages, allSeen, anyFlagged, flagColor,\n"
        "    anyAttachments, participants) VALUES " +
            sql,
        values);
    sql.clear();
    values = Arguments();
    pending = 0;
  };
  // The rows go in in the table's order, so that each statement writes a few neighbouring pages.
  struct Written {
    std::int64_t thread;
    Summary* summary;
    std::string headKey;
  };
  std::vector<Written> rows;
  for (auto& [thread, ofThread] : summaries)
    for (Summary& s : ofThread) {
      char id[24];
      std::snprintf(id, sizeof id, "%020lld", static_cast<long long>(s.headId));
      rows.push_back({thread, &s, s.headDate + '\x01' + id});
    }
  std::sort(rows.begin(), rows.end(), [](const Written& a, const Written& b) {
    return std::tie(*a.summary->scope, a.headKey) < std::tie(*b.summary->scope, b.headKey);
  });
  for (Written& row : rows) {
    Summary& s = *row.summary;
    std::sort(s.messages.begin(), s.messages.end());
    const auto messages = std::unique(s.messages.begin(), s.messages.end()) - s.messages.begin();
    // Newest first; at one date, in binary order of the names.
    std::sort(s.latestBySender.begin(), s.latestBySender.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string participants;
    for (std::size_t k = 0; k < s.latestBySender.size(); ++k) {
      if (k) participants += '\x1f';
      participants += s.latestBySender[k].first;
    }
    sql += pending ? ",(?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?)";
    values.append(row.thread);
    values.append(*s.scope);
    values.append(std::move(row.headKey));
    values.append(s.headId);
    values.append(static_cast<std::int64_t>(messages));
    values.append(s.allSeen);
    values.append(s.anyFlagged);
    values.append(s.flagColor);
    values.append(s.anyAttachments);
    values.append(std::move(participants));
    if (++pending == group) flush();
  }
  flush();
}

std::string conversationSummaryRefresh(const std::string& threads) {
  return "    " + conversationSummaryRemoval(threads) + ";\n    " + conversationSummaryDerivation(threads) + ";\n";
}

}  // namespace quenvale::store
