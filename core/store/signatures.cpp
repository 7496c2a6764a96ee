// Signatures and their two account links: which signatures are used with an account
// (signatureAccount) and the account's default among them (accountSignature). Every operation
// keeps each default pair also a used pair.

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"

namespace quenvale {

std::vector<Signature> AppDatabase::signatures() const {
  return dbWriter().read(
      [](Database& db) { return fetchRecords<Signature>(db, "SELECT * FROM signature ORDER BY name"); });
}

std::map<std::int64_t, std::int64_t> AppDatabase::defaultSignatures() const {
  return dbWriter().read([](Database& db) {
    std::map<std::int64_t, std::int64_t> out;
    db.forEach("SELECT accountId, signatureId FROM accountSignature", {},
               [&](const Row& row) { out.emplace(row.int64("accountId"), row.int64("signatureId")); });
    return out;
  });
}

std::map<std::int64_t, std::set<std::int64_t>> AppDatabase::signatureAccounts() const {
  return dbWriter().read([](Database& db) {
    std::map<std::int64_t, std::set<std::int64_t>> out;
    db.forEach("SELECT accountId, signatureId FROM signatureAccount", {},
               [&](const Row& row) { out[row.int64("accountId")].insert(row.int64("signatureId")); });
    return out;
  });
}

Signature AppDatabase::saveSignature(Signature signature) const {
  dbWriter().write([&](Database& db) {
    // A record whose row is gone is inserted again under its own id.
    if (!signature.id || !updateRecord(db, signature)) insertRecord(db, signature);
  });
  return signature;
}

void AppDatabase::deleteSignature(std::int64_t id) const {
  dbWriter().write([&](Database& db) { db.execute("DELETE FROM signature WHERE id = ?", {id}); });
}

void AppDatabase::setSignature(std::int64_t signatureId, bool assigned, std::int64_t accountId) const {
  dbWriter().write([&](Database& db) {
    if (assigned) {
      db.execute("INSERT OR IGNORE INTO signatureAccount (signatureId, accountId) VALUES (?, ?)",
                 {signatureId, accountId});
      // The first signature used with an account becomes its default.
      db.execute("INSERT OR IGNORE INTO accountSignature (accountId, signatureId) VALUES (?, ?)",
                 {accountId, signatureId});
      return;
    }
    db.execute("DELETE FROM signatureAccount WHERE signatureId = ? AND accountId = ?", {signatureId, accountId});
    auto current = db.fetchInt64("SELECT signatureId FROM accountSignature WHERE accountId = ?", {accountId});
    if (!current || *current != signatureId) return;
    // The default went: the lowest id still used with the account takes its place.
    auto next = db.fetchInt64("SELECT MIN(signatureId) FROM signatureAccount WHERE accountId = ?", {accountId});
    if (!next) {
      db.execute("DELETE FROM accountSignature WHERE accountId = ?", {accountId});
    } else {
      db.execute("UPDATE accountSignature SET signatureId = ? WHERE accountId = ?", {*next, accountId});
    }
  });
}

void AppDatabase::setDefaultSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId) const {
  dbWriter().write([&](Database& db) {
    if (!signatureId) {
      db.execute("DELETE FROM accountSignature WHERE accountId = ?", {accountId});
      return;
    }
    db.execute("INSERT OR IGNORE INTO signatureAccount (signatureId, accountId) VALUES (?, ?)",
               {*signatureId, accountId});
    db.execute("INSERT OR REPLACE INTO accountSignature (accountId, signatureId) VALUES (?, ?)",
               {accountId, *signatureId});
  });
}

}  // namespace quenvale
