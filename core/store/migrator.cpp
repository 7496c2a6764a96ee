/*
 * Brings a store up to date by walking the registered migrations and running those whose names the
 * store has not recorded yet. Registration only fills a list; the work happens in one pass on the
 * writer connection, which compares that list with the names read from the bookkeeping table. A
 * body and the record of its name share a transaction, so an interrupted run resumes at the first
 * name not recorded.
 */
#include "core/store/migrator.hpp"

#include <set>

#include <sqlite3.h>

#include "core/store/database_writer.hpp"

namespace quenvale {

namespace {

constexpr const char* bookkeepingTable = "grdb_migrations";

void createBookkeeping(Database& db) {
  db.execute("CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
}

// Looks the table up first because appliedIdentifiers may ask before any migration has run, when
// selecting from it would fail.
std::vector<std::string> recorded(Database& db) {
  std::vector<std::string> names;
  bool exists =
      db.fetchInt64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {bookkeepingTable})
          .value_or(0) > 0;
  if (!exists) return names;
  db.forEach("SELECT identifier FROM grdb_migrations", {}, [&](const Row& row) { names.push_back(row.text(0)); });
  return names;
}

void setForeignKeys(Database& db, bool on) {
  // Reading the setting back with -1 as the fallback makes a missing answer fail for both on (1)
  // and off (0).
  db.execute(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
  // The pragma is a silent no-op inside a transaction: make sure it took effect.
  if (db.fetchInt64("PRAGMA foreign_keys").value_or(-1) != (on ? 1 : 0))
    throw StoreError(StoreError::Kind::misuse, SQLITE_MISUSE, "Foreign-key enforcement could not be switched");
}

}  // namespace

void Migrator::registerMigration(std::string name, Body body) {
  migrations_.push_back({std::move(name), std::move(body)});
}

std::vector<std::string> Migrator::names() const {
  std::vector<std::string> out;
  for (const auto& m : migrations_) out.push_back(m.name);
  return out;
}

std::vector<std::string> Migrator::appliedIdentifiers(DatabaseWriter& writer) {
  std::vector<std::string> names;
  writer.writeWithoutTransaction([&](Database& db) { names = recorded(db); });
  return names;
}

void Migrator::migrate(DatabaseWriter& writer) const { run(writer, {}); }

void Migrator::migrate(DatabaseWriter& writer, std::string_view lastName) const { run(writer, lastName); }

void Migrator::run(DatabaseWriter& writer, std::string_view lastName) const {
  writer.writeWithoutTransaction([&](Database& db) {
    if (db.isInsideTransaction())
      throw StoreError(StoreError::Kind::misuse, SQLITE_MISUSE, "Migrations cannot run inside a transaction");
    createBookkeeping(db);
    auto done = recorded(db);
    // Read once and not updated in the loop: a name registered twice would run twice, and its
    // second insert would break the primary key.
    std::set<std::string> applied(done.begin(), done.end());
    for (const auto& migration : migrations_) {
      if (!applied.count(migration.name)) {
        setForeignKeys(db, false);
        try {
          // IMMEDIATE takes the write lock before the body reads anything, so another connection's
          // write cannot come between its reads and its writes.
          db.execute("BEGIN IMMEDIATE");
          migration.body(db);
          db.execute("INSERT INTO grdb_migrations (identifier) VALUES (?)", {migration.name});
          bool violated = false;
          db.forEach("PRAGMA foreign_key_check", {}, [&](const Row&) { violated = true; });
          if (violated)
            throw StoreError(StoreError::Kind::sqlite, SQLITE_CONSTRAINT_FOREIGNKEY,
                             "Migration " + migration.name + " left rows that break foreign keys");
          db.execute("COMMIT");
        } catch (...) {
          // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail.
          if (db.isInsideTransaction()) {
            try {
              db.execute("ROLLBACK");
            } catch (...) {
            }
          }
          // An error from switching enforcement back on is swallowed so that the rethrow below
          // passes on the migration's own error.
          try {
            setForeignKeys(db, true);
          } catch (...) {
          }
          throw;
        }
        setForeignKeys(db, true);
      }
      // Stands outside the pending check, so a `lastName` already recorded also ends the run: with
      // A and B recorded and C pending, stopping at B runs nothing. An empty or unregistered name
      // sets no limit.
      if (!lastName.empty() && migration.name == lastName) break;
    }
  });
}

}  // namespace quenvale
