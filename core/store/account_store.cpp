// The account list: reading, the duplicate check, adding (which retires the demo data),
// renaming and deleting.

#include "core/store/app_database.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

namespace {

// SQLite's lower() folds ASCII letters only, so two addresses that differ in the case of
// other letters are different accounts.
constexpr const char* existingAccountSQL =
    "SELECT * FROM account WHERE isDemo = 0 AND lower(email) = lower(?) AND lower(imapHost) = lower(?)\n"
    "ORDER BY id LIMIT 1";

// The address is put in by plain text replacement and not by a format function, so a percent sign
// in it has no effect. If a translation lacks the "%s", the address goes in front of the text and
// is still shown.
std::string duplicateDescription(const std::string& email) {
  // The localised text keeps the address as its one argument.
  std::string text = localized("%s is already in Pelwyn.");
  if (auto at = text.find("%s"); at != std::string::npos) return text.replace(at, 2, email);
  return email + text;
}

}  // namespace

// The base class is initialised before the member, so the description is built while `email` is
// still intact; only then is it moved.
AppDatabase::DuplicateAccountError::DuplicateAccountError(std::string email)
    : std::runtime_error(duplicateDescription(email)), email(std::move(email)) {}

std::vector<Account> AppDatabase::realAccounts() const {
  return dbWriter_->read(
      [](Database& db) { return fetchRecords<Account>(db, "SELECT * FROM account WHERE isDemo = 0 ORDER BY id"); });
}

std::vector<Account> AppDatabase::accounts() const {
  return dbWriter_->read([](Database& db) { return fetchRecords<Account>(db, "SELECT * FROM account ORDER BY id"); });
}

std::optional<Account> AppDatabase::account(std::int64_t id) const {
  return dbWriter_->read([&](Database& db) { return account(db, id); });
}

// For callers already inside a transaction: it runs on their `db` and opens no read of its own.
std::optional<Account> AppDatabase::account(Database& db, std::int64_t id) { return fetchRecordById<Account>(db, id); }

// Uses the same query as `addAccount`, so both agree on what a duplicate is. Demo accounts never
// match.
std::optional<Account> AppDatabase::existingAccount(std::string_view email, std::string_view imapHost) const {
  return dbWriter_->read([&](Database& db) {
    return fetchRecord<Account>(db, existingAccountSQL, {toSQL(email), toSQL(imapHost)});
  });
}

// Leaves out the oldest account of each group: if ids 3, 5 and 8 share address and host, 5 and 8
// are returned.
std::vector<Account> AppDatabase::duplicateAccounts() const {
  return dbWriter_->read([](Database& db) {
    return fetchRecords<Account>(
        db,
        "SELECT a.* FROM account a\n"
        "WHERE a.isDemo = 0 AND EXISTS (\n"
        "    SELECT 1 FROM account b WHERE b.isDemo = 0 AND b.id < a.id\n"
        "      AND lower(b.email) = lower(a.email) AND lower(b.imapHost) = lower(a.imapHost))");
  });
}

// The check, the removal of demo accounts and the insert share one write transaction, so no other
// write can slip in between. For a duplicate it throws before the delete, and the demo data stays.
Account AppDatabase::addAccount(Account account) const {
  return dbWriter_->write([&](Database& db) {
    if (fetchRecord<Account>(db, existingAccountSQL, {toSQL(account.email), toSQL(account.imapHost)}))
      throw DuplicateAccountError(account.email);
    db.execute("DELETE FROM account WHERE isDemo = 1");
    insertRecord(db, account);
    return account;
  });
}

// An unknown id matches no row and isn't reported.
void AppDatabase::updateAccountNames(std::int64_t id, std::string_view fullName, std::string_view displayName) const {
  dbWriter_->write([&](Database& db) {
    db.execute("UPDATE account SET fullName = ?, displayName = ? WHERE id = ?",
               {toSQL(fullName), toSQL(displayName), id});
  });
}

void AppDatabase::deleteAccount(std::int64_t id) const {
  dbWriter_->write([&](Database& db) { db.execute("DELETE FROM account WHERE id = ?", {id}); });
}

}  // namespace quenvale
