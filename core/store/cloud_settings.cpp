// The store's side of the cloud sync of settings: the text of each synced key, the import of a
// text received from another device, and each cloud record's system fields. Accounts are named
// across devices only by their syncId; local ids are translated through it both ways.

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/rules/filter_settings_json.hpp"
#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/store_json.hpp"

namespace quenvale {
namespace {

// Ordering by id is what makes the "first account" in localIdsBySyncId the one with the lowest id.
std::vector<Account> accountsById(DatabaseWriter& writer) {
  return writer.read([](Database& db) { return fetchRecords<Account>(db, "SELECT * FROM account ORDER BY id"); });
}

/// syncId to local account id; the first account wins when two share a syncId.
std::unordered_map<std::string, std::int64_t> localIdsBySyncId(const std::vector<Account>& accounts) {
  std::unordered_map<std::string, std::int64_t> out;
  for (const Account& account : accounts) {
    // An account without an id is skipped. emplace leaves an existing entry alone, so of two
    // accounts (3, "x") and (8, "x") the text "x" resolves to 3.
    if (account.id) out.emplace(account.syncId, *account.id);
  }
  return out;
}

// Writes the text and its system fields in one statement, so that the two cannot get out of step,
// and replaces whatever row the key had.
void storeReceived(DatabaseWriter& writer, std::string_view key, std::string_view json, const Blob& systemFields) {
  writer.write([&](Database& db) {
    db.execute("INSERT OR REPLACE INTO filterConfig (key, json, ckSystemFields) VALUES (?, ?, ?)",
               {toSQL(key), toSQL(json), systemFields});
  });
}

}  // namespace

// Joins two reads in memory: the account ids that have a CalDAV record, then the accounts that are
// not demo ones. The sorted result gives the same text for the same set of accounts, whatever
// their local ids.
std::vector<std::string> AppDatabase::calendarAccountSyncIds() const {
  auto linked = dbWriter().read([](Database& db) {
    std::unordered_set<std::int64_t> ids;
    for (const auto& record : fetchRecords<CalDAVAccountRecord>(db, "SELECT * FROM calDAVAccount")) {
      ids.insert(record.accountId);
    }
    return ids;
  });
  auto accounts = dbWriter().read(
      [](Database& db) { return fetchRecords<Account>(db, "SELECT * FROM account WHERE isDemo = 0 ORDER BY id"); });
  std::vector<std::string> out;
  for (const Account& account : accounts) {
    if (account.id && linked.contains(*account.id)) out.push_back(account.syncId);
  }
  std::sort(out.begin(), out.end());  // UTF-8 byte order is code point order
  return out;
}

// Builds "signatures", "learned" and "calendars" from the live tables at each call. Any other key
// returns the text that filterConfig holds for it.
std::optional<std::string> AppDatabase::exportSyncedSettings(std::string_view key) const {
  if (key == "signatures") {
    const auto signatureList = signatures();
    std::unordered_map<std::int64_t, std::string> syncIds;
    for (const Account& account : accountsById(dbWriter())) {
      if (account.id) syncIds.emplace(*account.id, account.syncId);
    }
    CloudSignatures payload;
    for (const Signature& s : signatureList) payload.items.push_back({s.name, s.html, s.createdAt});
    // Turns a local signature id into its index in the exported items, since ids mean nothing on
    // another device. With signature ids 7, 3, 9 in list order, id 9 becomes position 2.
    auto positionOf = [&](std::int64_t signatureId) -> std::optional<std::int64_t> {
      for (std::size_t i = 0; i < signatureList.size(); ++i) {
        if (signatureList[i].id == signatureId) return static_cast<std::int64_t>(i);
      }
      return std::nullopt;
    };
    for (const auto& [accountId, signatureId] : defaultSignatures()) {
      auto account = syncIds.find(accountId);
      auto position = positionOf(signatureId);
      // A default whose account or signature is not in the lists read above is left out, so each
      // position written points at an exported item.
      if (account != syncIds.end() && position) payload.defaults[account->second] = *position;
    }
    const auto used = signatureAccounts();
    // Set even when no account has a link: an import that finds this member absent takes the used
    // signatures from the defaults instead.
    payload.accounts.emplace();
    for (const auto& [accountId, syncId] : syncIds) {
      auto links = used.find(accountId);
      if (links == used.end()) continue;
      std::vector<std::int64_t> positions;
      // Walking the list rather than the set of links gives ascending positions: for ids 7, 3, 9
      // and links {9, 7} the result is [0, 2].
      for (std::size_t i = 0; i < signatureList.size(); ++i) {
        if (links->second.contains(*signatureList[i].id)) positions.push_back(static_cast<std::int64_t>(i));
      }
      // An account without links gets no entry here but is still named in `known`, which tells the
      // importing device to clear its links rather than keep them.
      if (!positions.empty()) (*payload.accounts)[syncId] = std::move(positions);
    }
    payload.known.emplace();
    for (const auto& [accountId, syncId] : syncIds) payload.known->push_back(syncId);
    // syncIds is an unordered map, so without the sort the same accounts could yield different
    // texts.
    std::sort(payload.known->begin(), payload.known->end());
    return encodeCloudSignatures(payload);
  }
  if (key == "learned") {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [address, isJunk] : learnedSenders()) object[address] = isJunk;
    return storeJsonText(object);
  }
  if (key == "calendars") return encodeStringArray(calendarAccountSyncIds());
  return dbWriter().read(
      [&](Database& db) { return db.fetchText("SELECT json FROM filterConfig WHERE key = ?", {toSQL(key)}); });
}

