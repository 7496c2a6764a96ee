#include "core/store/conversation_summary.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/id_groups.hpp"

namespace quenvale::store {

namespace {

const std::string summaryColumns =
    "conversationSummary (mailboxId, headKey, threadId, headId, messages, allSeen, anyFlagged, flagColor,\n"
    "    anyAttachments, shared, open, participants)";

/// The columns of one location as the summaries read it, from "message m" and
/// "messageLocation l"; `thread` is the conversation's key.
std::string locationColumns(const std::string& thread) {
  return "l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged,\n"
         "    CASE WHEN l.isFlagged = 1 THEN l.flagColor ELSE 0 END AS flagColor, m.date, m.hasAttachments,\n"
         "    COALESCE(NULLIF(m.fromName, ''), m.fromAddress) AS sender, " +
         thread + " AS thread";
}

/// The locations of the conversations in the mailboxes `pairs` names (a SELECT of `t` and `b`),
/// or in every mailbox when `pairs` names only conversations (a SELECT of `t`): the messages
/// filed under each thread id (through the conversation index), and the message whose own id it
/// is when that message has no thread id, each through its locations.
std::string locationsOf(const std::string& pairs, bool inMailbox) {
  const std::string located = std::string(
                                  "CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId\n"
                                  "    ON l.messageId = m.id") +
                              (inMailbox ? " AND +l.mailboxId = p.b" : "");
  return "SELECT " + locationColumns("p.t") + "\nFROM (" + pairs +
         ") p CROSS JOIN message m INDEXED BY message_on_thread_summary ON m.threadId = p.t\n" + located +
         "\nUNION ALL\nSELECT " + locationColumns("p.t") + "\nFROM (" + pairs +
         ") p CROSS JOIN message m ON m.id = p.t AND +m.threadId IS NULL\n" + located;
}

/// The statement that inserts the rows derived from the locations `rows` yields (a SELECT of
/// id, messageId, mailboxId, isSeen, isFlagged, flagColor, date, hasAttachments, sender and
/// thread: every location of each conversation and mailbox it names), none marked shared. The
/// senders are grouped first, each with its latest date, so that they join newest first and, at
/// one date, in binary order.
std::string insertFrom(const std::string& rows) {
  const std::string bySender =
      "SELECT thread, mailboxId, sender, MAX(date) AS latest, MAX(" + conversationHeadKey("date", "id") +
      ") AS headKey,\n"
      "    COUNT(DISTINCT messageId) AS messages, MIN(isSeen) AS allSeen, MAX(isFlagged) AS anyFlagged,\n"
      "    MAX(flagColor) AS flagColor, MAX(hasAttachments) AS anyAttachments\n"
      "FROM (" +
      rows +
      ")\n"
      "GROUP BY thread, mailboxId, sender ORDER BY thread, mailboxId, latest DESC, sender";
  return "INSERT INTO " + summaryColumns +
         "\n"
         "SELECT mailboxId, MAX(headKey), thread, " +
         conversationHeadId("MAX(headKey)") +
         ", SUM(messages),\n"
         "    MIN(allSeen), MAX(anyFlagged), MAX(flagColor), MAX(anyAttachments), 0, MIN(allSeen) = 0,\n"
         "    group_concat(sender, char(31))\n"
         "FROM (" +
         bySender + ")\nGROUP BY thread, mailboxId";
}

std::string removal(const std::string& pairs) {
  return "DELETE FROM conversationSummary WHERE (threadId, mailboxId) IN (SELECT t, b FROM (" + pairs + "))";
}

/// How far the conversation of the row `row` ("conversationSummary" itself in an UPDATE) is
/// shared: 0 when it has rows in no other mailbox, 2 when another mailbox of the row's own role
/// holds it, 1 otherwise.
std::string sharedLevel(const std::string& row) {
  return "(SELECT CASE WHEN COUNT(*) < 2 THEN 0\n"
         "    WHEN SUM(b.role IS NOT NULL AND b.role IS (SELECT role FROM mailbox WHERE id = " +
         row +
         ".mailboxId)) > 1 THEN 2 ELSE 1 END\n"
         "    FROM conversationSummary c LEFT JOIN mailbox b ON b.id = c.mailboxId WHERE c.threadId = " +
         row + ".threadId)";
}

/// Marks again, on every row of each conversation `threads` names (a SELECT of one column `t`),
/// how far it is shared, and so whether it is open.
std::string markShared(const std::string& threads) {
  const std::string level = sharedLevel("conversationSummary");
  return "UPDATE conversationSummary SET shared = " + level + ", open = (allSeen = 0 OR " + level +
         " = 2)\nWHERE threadId IN (SELECT t FROM (" + threads + ")) AND shared IS NOT " + level;
}

}  // namespace

std::string conversationHeadKey(const std::string& date, const std::string& locationId) {
  return "printf('%s%s%d', " + date + ", char(length(" + locationId + ")), " + locationId + ")";
}

std::string conversationHeadId(const std::string& headKey) {
  return "CAST(substr(" + headKey + ", length(rtrim(" + headKey + ", '0123456789')) + 1) AS INTEGER)";
}

std::string conversationSummaryRefresh(const std::string& pairs) {
  return "    " + removal(pairs) + ";\n    " + insertFrom(locationsOf(pairs, true)) + ";\n    " + markShared(pairs) +
         ";\n";
}

std::string conversationSummaryRefreshWhole(const std::string& threads) {
  return "    DELETE FROM conversationSummary WHERE threadId IN (SELECT t FROM (" + threads + "));\n    " +
         insertFrom(locationsOf(threads, false)) + ";\n    " + markShared(threads) + ";\n";
}

std::string conversationSummaryOfAllLocations() {
  return insertFrom("SELECT " + locationColumns("COALESCE(m.threadId, m.id)") +
                    "\nFROM messageLocation l JOIN message m ON m.id = l.messageId");
}

std::string conversationSummaryMarkAllShared() {
  return markShared("SELECT threadId AS t FROM conversationSummary GROUP BY threadId HAVING COUNT(*) > 1");
}

std::string conversationSummaryMarkSharedOfMailbox(const std::string& mailboxId) {
  return markShared("SELECT threadId AS t FROM conversationSummary WHERE mailboxId = " + mailboxId);
}

void mergeConversations(Database& db, std::int64_t key, const std::set<std::int64_t>& others) {
  std::vector<std::int64_t> threads{key};
  for (std::int64_t other : others)
    if (other != key) threads.push_back(other);
  if (threads.size() == 1) return;
  db.execute("INSERT OR IGNORE INTO conversationSummaryHeld (threadId) VALUES (?)", {key});
  for (std::size_t k = 1; k < threads.size(); ++k)
    db.execute("UPDATE message SET threadId = ? WHERE threadId = ? OR (threadId IS NULL AND id = ?)",
               {key, threads[k], threads[k]});
  db.execute("DELETE FROM conversationSummaryHeld WHERE threadId = ?", {key});
  const std::string named = jsonIntegers(threads);
  const std::string listed = "SELECT value AS t FROM json_each(?1)";
  db.execute("DELETE FROM conversationSummary WHERE threadId IN (" + listed + ")", {named});
  db.execute(insertFrom(locationsOf(listed, false)), {named});
  db.execute(markShared(listed), {named});
}

void writeConversationSummaries(Database& db, std::int64_t after, std::int64_t last,
                                std::vector<SummarizedLocation>* given, std::int64_t newFrom) {
  if (last <= after) return;
  using Location = SummarizedLocation;
  std::vector<Location> read;
  if (!given) {
    db.forEach(
        "SELECT l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged,\n"
        "    CASE WHEN l.isFlagged = 1 THEN l.flagColor ELSE 0 END, m.hasAttachments, COALESCE(m.threadId, m.id),\n"
        "    m.date, COALESCE(NULLIF(m.fromName, ''), m.fromAddress)\n"
        "FROM messageLocation l CROSS JOIN message m ON m.id = l.messageId WHERE l.id > ?1 AND l.id <= ?2",
        {after, last}, [&](const Row& row) {
          read.push_back({row.int64(0), row.int64(1), row.int64(2), row.int64(3), row.int64(4), row.int64(5),
                          row.int64(6), row.int64(7), std::string(row.textView(8)), std::string(row.textView(9))});
        });
  }
  const std::vector<Location>& locations = given ? *given : read;
  if (locations.empty()) return;
  // The locations by conversation and mailbox.
  std::vector<const Location*> order;
  order.reserve(locations.size());
  for (const Location& l : locations) order.push_back(&l);
  std::sort(order.begin(), order.end(), [](const Location* a, const Location* b) {
    return std::tie(a->thread, a->mailboxId) < std::tie(b->thread, b->mailboxId);
  });
  std::vector<std::int64_t> threads;
  for (const Location* l : order)
    if (threads.empty() || threads.back() != l->thread) threads.push_back(l->thread);

  // The mailboxes where each of these conversations has rows already: those keyed below
  // `newFrom` looked up one by one, the others (keyed by messages of the batch, mostly without
  // rows yet) in one read of the rows above it.
  std::map<std::int64_t, std::set<std::int64_t>> mailboxesOf;
  const auto older = std::lower_bound(threads.begin(), threads.end(), newFrom);
  const std::size_t olderCount = static_cast<std::size_t>(older - threads.begin());
  for (std::size_t from = 0; from < olderCount; from += idGroupSize) {
    const std::vector<std::int64_t> group(
        threads.begin() + static_cast<std::ptrdiff_t>(from),
        threads.begin() + static_cast<std::ptrdiff_t>(std::min(olderCount, from + idGroupSize)));
    db.forEach(
        "SELECT s.threadId, s.mailboxId FROM json_each(?) j\n"
        "CROSS JOIN conversationSummary s INDEXED BY conversationSummary_thread ON s.threadId = j.value",
        {jsonIntegers(group)}, [&](const Row& row) { mailboxesOf[row.int64(0)].insert(row.int64(1)); });
  }
  if (older != threads.end())
    db.forEach(
        "SELECT threadId, mailboxId FROM conversationSummary INDEXED BY conversationSummary_thread WHERE threadId >= ?",
        {*older}, [&](const Row& row) {
          if (std::binary_search(older, threads.end(), row.int64(0))) mailboxesOf[row.int64(0)].insert(row.int64(1));
        });
  // How far a row of a conversation in a mailbox is shared (as sharedLevel tells), from the
  // mailboxes that hold the conversation afterwards (`boxes`, sorted).
  std::map<std::int64_t, std::optional<std::string>> roles;
  bool rolesRead = false;
  const auto sharedLevel = [&](const std::vector<std::int64_t>& boxes, std::int64_t mailboxId) -> std::int64_t {
    if (boxes.size() < 2) return 0;
    if (!rolesRead) {
      db.forEach("SELECT id, role FROM mailbox", {}, [&](const Row& row) {
        roles[row.int64(0)] = row.isNull(1) ? std::nullopt : std::optional<std::string>(row.text(1));
      });
      rolesRead = true;
    }
    const auto role = roles.find(mailboxId);
    if (role == roles.end() || !role->second) return 1;
    for (std::int64_t other : boxes)
      if (other != mailboxId)
        if (const auto r = roles.find(other); r != roles.end() && r->second == role->second) return 2;
    return 1;
  };

  struct Written {
    std::int64_t mailboxId;
    std::string headKey;
    std::int64_t thread, headId, messages, allSeen, anyFlagged, flagColor, anyAttachments, shared = 0, open = 0;
    std::string participants;
  };
  std::vector<Written> rows;
  std::string derived = "[";  // the pairs held already, derived again from their locations
  // The conversations that held rows already and spread to another mailbox: every row of them,
  // those derived again and those of other mailboxes, is marked again.
  std::vector<std::int64_t> marked;
  std::vector<std::int64_t> boxes;  // the mailboxes of the conversation at hand afterwards
  for (std::size_t at = 0; at < order.size();) {
    const auto held = mailboxesOf.find(order[at]->thread);
    if (at == 0 || order[at - 1]->thread != order[at]->thread) {
      boxes.clear();
      for (std::size_t k = at; k < order.size() && order[k]->thread == order[at]->thread; ++k)
        if (boxes.empty() || boxes.back() != order[k]->mailboxId) boxes.push_back(order[k]->mailboxId);
      if (held != mailboxesOf.end()) {
        const std::size_t fromBatch = boxes.size();
        boxes.insert(boxes.end(), held->second.begin(), held->second.end());
        std::inplace_merge(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(fromBatch), boxes.end());
        boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
        if (!held->second.empty() && boxes.size() > 1) marked.push_back(held->first);
      }
    }
    std::size_t end = at;
    while (end < order.size() && order[end]->thread == order[at]->thread &&
           order[end]->mailboxId == order[at]->mailboxId)
      ++end;
    const Location& first = *order[at];
    if (held != mailboxesOf.end() && held->second.contains(first.mailboxId)) {
      if (derived.size() > 1) derived += ',';
      derived += "[" + std::to_string(first.thread) + "," + std::to_string(first.mailboxId) + "]";
      at = end;
      continue;
    }
    Written w{first.mailboxId, {}, first.thread, -1, 0, 1, 0, 0, 0, 0, 0, {}};
    std::string_view headDate;
    std::vector<std::int64_t> messages;
    std::vector<std::pair<std::string_view, std::string_view>> latestBySender;  // sender, latest date
    for (std::size_t k = at; k < end; ++k) {
      const Location& l = *order[k];
      if (const int later = std::string_view(l.date).compare(headDate);
          w.headId < 0 || later > 0 || (later == 0 && l.id > w.headId)) {
        headDate = l.date;
        w.headId = l.id;
      }
      messages.push_back(l.messageId);
      w.allSeen = std::min(w.allSeen, l.isSeen);
      w.anyFlagged = std::max(w.anyFlagged, l.isFlagged);
      w.flagColor = std::max(w.flagColor, l.flagColor);
      w.anyAttachments = std::max(w.anyAttachments, l.hasAttachments);
      auto known = std::find_if(latestBySender.begin(), latestBySender.end(),
                                [&](const auto& entry) { return entry.first == l.sender; });
      if (known == latestBySender.end())
        latestBySender.emplace_back(l.sender, l.date);
      else if (known->second < l.date)
        known->second = l.date;
    }
    std::sort(messages.begin(), messages.end());
    w.messages = std::unique(messages.begin(), messages.end()) - messages.begin();
    // Newest first; at one date, in binary order of the names.
    std::sort(latestBySender.begin(), latestBySender.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (std::size_t k = 0; k < latestBySender.size(); ++k) {
      if (k) w.participants += '\x1f';
      w.participants += latestBySender[k].first;
    }
    char id[24];
    const auto digits = std::to_chars(id, id + sizeof id, w.headId).ptr - id;
    w.headKey.reserve(headDate.size() + 1 + static_cast<std::size_t>(digits));
    w.headKey.append(headDate).append(1, static_cast<char>(digits)).append(id, static_cast<std::size_t>(digits));
    w.shared = sharedLevel(boxes, w.mailboxId);
    w.open = w.allSeen == 0 || w.shared == 2 ? 1 : 0;
    rows.push_back(std::move(w));
    at = end;
  }
  derived += "]";

  // The new rows go in in the table's order, so that each statement writes a few neighbouring
  // pages.
  std::sort(rows.begin(), rows.end(), [](const Written& a, const Written& b) {
    return std::tie(a.mailboxId, a.open, a.headKey) < std::tie(b.mailboxId, b.open, b.headKey);
  });
  constexpr std::size_t group = 64;
  for (std::size_t from = 0; from < rows.size(); from += group) {
    const std::size_t count = std::min(group, rows.size() - from);
    std::string sql = "INSERT INTO " + summaryColumns + " VALUES ";
    Arguments values;
    for (std::size_t k = 0; k < count; ++k) {
      Written& w = rows[from + k];
      sql += k ? ",(?,?,?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?,?,?)";
      values.append(w.mailboxId);
      values.append(std::move(w.headKey));
      values.append(w.thread);
      values.append(w.headId);
      values.append(w.messages);
      values.append(w.allSeen);
      values.append(w.anyFlagged);
      values.append(w.flagColor);
      values.append(w.anyAttachments);
      values.append(w.shared);
      values.append(w.open);
      values.append(std::move(w.participants));
    }
    db.execute(sql, values);
  }
  if (derived.size() > 2) {
    const std::string pairs = "SELECT j.value ->> 0 AS t, j.value ->> 1 AS b FROM json_each(?1) j";
    db.execute(removal(pairs), {derived});
    db.execute(insertFrom(locationsOf(pairs, true)), {derived});
  }
  if (!marked.empty()) db.execute(markShared("SELECT value AS t FROM json_each(?1)"), {jsonIntegers(marked)});
}

}  // namespace quenvale::store
