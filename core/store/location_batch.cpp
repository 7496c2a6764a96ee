#include "core/store/location_batch.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/conversation_summary.hpp"
#include "core/store/id_groups.hpp"
#include "core/store/store_error.hpp"

namespace quenvale::store {

namespace {

// In every statement, ?1 is the last location written before and ?2 the last of the batch: the
// new locations are `l.id > ?1 AND l.id <= ?2`, and those counted already are the others of
// their messages at or below ?1 (ids only rise).

const std::string newLocations = "l.id > ?1 AND l.id <= ?2";

const std::string locationOrderRows =
    "INSERT INTO locationOrder (mailboxId, date, locationId, threadId)\n"
    "SELECT l.mailboxId, m.date, l.id, COALESCE(m.threadId, m.id) FROM messageLocation l\n"
    "JOIN message m ON m.id = l.messageId WHERE " +
    newLocations;

const std::string unreadConversationRows =
    "INSERT INTO unreadConversation (threadId, mailboxId, unread)\n"
    "SELECT COALESCE(m.threadId, m.id), l.mailboxId, COUNT(*) FROM messageLocation l\n"
    "JOIN message m ON m.id = l.messageId WHERE " +
    newLocations +
    " AND l.isSeen = 0 GROUP BY 1, 2\n"
    "ON CONFLICT (threadId, mailboxId) DO UPDATE SET unread = unread + excluded.unread";

const std::string unreadCopyRows =
    "INSERT INTO unreadCopy (mailboxId, messageId, locationId, fromAddress, fromName, isNewsletter, category,\n"
    "    priority, subject)\n"
    "SELECT l.mailboxId, l.messageId, l.id, m.fromAddress, m.fromName, m.isNewsletter, c.category, c.priority,\n"
    "    m.subject\n"
    "FROM messageLocation l JOIN message m ON m.id = l.messageId LEFT JOIN classification c ON c.messageId = m.id\n"
    "WHERE " +
    newLocations + " AND l.isSeen = 0";

/// The category counts of one kind of scope (a location's mailbox, its role, everywhere outside
/// trash and junk): a message counts once in a scope where the batch placed it and nothing
/// counted placed it before, and once unread where the batch placed it unread and nothing
/// counted did. `b` is the new location's mailbox. The messages the batch counts itself (?3 the
/// first message inserted while it is alive, ?4 those of them counted before, a JSON array) are
/// left out.
std::string categoryCountRows(const std::string& scope, const std::string& when, const std::string& inScope) {
  const std::string counted =
      "SELECT 1 FROM messageLocation o WHERE o.messageId = l.messageId AND +o.id <= ?1 AND " + inScope;
  return "INSERT INTO categoryCount (scope, category, total, unread)\n"
         "SELECT scope, category, SUM(fresh), SUM(freshUnread) FROM (\n"
         "    SELECT " +
         scope +
         " AS scope,\n"
         "        COALESCE((SELECT category FROM classification WHERE messageId = l.messageId), 'primary') AS "
         "category,\n"
         "        NOT EXISTS (" +
         counted +
         ") AS fresh,\n"
         "        (MAX(l.isSeen = 0) AND NOT EXISTS (" +
         counted +
         " AND o.isSeen = 0)) AS freshUnread\n"
         "    FROM messageLocation l LEFT JOIN mailbox b ON b.id = l.mailboxId\n"
         "    WHERE " +
         newLocations + " AND (l.messageId < ?3 OR l.messageId IN (SELECT value FROM json_each(?4))) AND " + when +
         "\n"
         "    GROUP BY 1, l.messageId)\n"
         "WHERE 1 GROUP BY 1, 2\n"
         "ON CONFLICT (scope, category) DO UPDATE SET total = total + excluded.total, unread = unread + "
         "excluded.unread";
}

const std::string outsideTrashAndJunk = " NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";

/// The flag counts of one kind of scope (all, the account, the colour): a flagged message
/// outside trash and junk counts once where the batch flagged it there and nothing counted did.
std::string flagCountRows(const std::string& scope, const std::string& when, const std::string& alsoThere) {
  return "INSERT INTO flagCount (scope, total)\n"
         "SELECT scope, SUM(fresh) FROM (\n"
         "    SELECT " +
         scope +
         " AS scope,\n"
         "        NOT EXISTS (SELECT 1 FROM messageLocation o WHERE o.messageId = l.messageId AND +o.id <= ?1\n"
         "            AND o.isFlagged = 1 AND +o.mailboxId" +
         outsideTrashAndJunk + alsoThere +
         ") AS fresh\n"
         "    FROM messageLocation l WHERE " +
         newLocations + " AND l.isFlagged = 1 AND l.mailboxId" + outsideTrashAndJunk + when +
         "\n"
         "    GROUP BY 1, l.messageId)\n"
         "WHERE 1 GROUP BY 1 HAVING SUM(fresh) > 0\n"
         "ON CONFLICT (scope) DO UPDATE SET total = total + excluded.total";
}

/// The statements of the rows each new location adds (?1 and ?2 bound).
const std::vector<std::string>& rowStatements() {
  static const std::vector<std::string> all = [] {
    const std::string account = "(SELECT accountId FROM mailbox WHERE id = l.mailboxId)";
    return std::vector<std::string>{
        locationOrderRows,
        unreadConversationRows,
        unreadCopyRows,
        flagCountRows("'f'", "", ""),
        flagCountRows("'a' || " + account, " AND " + account + " IS NOT NULL",
                      " AND +o.mailboxId IN (SELECT id FROM mailbox WHERE accountId = " + account + ")"),
        flagCountRows("'c' || l.flagColor", " AND l.flagColor IS NOT NULL", " AND o.flagColor = l.flagColor")};
  }();
  return all;
}

/// The statements of the category counts of the locations the batch does not count itself (?1
/// to ?4 bound).
const std::vector<std::string>& categoryStatements() {
  static const std::vector<std::string> all = {
      categoryCountRows("'m' || l.mailboxId", "1", "+o.mailboxId = l.mailboxId"),
      categoryCountRows("'r' || b.role", "b.role IS NOT NULL",
                        "+o.mailboxId IN (SELECT id FROM mailbox WHERE role = b.role)"),
      categoryCountRows("'e'", "COALESCE(b.role NOT IN ('trash', 'junk'), 1)", "+o.mailboxId" + outsideTrashAndJunk)};
  return all;
}

}  // namespace

LocationBatch::LocationBatch(Database& db) : db_(db) {
  if (db_.locationsDeferred())
    throw StoreError(StoreError::Kind::misuse, 0, "A batch of locations began inside another one");
  written_ = std::max(db_.fetchInt64("SELECT seq FROM sqlite_sequence WHERE name = 'messageLocation'").value_or(0),
                      db_.fetchInt64("SELECT MAX(id) FROM messageLocation").value_or(0));
  last_ = written_;
  // Message ids only rise (the table is AUTOINCREMENT): those past every id given so far are
  // the ones inserted from now on.
  firstNewMessage_ = std::max(db_.fetchInt64("SELECT seq FROM sqlite_sequence WHERE name = 'message'").value_or(0),
                              db_.fetchInt64("SELECT MAX(id) FROM message").value_or(0)) +
                     1;
  db_.setLocationsDeferred(true);
}

LocationBatch::~LocationBatch() { db_.setLocationsDeferred(false); }

void LocationBatch::inserted(std::int64_t locationId, std::int64_t messageId, std::int64_t mailboxId, bool isSeen) {
  note(locationId, messageId, mailboxId, isSeen);
  allSummarized_ = false;
  summarized_.clear();
}

void LocationBatch::inserted(SummarizedLocation location) {
  note(location.id, location.messageId, location.mailboxId, location.isSeen != 0);
  if (allSummarized_) summarized_.push_back(std::move(location));
}

void LocationBatch::note(std::int64_t locationId, std::int64_t messageId, std::int64_t mailboxId, bool isSeen) {
  last_ = std::max(last_, locationId);
  if (messageId >= firstNewMessage_ && !counted_.contains(messageId))
    newPlaces_.push_back({messageId, mailboxId, isSeen});
}

void LocationBatch::write() {
  if (last_ <= written_) return;
  for (const std::string& statement : rowStatements()) db_.execute(statement, {written_, last_});
  writeConversationSummaries(db_, written_, last_, allSummarized_ ? &summarized_ : nullptr, firstNewMessage_);
  summarized_.clear();
  allSummarized_ = true;
  const std::string countedBefore = jsonIntegers(counted_);
  for (const std::string& statement : categoryStatements())
    db_.execute(statement, {written_, last_, firstNewMessage_, countedBefore});
  writeNewMessageCounts();
  written_ = last_;
}

void LocationBatch::writeNewMessageCounts() {
  if (newPlaces_.empty()) return;
  // The scopes of each mailbox, read as the statements read them (a mailbox that is not there
  // has no role).
  std::map<std::int64_t, std::vector<std::string>> scopesOf;
  for (const NewPlace& place : newPlaces_) {
    auto [scopes, added] = scopesOf.try_emplace(place.mailboxId);
    if (!added) continue;
    scopes->second.push_back("m" + std::to_string(place.mailboxId));
    std::optional<std::string> role;
    db_.forEach("SELECT role FROM mailbox WHERE id = ?", {place.mailboxId}, [&](const Row& row) {
      if (!row.isNull(0)) role = row.text(0);
    });
    if (role) scopes->second.push_back("r" + *role);
    if (!role || (*role != "trash" && *role != "junk")) scopes->second.push_back("e");
  }
  // Each message once in a scope, unread there when one of its places there is.
  std::map<std::pair<std::int64_t, std::string>, bool> unreadIn;
  for (const NewPlace& place : newPlaces_)
    for (const std::string& scope : scopesOf[place.mailboxId]) {
      auto [entry, added] = unreadIn.try_emplace({place.messageId, scope}, !place.isSeen);
      if (!added && !place.isSeen) entry->second = true;
    }
  std::map<std::int64_t, std::string> categoryOf;
  db_.forEach("SELECT messageId, category FROM classification WHERE messageId >= ?", {firstNewMessage_},
              [&](const Row& row) {
                if (!row.isNull(1)) categoryOf[row.int64(0)] = row.text(1);
              });
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> counts;
  for (const auto& [key, unread] : unreadIn) {
    const auto category = categoryOf.find(key.first);
    auto& [total, unreadTotal] = counts[{key.second, category == categoryOf.end() ? "primary" : category->second}];
    ++total;
    if (unread) ++unreadTotal;
  }
  for (const auto& [key, count] : counts)
    db_.execute(
        "INSERT INTO categoryCount (scope, category, total, unread) VALUES (?, ?, ?, ?)\n"
        "ON CONFLICT (scope, category) DO UPDATE SET total = total + excluded.total, unread = unread + "
        "excluded.unread",
        {key.first, key.second, count.first, count.second});
  for (const NewPlace& place : newPlaces_) counted_.insert(place.messageId);
  newPlaces_.clear();
}

}  // namespace quenvale::store
