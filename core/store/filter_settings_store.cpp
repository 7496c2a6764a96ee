// The filter settings documents (table filterConfig), the learned junk verdicts (junkSender) and
// the reads with which the filter planner gathers what it needs about newly arrived mail.

#include <unordered_map>

#include "core/model/json_forms.hpp"
#include "core/rules/filter_settings_json.hpp"
#include "core/store/app_database.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

// Keeps the filter settings as JSON texts under fixed names and the learned sender verdicts as
// rows, and gathers the facts about messages that filters are applied to. Loading a document runs
// documentText and then a decoder; saving runs an encoder and then storeDocument. The static
// readers report a missing or undecodable document as nothing, while the member readers replace it
// with defaults. Learned senders, previous recipients and the sender lists are in lower case, so
// they can be compared as plain text.
std::optional<std::string> documentText(Database& db, std::string_view key) {
  return db.fetchText("SELECT json FROM filterConfig WHERE key = ?", {toSQL(key)});
}

void storeDocument(DatabaseWriter& writer, std::string_view key, const std::string& text) {
  // Only `json` changes: the cloud system fields of an existing row survive local saves.
  writer.write([&](Database& db) {
    // The upsert needs `key` to be unique in the table, since that conflict is what turns a second
    // save into an update. INSERT OR REPLACE would delete the old row first and lose its other
    // columns.
    db.execute("INSERT INTO filterConfig (key, json) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET json = excluded.json",
               {toSQL(key), text});
  });
}

/// "SELECT ... IN (" + one "?" per id joined by "," + ")", the ids bound in order.
std::vector<std::string> lowerSenders(Database& db, std::string head, const std::vector<std::int64_t>& ids) {
  Arguments arguments;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    head += i == 0 ? "?" : ",?";
    arguments.append(ids[i]);
  }
  // Closes the parenthesis the caller's head leaves open, so a head must end in "IN (". All ids go
  // into one statement, so their number has to stay within SQLite's limit on bound arguments.
  head += ")";
  std::vector<std::string> out;
  db.forEach(head, arguments, [&](const Row& row) { out.push_back(row.text(0)); });
  return out;
}

}  // namespace

// Works on the connection it is given, so it can run inside a read or write already under way.
// Nothing means either no row under `key` or a text the decoder refuses; an empty list means a
// document that holds no rules.
std::optional<std::vector<MailRule>> AppDatabase::mailRules(Database& db, std::string_view key) {
  auto text = documentText(db, key);
  return text ? decodeMailRules(*text) : std::nullopt;
}

std::optional<JunkSettings> AppDatabase::junkSettings(Database& db, std::string_view key) {
  auto text = documentText(db, key);
  return text ? decodeJunkSettings(*text) : std::nullopt;
}

std::optional<BlockedSettings> AppDatabase::blockedSettings(Database& db, std::string_view key) {
  auto text = documentText(db, key);
  return text ? decodeBlockedSettings(*text) : std::nullopt;
}

// A missing document and an undecodable one both come back as an empty list here; use the static
// overload where the difference matters.
std::vector<MailRule> AppDatabase::mailRules() const {
  return dbWriter().read([](Database& db) { return mailRules(db).value_or(std::vector<MailRule>{}); });
}

JunkSettings AppDatabase::junkSettings() const {
  return dbWriter().read([](Database& db) { return junkSettings(db).value_or(JunkSettings{}); });
}

BlockedSettings AppDatabase::blockedSettings() const {
  return dbWriter().read([](Database& db) { return blockedSettings(db).value_or(BlockedSettings{}); });
}