bool AppDatabase::hasSyncedSettings(std::string_view key) const {
  if (key == "signatures") {
    // Asks for a row instead of a text, because exportSyncedSettings returns a text for this key
    // even when there are no signatures.
    return dbWriter().read([](Database& db) { return db.fetchInt64("SELECT 1 FROM signature LIMIT 1").has_value(); });
  }
  if (key == "calendars") return !calendarAccountSyncIds().empty();
  if (key == "learned") {
    return dbWriter().read([](Database& db) { return db.fetchInt64("SELECT 1 FROM junkSender LIMIT 1").has_value(); });
  }
  auto text = exportSyncedSettings(key);
  return text && !text->empty();
}

// Works on the caller's open database, so it can be part of a larger read or write. Nothing is
// returned both when the key has no row and when its column is NULL.
std::optional<Blob> AppDatabase::filterSystemFields(Database& db, std::string_view key) {
  std::optional<Blob> out;
  db.forEach("SELECT ckSystemFields FROM filterConfig WHERE key = ?", {toSQL(key)}, [&](const Row& row) {
    if (!out && !row.isNull(0)) out = row.blob("ckSystemFields");
  });
  return out;
}

void AppDatabase::saveFilterSystemFields(Database& db, std::string_view key, const std::optional<Blob>& systemFields) {
  // Makes sure that there is a row to update. An existing row is ignored here and keeps its json,
  // which INSERT OR REPLACE would overwrite.
  db.execute("INSERT OR IGNORE INTO filterConfig (key, json) VALUES (?, '')", {toSQL(key)});
  db.execute("UPDATE filterConfig SET ckSystemFields = ? WHERE key = ?", {toSQL(systemFields), toSQL(key)});
}

