/*
 * Converts between account rows and cloud records in both directions, and holds back downloaded
 * connection changes until they are confirmed or declined. For upload, record() reads an account
 * or a settings group and fills a cloud record around its stored system fields. For download,
 * applyAccountRecord() writes the record's fields to an account and compares the new connection
 * with the one in force. A change that needs confirmation goes through writePending() into one
 * syncState row, while the account keeps its old settings. confirmConnectionChange() and
 * declineConnectionChange() later take the entry out of that row, each inside one write
 * transaction.
 */
#include "core/accounts/cloud_records.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>

#include "core/store/record_mapping.hpp"
#include "core/store/records.hpp"

namespace quenvale::cloudrecords {

namespace {

// Stored system fields are reused only if they decode and carry the requested ID. Otherwise a
// blank record is built, so fields left over from another record never end up under this ID.
cloud::Record restoredOrNew(const std::optional<Blob>& systemFields, const cloud::RecordID& id, const char* type) {
  if (systemFields) {
    if (auto record = cloud::Record::restored(*systemFields); record && record->id == id) return *record;
  }
  cloud::Record record;
  record.id = id;
  record.recordType = type;
  return record;
}

// Only the order of these ranks matters: needsConfirmation() compares two of them to see whether
// security drops. A value outside the enum ranks lowest, like none.
int strength(ConnectionSecurity security) {
  switch (security) {
    case ConnectionSecurity::tls:
      return 2;
    case ConnectionSecurity::startTLS:
      return 1;
    case ConnectionSecurity::none:
      return 0;
  }
  return 0;
}

// Equal length is checked first, so the loop can index b with a's range.
bool sameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The keys and raw security texts must stay in step with settingsFromJSON(), which rejects an
// entry when one of them is missing.
nlohmann::json settingsJSON(const ConnectionSettings& settings) {
  return {{"imapHost", settings.imapHost},
          {"imapPort", settings.imapPort},
          {"imapSecurity", std::string(rawValue(settings.imapSecurity))},
          {"smtpHost", settings.smtpHost},
          {"smtpPort", settings.smtpPort},
          {"smtpSecurity", std::string(rawValue(settings.smtpSecurity))}};
}

// All or nothing: each of the six members must be present with the right type. A port stored as
// the text "993" instead of the number 993 makes the whole entry unreadable, so no half-filled
// settings reach an account.
std::optional<ConnectionSettings> settingsFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  // Returns a pointer into the JSON object rather than a copy. It is valid only while the object
  // lives; the strings are copied when the result is built.
  auto text = [&](const char* key) -> const std::string* {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const std::string *imapHost = text("imapHost"), *smtpHost = text("smtpHost");
  const std::string *imapSecurity = text("imapSecurity"), *smtpSecurity = text("smtpSecurity");
  const auto imapPort = integer("imapPort"), smtpPort = integer("smtpPort");
  if (!imapHost || !smtpHost || !imapSecurity || !smtpSecurity || !imapPort || !smtpPort) return std::nullopt;
  const auto imap = connectionSecurityFromRawValue(*imapSecurity);
  const auto smtp = connectionSecurityFromRawValue(*smtpSecurity);
  if (!imap || !smtp) return std::nullopt;
  return ConnectionSettings{*imapHost, *imapPort, *imap, *smtpHost, *smtpPort, *smtp};
}

// The pending changes as stored, by syncId; an unreadable entry is dropped.
std::map<std::string, ConnectionSettings> readPending(Database& db) {
  // Stays empty when the row does not exist, which means that nothing is pending.
  std::optional<Blob> data;
  db.forEach("SELECT data FROM syncState WHERE key = ?", {toSQL(pendingConnectionsKey)},
             [&](const Row& row) { data = row.blob("data"); });
  std::map<std::string, ConnectionSettings> pending;
  if (!data) return pending;
  // The last argument turns parse exceptions off. Malformed text then yields a discarded value,
  // which fails the object check and reads as an empty map.
  const auto object = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
  if (!object.is_object()) return pending;
  for (const auto& [syncId, settings] : object.items()) {
    if (auto read = settingsFromJSON(settings)) pending.emplace(syncId, std::move(*read));
  }
  return pending;
}

// Replaces the whole stored map, so callers must pass what readPending() returned plus their
// change, within the same transaction. Entries that could not be read disappear with this write.
// An empty map removes the row instead of storing an empty object.
void writePending(Database& db, const std::map<std::string, ConnectionSettings>& pending) {
  if (pending.empty()) {
    db.execute("DELETE FROM syncState WHERE key = ?", {toSQL(pendingConnectionsKey)});
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [syncId, settings] : pending) object[syncId] = settingsJSON(settings);
  const std::string text = object.dump();
  db.execute("INSERT OR REPLACE INTO syncState (key, data) VALUES (?, ?)",
             {toSQL(pendingConnectionsKey), toSQL(Blob(text.begin(), text.end()))});
}

}  // namespace

ConnectionSettings ConnectionSettings::of(const Account& account) {
  // Positional initialisation: the order must match the member order in ConnectionSettings.
  // Swapping the two hosts would still compile.
  return {account.imapHost, account.imapPort, account.imapSecurity,
          account.smtpHost, account.smtpPort, account.smtpSecurity};
}

void ConnectionSettings::applyTo(Account& account) const {
  account.imapHost = imapHost;
  account.imapPort = imapPort;
  account.imapSecurity = imapSecurity;
  account.smtpHost = smtpHost;
  account.smtpPort = smtpPort;
  account.smtpSecurity = smtpSecurity;
}

// The check has a direction. With hosts and ports unchanged, startTLS to tls (rank 1 to 2) passes,
// while tls to startTLS (2 to 1) needs confirmation. Ports count both ways: 993 to 143 and 143 to
// 993 both need it.
bool needsConfirmation(const ConnectionSettings& from, const ConnectionSettings& to) {
  return !sameHost(from.imapHost, to.imapHost) || !sameHost(from.smtpHost, to.smtpHost) ||
         from.imapPort != to.imapPort || from.smtpPort != to.smtpPort ||
         strength(to.imapSecurity) < strength(from.imapSecurity) ||
         strength(to.smtpSecurity) < strength(from.smtpSecurity);
}

std::vector<PendingConnectionChange> pendingConnectionChanges(const AppDatabase& db) {
  return db.dbWriter().read([](Database& d) {
    std::vector<PendingConnectionChange> changes;
    for (auto& [syncId, settings] : readPending(d)) {
      // An entry whose account no longer exists is left out of the result but stays stored, since
      // this is a read transaction.
      if (accountWithSyncId(d, syncId)) changes.push_back({syncId, std::move(settings)});
    }
    return changes;
  });
}

std::optional<Account> confirmConnectionChange(const AppDatabase& db, std::string_view syncId) {
  return db.dbWriter().write([&](Database& d) -> std::optional<Account> {
    auto pending = readPending(d);
    auto found = pending.find(std::string(syncId));
    if (found == pending.end()) return std::nullopt;
    std::optional<Account> account = accountWithSyncId(d, syncId);
    if (account) {
      found->second.applyTo(*account);
      updateRecord(d, *account);
    }
    // Erased even when no account was found, so an orphaned entry is cleaned up here. The settings
    // must be applied before this, because erasing invalidates the iterator.
    pending.erase(found);
    writePending(d, pending);
    return account;
  });
}

void declineConnectionChange(const AppDatabase& db, std::string_view syncId) {
  db.dbWriter().write([&](Database& d) {
    auto pending = readPending(d);
    // An unknown syncId erases nothing, and the stored row is then left untouched.
    if (pending.erase(std::string(syncId)) > 0) writePending(d, pending);
  });
}

std::optional<Account> accountWithSyncId(Database& db, std::string_view syncId) {
  return fetchRecord<Account>(db, "SELECT * FROM account WHERE syncId = ?", {toSQL(syncId)});
}

// The name alone decides the kind of record: with the filters prefix it is a settings group,
// otherwise it is taken as a syncId.
std::optional<cloud::Record> record(const AppDatabase& db, const cloud::RecordID& id) {
  const std::string& name = id.recordName;
  if (name.starts_with(filtersPrefix)) {
    // Cuts off the prefix: "filters.rules" loses its first 8 characters and gives the key "rules".
    std::string key = name.substr(std::string_view(filtersPrefix).size());
    auto text = db.exportSyncedSettings(key);
    if (!text || text->empty()) return std::nullopt;
    auto systemFields = db.dbWriter().read([&](Database& d) { return AppDatabase::filterSystemFields(d, key); });
    cloud::Record record = restoredOrNew(systemFields, id, filtersType);
    record.fields["json"] = *text;
    return record;
  }
  auto account = db.dbWriter().read([&](Database& d) { return accountWithSyncId(d, name); });
  if (!account || account->isDemo) return std::nullopt;
  cloud::Record record = restoredOrNew(account->ckSystemFields, id, accountType);
  record.fields["email"] = account->email;
  record.fields["username"] = account->username;
  record.fields["displayName"] = account->displayName;
  record.fields["fullName"] = account->fullName;
  record.fields["imapHost"] = account->imapHost;
  record.fields["imapPort"] = account->imapPort;
  // Enums travel as their raw texts, which applyAccountRecord() parses again. Changing a raw value
  // would make it fall back to a default there.
  record.fields["imapSecurity"] = std::string(rawValue(account->imapSecurity));
  record.fields["smtpHost"] = account->smtpHost;
  record.fields["smtpPort"] = account->smtpPort;
  record.fields["smtpSecurity"] = std::string(rawValue(account->smtpSecurity));
  record.fields["authType"] = std::string(rawValue(account->authType));
  record.fields["provider"] = std::string(rawValue(account->provider));
  record.fields["createdAt"] = account->createdAt;
  return record;
}

std::optional<Account> applyAccountRecord(const AppDatabase& db, const cloud::Record& record, Date now) {
  const std::string* email = record.text("email");
  const std::string* imapHost = record.text("imapHost");
  const std::string* smtpHost = record.text("smtpHost");
  if (!email || !imapHost || !smtpHost) return std::nullopt;
  // Kept on the account further down even when the connection settings are held back, so that
  // record() can later rebuild the upload from them.
  cloud::Bytes systemFields = record.archivedSystemFields();
  return db.dbWriter().write([&](Database& d) -> std::optional<Account> {
    std::optional<Account> account = accountWithSyncId(d, record.id.recordName);
    bool isNew = !account;
    // The settings the credentials go to now: the account's own, or, for a new account, those of
    // the account whose stored credentials it would use.
    std::optional<ConnectionSettings> confirmed;
    // Must be captured before the fields are overwritten below, as it is both the basis for the
    // comparison and the copy to restore from.
    if (account) confirmed = ConnectionSettings::of(*account);
    if (isNew) {
      auto same = fetchRecord<Account>(
          d,
          "SELECT * FROM account WHERE isDemo = 0 AND lower(email) = lower(?) AND lower(imapHost) = lower(?)\n"
          "ORDER BY id LIMIT 1",
          {toSQL(*email), toSQL(*imapHost)});
      // Leaves before anything is written, so a duplicate does not remove the demo accounts
      // either.
      if (same) return std::nullopt;
      const std::string* username = record.text("username");
      // The user name falls back to the email address, just as it does when the account is filled
      // in below, so the search uses the name the new account will get.
      auto sharing = fetchRecord<Account>(
          d, "SELECT * FROM account WHERE isDemo = 0 AND username = ? AND imapHost = ? ORDER BY id LIMIT 1",
          {toSQL(username ? *username : *email), toSQL(*imapHost)});
      if (sharing) confirmed = ConnectionSettings::of(*sharing);
      d.execute("DELETE FROM account WHERE isDemo = 1");
      account = Account{};
      account->syncId = record.id.recordName;
      // Only a starting value: a createdAt date in the record replaces it below.
      account->createdAt = now;
      account->isDemo = false;
    }
    // The fallback applies when the field is absent or not text; an empty text is kept. An
    // existing account's former value is not consulted, so a record without displayName resets it
    // to the email address.
    auto textOr = [&](const char* field, const std::string& fallback) {
      const std::string* value = record.text(field);
      return value ? *value : fallback;
    };
    account->email = *email;
    account->username = textOr("username", *email);
    account->displayName = textOr("displayName", *email);
    account->fullName = textOr("fullName", "");
    account->imapHost = *imapHost;
    const std::int64_t* imapPort = record.integer("imapPort");
    account->imapPort = imapPort ? *imapPort : 993;
    std::string imapSecurity = textOr("imapSecurity", "");
    // A missing or unknown text becomes tls, the strongest setting. SMTP below falls back to
    // startTLS instead, in line with its default port 587.
    account->imapSecurity = imapSecurity == "startTLS" ? ConnectionSecurity::startTLS
                            : imapSecurity == "none"   ? ConnectionSecurity::none
                                                       : ConnectionSecurity::tls;
    account->smtpHost = *smtpHost;
    const std::int64_t* smtpPort = record.integer("smtpPort");
    account->smtpPort = smtpPort ? *smtpPort : 587;
    account->smtpSecurity =
        connectionSecurityFromRawValue(textOr("smtpSecurity", "")).value_or(ConnectionSecurity::startTLS);
    account->authType = textOr("authType", "") == "oauth2" ? AuthType::oauth2 : AuthType::password;
    account->provider = mailProviderFromRawValue(textOr("provider", "")).value_or(MailProvider::generic);
    if (const Date* createdAt = record.date("createdAt")) account->createdAt = *createdAt;
    account->ckSystemFields = systemFields;
    account->isDemo = false;

    auto pending = readPending(d);
    // An earlier proposal is dropped whatever the new record says, since the newer one supersedes
    // it.
    const bool wasPending = pending.erase(record.id.recordName) > 0;
    // The account holds the proposed settings at this point. Say it used port 993 and the record
    // says 143: the 143 settings are stored as pending, then applyTo() puts 993 back. The proposal
    // must be copied before that restore. Other fields, such as displayName, keep the record's
    // values. A new account that shares no credentials has nothing to compare with and takes the
    // settings directly.
    if (confirmed && needsConfirmation(*confirmed, ConnectionSettings::of(*account))) {
      pending[record.id.recordName] = ConnectionSettings::of(*account);
      confirmed->applyTo(*account);
      writePending(d, pending);
    } else if (wasPending) {
      writePending(d, pending);
    }
    if (isNew) {
      insertRecord(d, *account);
      return account;
    }
    updateRecord(d, *account);
    return std::nullopt;
  });
}

}  // namespace quenvale::cloudrecords
