#pragma once
// Named migrations applied once each, in registration order, and recorded by name in the
// bookkeeping table "grdb_migrations" (one TEXT column `identifier`), the name that stores
// written by the platform's earlier builds carry, so such files open here unchanged.
//
// Each pending migration runs by itself: foreign-key enforcement is switched off for the
// connection (outside any transaction, the only place SQLite honours it), a transaction
// begins, the body runs, the name is recorded, PRAGMA foreign_key_check must find no
// violation, the transaction commits and enforcement is switched back on, also when the
// migration fails. A failed migration is rolled back whole and stops the run.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale {

class DatabaseWriter;

class Migrator {
 public:
  using Body = std::function<void(Database&)>;

  void registerMigration(std::string name, Body body);

  /// Applies every migration not yet recorded, in registration order. Recorded names that
  /// are not registered are ignored.
  void migrate(DatabaseWriter& writer) const;
  /// Applies the pending migrations up to and including `lastName` (for tests and tools).
  void migrate(DatabaseWriter& writer, std::string_view lastName) const;

  /// The registered names, in order.
  std::vector<std::string> names() const;
  /// The names recorded in the bookkeeping table (empty when it does not exist).
  static std::vector<std::string> appliedIdentifiers(DatabaseWriter& writer);

 private:
  struct Migration {
    std::string name;
    Body body;
  };
  void run(DatabaseWriter& writer, std::string_view lastName) const;

  std::vector<Migration> migrations_;
};

}  // namespace quenvale