// Applies a text from another device and stores the record's system fields with it. When "rules",
// "learned" or "signatures" does not decode, it returns before any write, so both the local
// settings and the earlier system fields stay.
void AppDatabase::importSyncedSettings(std::string_view key, std::string_view text, const Blob& systemFields,
                                       Date now) const {
  if (key == "rules") {
    auto rules = decodeMailRules(text);
    if (!rules) return;
    const auto localIds = localIdsBySyncId(accountsById(dbWriter()));
    // An account reference travels as the syncId; the local id beside it belongs to the sending
    // device. A reference without a syncId therefore cannot be resolved here and is dropped,
    // so the condition never matches and the action has no target instead of acting on an
    // unrelated local account that happens to carry the same id.
    auto translate = [&](std::optional<std::int64_t>& accountId, const std::optional<std::string>& accountSyncId) {
      if (!accountSyncId) {
        accountId.reset();
        return;
      }
      auto found = localIds.find(*accountSyncId);
      // A syncId that no local account has also clears the id, so the sender's number never
      // remains in the rule.
      accountId = found != localIds.end() ? std::optional(found->second) : std::nullopt;
    };
    for (MailRule& rule : *rules) {
      for (RuleCondition& c : rule.conditions) translate(c.accountId, c.accountSyncId);
      for (RuleAction& a : rule.actions) translate(a.accountId, a.accountSyncId);
    }
    // The rules are encoded again after translation, so the stored text carries this device's
    // account ids and not the sender's.
    storeReceived(dbWriter(), key, encodeMailRules(*rules), systemFields);
    return;
  }
  if (key == "learned") {
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    // Malformed text ends here too: with exceptions turned off, parse returns a discarded value,
    // which is not an object.
    if (!object.is_object()) return;
    // All entries are checked before the table is emptied, so one value that is not a boolean
    // leaves the learned senders untouched.
    for (const auto& [address, isJunk] : object.items()) {
      if (!isJunk.is_boolean()) return;
    }
    dbWriter().write([&](Database& db) {
      // The received list replaces the local one: a sender missing from it is forgotten, and the
      // others all get `now` as their update time.
      db.execute("DELETE FROM junkSender");
      for (const auto& [address, isJunk] : object.items()) {
        db.execute("INSERT OR REPLACE INTO junkSender (address, isJunk, updatedAt) VALUES (?, ?, ?)",
                   {address, toSQL(isJunk.get<bool>()), toSQL(now)});
      }
    });
    storeReceived(dbWriter(), key, "", systemFields);
    return;
  }
  if (key == "signatures") {
    auto payload = decodeCloudSignatures(text);
    if (!payload) return;
    const auto localIds = localIdsBySyncId(accountsById(dbWriter()));
    std::set<std::string> known;
    if (payload->known) {
      known.insert(payload->known->begin(), payload->known->end());
    } else {
      // Without a `known` list, only the accounts that the payload mentions count as known. With
      // local accounts A and B and defaults {A: 0}, B is preserved.
      for (const auto& [syncId, position] : payload->defaults) known.insert(syncId);
      if (payload->accounts) {
        for (const auto& [syncId, positions] : *payload->accounts) known.insert(syncId);
      }
    }
    // Accounts the other device did not know keep their links.
    std::unordered_set<std::int64_t> preserved;
    for (const auto& [syncId, accountId] : localIds) {
      if (!known.contains(syncId)) preserved.insert(accountId);
    }
    dbWriter().write([&](Database& db) {
      using Link = std::pair<std::int64_t, std::int64_t>;  // account id, signature id
      auto keptLinks = [&](const char* sql) {
        std::vector<Link> out;
        db.forEach(sql, {}, [&](const Row& row) {
          if (preserved.contains(row.int64("accountId")))
            out.emplace_back(row.int64("accountId"), row.int64("signatureId"));
        });
        return out;
      };
      // The kept links must be read before the two link tables are emptied below.
      const auto keptUsed = keptLinks("SELECT accountId, signatureId FROM signatureAccount");
      const auto keptDefaults = keptLinks("SELECT accountId, signatureId FROM accountSignature");

      // Items match local signatures by creation time, so a signature edited on another
      // device keeps its id here.
      auto candidates = fetchRecords<Signature>(db, "SELECT * FROM signature");
      std::vector<std::int64_t> newIds;
      for (const auto& item : payload->items) {
        auto match = std::find_if(candidates.begin(), candidates.end(), [&](const Signature& s) {
          auto difference = s.createdAt - item.createdAt;
          // The time travels as a floating-point count of seconds, and turning it back into a date
          // can shift it slightly, so equality would be too strict. A difference of 1 ms matches,
          // one of 2 ms does not.
          return std::chrono::abs(difference) < std::chrono::milliseconds(2);
        });
        if (match != candidates.end()) {
          Signature signature = *match;
          // Each local signature can be matched once, so two items with the same time get two
          // rows. The copy above is needed because erase invalidates `match`. What is left in
          // `candidates` at the end is deleted.
          candidates.erase(match);
          signature.name = item.name;
          signature.html = item.html;
          updateRecord(db, signature);
          newIds.push_back(*signature.id);
        } else {
          Signature signature{std::nullopt, item.name, item.html, item.createdAt};
          insertRecord(db, signature);
          // newIds gains one id per item in either branch, so its index equals the item's position
          // in the payload; idAt depends on that.
          newIds.push_back(*signature.id);
        }
      }
      db.execute("DELETE FROM accountSignature");
      db.execute("DELETE FROM signatureAccount");
      for (const Signature& unmatched : candidates) db.execute("DELETE FROM signature WHERE id = ?", {*unmatched.id});

      auto idAt = [&](std::int64_t position) -> std::optional<std::int64_t> {
        // Decoding checks only that positions are integers, so the range is checked here. With two
        // items, -1 and 2 give nothing and the link is skipped.
        if (position < 0 || position >= static_cast<std::int64_t>(newIds.size())) return std::nullopt;
        return newIds[static_cast<std::size_t>(position)];
      };
      std::map<std::string, std::vector<std::int64_t>> used;
      if (payload->accounts) {
        used = *payload->accounts;
      } else {
        // With no `accounts` member, the default signature of each account is taken as the only
        // one used with it.
        for (const auto& [syncId, position] : payload->defaults) used[syncId] = {position};
      }
      for (const auto& [syncId, positions] : used) {
        auto account = localIds.find(syncId);
        if (account == localIds.end()) continue;
        for (std::int64_t position : positions) {
          if (auto id = idAt(position)) {
            db.execute("INSERT OR IGNORE INTO signatureAccount (signatureId, accountId) VALUES (?, ?)",
                       {*id, account->second});
          }
        }
      }
      for (const auto& [syncId, position] : payload->defaults) {
        auto account = localIds.find(syncId);
        auto id = idAt(position);
        if (account == localIds.end() || !id) continue;
        db.execute("INSERT OR REPLACE INTO accountSignature (accountId, signatureId) VALUES (?, ?)",
                   {account->second, *id});
        // A default signature always counts as used with its account, even if `accounts` does not
        // list it; OR IGNORE covers the case where it does.
        db.execute("INSERT OR IGNORE INTO signatureAccount (signatureId, accountId) VALUES (?, ?)",
                   {*id, account->second});
      }
      // A kept link comes back only when its signature still exists.
      for (const auto& [accountId, signatureId] : keptUsed) {
        // The SELECT yields no row for a deleted signature, so nothing is inserted and no link can
        // point at a missing one.
        db.execute(
            "INSERT OR IGNORE INTO signatureAccount (signatureId, accountId) SELECT id, ? FROM signature WHERE id = ?",
            {accountId, signatureId});
      }
      for (const auto& [accountId, signatureId] : keptDefaults) {
        db.execute(
            "INSERT OR REPLACE INTO accountSignature (accountId, signatureId) SELECT ?, id FROM signature WHERE id = ?",
            {accountId, signatureId});
      }
      // Written together with the signatures in the same write call. exportSyncedSettings builds
      // this key from the tables and does not read this row's json.
      db.execute("INSERT OR REPLACE INTO filterConfig (key, json, ckSystemFields) VALUES (?, '', ?)",
                 {toSQL(key), systemFields});
    });
    return;
  }
  // "junk", "blocked", "calendars" and any other key: stored as received; the readers fall back
  // to their defaults when it does not decode.
  storeReceived(dbWriter(), key, text, systemFields);
}

}  // namespace quenvale
