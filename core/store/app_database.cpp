/*
 * Opens the store on disk or in memory. Either way a writer goes to the constructor, which
 * migrates it before a caller gets the object.
 */
#include "core/store/app_database.hpp"

#include <system_error>

#include "core/store/migrations.hpp"
#include "core/support/data_folder.hpp"

namespace quenvale {

std::shared_ptr<AppDatabase> AppDatabase::openShared() { return openShared(applicationSupportFolder(folderName)); }

std::shared_ptr<AppDatabase> AppDatabase::openShared(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::filesystem::filesystem_error("Cannot create the store's folder", folder, error);
  // Mail and token hashes live here: only the user may enter the folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // Opened after the folder's mode is set, which also happens for a folder that existed before.
  auto pool = std::make_unique<DatabasePool>(folder / fileName);
  return std::make_shared<AppDatabase>(std::move(pool));
}

std::shared_ptr<AppDatabase> AppDatabase::inMemory() {
  return std::make_shared<AppDatabase>(std::make_unique<DatabaseQueue>());
}

// When a migration throws, construction fails and the writer is released, so no partly migrated
// store is handed out.
AppDatabase::AppDatabase(std::unique_ptr<DatabaseWriter> writer) : dbWriter_(std::move(writer)) {
  migrator().migrate(*dbWriter_);
}

const Migrator& AppDatabase::migrator() {
  // Built on first use and shared by later stores; C++ makes this initialisation thread-safe.
  static const Migrator instance = [] {
    Migrator m;
    registerMigrations(m);
    return m;
  }();
  return instance;
}

std::string AppDatabase::folded(std::string_view text) { return pelwynFold(text); }

bool AppDatabase::isEmpty() const {
  return dbWriter_->read(
      [](Database& db) { return db.fetchInt64("SELECT EXISTS (SELECT 1 FROM account)").value_or(0) == 0; });
}

}  // namespace quenvale