// Saves a stamped copy of the rules as the whole "rules" document, so a rule absent from `rules`
// is gone afterwards.
void AppDatabase::saveMailRules(const std::vector<MailRule>& rules) const {
  auto accounts =
      dbWriter().read([](Database& db) { return fetchRecords<Account>(db, "SELECT * FROM account ORDER BY id"); });
  std::unordered_map<std::int64_t, std::string> syncIds;
  for (const Account& account : accounts) {
    if (account.id) syncIds.emplace(*account.id, account.syncId);
  }
  // The syncId beside each local account id lets the user's other devices find their own account.
  auto stamp = [&](const std::optional<std::int64_t>& accountId, std::optional<std::string>& accountSyncId) {
    // An absent account id and one that no local account has both end at syncIds.end(), and the
    // next line then clears the stamp, whatever the rule carried before. With account 3 stored
    // under syncId "k7", an accountId of 3 is stamped "k7" and an accountId of 4 is stamped with
    // nothing.
    auto found = accountId ? syncIds.find(*accountId) : syncIds.end();
    accountSyncId = found != syncIds.end() ? std::optional(found->second) : std::nullopt;
  };
  std::vector<MailRule> stamped = rules;
  for (MailRule& rule : stamped) {
    for (RuleCondition& c : rule.conditions) stamp(c.accountId, c.accountSyncId);
    for (RuleAction& a : rule.actions) stamp(a.accountId, a.accountSyncId);
  }
  storeDocument(dbWriter(), "rules", encodeMailRules(stamped));
}

void AppDatabase::saveJunkSettings(const JunkSettings& settings) const {
  storeDocument(dbWriter(), "junk", encodeJunkSettings(settings));
}

void AppDatabase::saveBlockedSettings(const BlockedSettings& settings) const {
  storeDocument(dbWriter(), "blocked", encodeBlockedSettings(settings));
}

// Reads the document under 'calendars'. No row and a text that is no string array both give an
// empty list.
std::vector<std::string> AppDatabase::cloudCalendarSyncIds() const {
  auto text = dbWriter().read(
      [](Database& db) { return db.fetchText("SELECT json FROM filterConfig WHERE key = 'calendars'"); });
  if (!text) return {};
  return decodeStringArray(*text).value_or(std::vector<std::string>{});
}

// Records one verdict for a group of addresses. The set merges spellings that differ only in case,
// so they give one row, and each row written by the call carries the same `now`.
void AppDatabase::learnSenders(const std::vector<std::string>& addresses, bool isJunk, Date now) const {
  std::set<std::string> senders;
  for (const std::string& address : addresses) {
    std::string lower = unicode::lowercased(address);
    // An entry without "@" is no address and is dropped; if that leaves nothing, the write is
    // skipped altogether.
    if (lower.find('@') != std::string::npos) senders.insert(std::move(lower));
  }
  if (senders.empty()) return;
  dbWriter().write([&](Database& db) {
    for (const std::string& sender : senders) {
      // Replacing relies on `address` being unique: a later verdict then takes the place of the
      // earlier one, so a sender is either junk or not, never both.
      db.execute("INSERT OR REPLACE INTO junkSender (address, isJunk, updatedAt) VALUES (?, ?, ?)",
                 {sender, toSQL(isJunk), toSQL(now)});
    }
  });
}

// The keys are as learnSenders wrote them, so look an address up in lower case.
std::map<std::string, bool> AppDatabase::learnedSenders() const {
  return dbWriter().read([](Database& db) {
    std::map<std::string, bool> out;
    db.forEach("SELECT address, isJunk FROM junkSender", {},
               [&](const Row& row) { out.emplace(row.text("address"), row.boolean("isJunk")); });
    return out;
  });
}

void AppDatabase::forgetLearnedSenders() const {
  dbWriter().write([](Database& db) { db.execute("DELETE FROM junkSender"); });
}

// Collects the To and Cc addresses of messages that have a place in a mailbox with the role
// 'sent'. A message with two such places is read twice, which the set absorbs.
std::set<std::string> AppDatabase::previousRecipients() const {
  return dbWriter().read([](Database& db) {
    std::set<std::string> out;
    db.forEach(
        "SELECT m.toAddresses, m.ccAddresses FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
        "WHERE l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'sent')",
        {}, [&](const Row& row) {
          // Column 0 is To and column 1 is Cc, in the order of the SELECT; a NULL column reads as
          // an empty list.
          for (int column = 0; column < 2; ++column) {
            // A list that does not decode adds nothing; the rest of the row still counts.
            try {
              for (const EmailAddress& a : parseAddressList(row.optionalText(column).value_or("[]"))) {
                out.insert(unicode::lowercased(a.address));
              }
            } catch (const nlohmann::json::exception&) {
            }
          }
        });
    return out;
  });
}

