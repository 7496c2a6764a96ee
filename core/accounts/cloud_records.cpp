#include "core/accounts/cloud_records.hpp"

#include "core/store/record_mapping.hpp"
#include "core/store/records.hpp"

namespace quenvale::cloudrecords {

namespace {

cloud::Record restoredOrNew(const std::optional<Blob>& systemFields, const cloud::RecordID& id, const char* type) {
  if (systemFields) {
    if (auto record = cloud::Record::restored(*systemFields); record && record->id == id) return *record;
  }
  cloud::Record record;
  record.id = id;
  record.recordType = type;
  return record;
}

}  // namespace

std::optional<Account> accountWithSyncId(Database& db, std::string_view syncId) {
  return fetchRecord<Account>(db, "SELECT * FROM account WHERE syncId = ?", {toSQL(syncId)});
}

std::optional<cloud::Record> record(const AppDatabase& db, const cloud::RecordID& id) {
  const std::string& name = id.recordName;
  if (name.starts_with(filtersPrefix)) {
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
  cloud::Bytes systemFields = record.archivedSystemFields();
  return db.dbWriter().write([&](Database& d) -> std::optional<Account> {
    std::optional<Account> account = accountWithSyncId(d, record.id.recordName);
    bool isNew = !account;
    if (isNew) {
      auto same = fetchRecord<Account>(
          d,
          "SELECT * FROM account WHERE isDemo = 0 AND lower(email) = lower(?) AND lower(imapHost) = lower(?)\n"
          "ORDER BY id LIMIT 1",
          {toSQL(*email), toSQL(*imapHost)});
      if (same) return std::nullopt;
      d.execute("DELETE FROM account WHERE isDemo = 1");
      account = Account{};
      account->syncId = record.id.recordName;
      account->createdAt = now;
      account->isDemo = false;
    }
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
    if (isNew) {
      insertRecord(d, *account);
      return account;
    }
    updateRecord(d, *account);
    return std::nullopt;
  });
}

}  // namespace quenvale::cloudrecords