// Goes from places to senders: DISTINCT returns an address once, even when several places or
// messages share it.
std::vector<std::string> AppDatabase::senderAddressesForLocationIds(
    const std::vector<std::int64_t>& locationIds) const {
  if (locationIds.empty()) return {};
  return dbWriter().read([&](Database& db) {
    return lowerSenders(db,
                        "SELECT DISTINCT lower(m.fromAddress) FROM message m JOIN messageLocation l ON l.messageId = "
                        "m.id\nWHERE l.id IN (",
                        locationIds);
  });
}

std::vector<std::string> AppDatabase::senderAddressesForMessageIds(const std::vector<std::int64_t>& messageIds) const {
  if (messageIds.empty()) return {};
  return dbWriter().read([&](Database& db) {
    return lowerSenders(db, "SELECT DISTINCT lower(fromAddress) FROM message\nWHERE id IN (", messageIds);
  });
}

std::vector<FilterInput> AppDatabase::filterInputs(const std::vector<std::int64_t>& messageIds,
                                                   const std::set<std::int64_t>& spam) const {
  if (messageIds.empty()) return {};
  return dbWriter().read([&](Database& db) {
    std::vector<FilterInput> out;
    // Groups of 500 keep each statement's bound arguments few: 1200 ids are read as 0 to 499, 500
    // to 999 and 1000 to 1199.
    for (std::size_t start = 0; start < messageIds.size(); start += 500) {
      const std::size_t end = std::min(messageIds.size(), start + 500);
      std::string sql = "SELECT * FROM message WHERE id IN (";
      Arguments arguments;
      for (std::size_t i = start; i < end; ++i) {
        sql += i == start ? "?" : ",?";
        arguments.append(messageIds[i]);
      }
      // Rows come in the order SQLite returns them, not that of `messageIds`, and an id without a
      // row yields no input, so match results by id and not by position.
      for (Message& m : fetchRecords<Message>(db, sql + ")", arguments)) {
        if (!m.id) continue;
        // The address lists are moved out because `m` is discarded after this step. The snippet
        // stands in for the body while no body text is stored.
        out.push_back({*m.id, m.accountId, m.fromAddress, m.fromName, std::move(m.toAddresses),
                       std::move(m.ccAddresses), m.subject, m.bodyText ? m.bodyText : std::optional(m.snippet),
                       m.hasAttachments, spam.contains(*m.id)});
      }
    }
    return out;
  });
}

// Finds the places of one message that a filter may act on: those in the inbox only, or those in
// any mailbox but trash and junk.
std::vector<std::int64_t> AppDatabase::filterLocationIds(std::int64_t messageId, bool inboxOnly) const {
  std::string sql =
      "SELECT l.id FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId\nWHERE l.messageId = ? AND ";
  // The NULL test is needed because NULL NOT IN (...) is NULL in SQL, not true, which would drop
  // mailboxes without a role.
  sql += inboxOnly ? "b.role = 'inbox'" : "(b.role IS NULL OR b.role NOT IN ('trash', 'junk'))";
  return dbWriter().read([&](Database& db) { return db.fetchInt64s(sql, {messageId}); });
}

// Gives nothing when the account has no mailbox with that path.
std::optional<std::int64_t> AppDatabase::mailboxId(std::int64_t accountId, std::string_view path) const {
  return dbWriter().read([&](Database& db) {
    return db.fetchInt64("SELECT id FROM mailbox WHERE accountId = ? AND path = ?", {accountId, toSQL(path)});
  });
}

}  // namespace quenvale
