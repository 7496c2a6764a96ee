#pragma once
// AppDatabase: the application's one SQLite store (kestovar.sqlite in the Kestovar data
// folder, or a private in-memory database).
//
// Every public operation is synchronous, may be called from any thread, may throw StoreError,
// and runs its whole body in exactly one transaction: a read transaction for queries, a write
// transaction for anything that changes data (rolled back whole when it fails). Results are
// value copies. Operations marked "in the caller's transaction" take the Database& of a
// transaction the caller already runs (through dbWriter().read/write) so that several steps
// can share one transaction.
//
// The operations of each area live in their own .cpp file of this folder; this header keeps
// one section per area.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/database_writer.hpp"
#include "core/store/migrator.hpp"
#include "core/store/record_mapping.hpp"
#include "core/store/records.hpp"

namespace quenvale {

class Regex;

class AppDatabase {
public:
    // MARK: Opening and access (app_database.cpp)

    /// The file name of the on-disk store.
    static constexpr const char* fileName = "kestovar.sqlite";
    /// The data folder's name under the user's data home.
    static constexpr const char* folderName = "Kestovar";

    /// Opens, creating when needed, the on-disk store in the Kestovar data folder (created with
    /// mode 0700; the database files get mode 0600) and migrates it.
    static std::shared_ptr<AppDatabase> openShared();
    /// The same in a given folder (created with mode 0700 when missing).
    static std::shared_ptr<AppDatabase> openShared(const std::filesystem::path& folder);
    /// A fresh, empty in-memory store with all migrations applied.
    static std::shared_ptr<AppDatabase> inMemory();

    /// Wraps `writer` and runs the migrator on it.
    explicit AppDatabase(std::unique_ptr<DatabaseWriter> writer);

    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    /// The owner of the connections, for code that runs its own transactions.
    DatabaseWriter& dbWriter() const { return *dbWriter_; }

    /// The 33 named migrations in registration order.
    static const Migrator& migrator();

    /// Case folding then width folding, no locale; the same routine as SQL `pelwyn_fold`.
    static std::string folded(std::string_view text);

    /// True when the account table has no row (demo accounts count as rows).
    bool isEmpty() const;

    // MARK: Stored text repairs and body patterns (body_patterns.cpp)

    /// True when `text`, after leading white space, begins with "<!doctype" or "<html" (any case).
    static bool looksLikeHTMLDocument(std::string_view text);
    /// The five rules of the markup test, in order.
    static bool passesMarkupTest(std::string_view text);
    /// The first three rules of the markup test (tag patterns only).
    static bool passesShortMarkupTest(std::string_view text);
    /// Removes CSS at-rules, then CSS rules, each match becoming one space.
    static std::string cssCleanUp(std::string_view text);
    /// HTMLReader::readableText of `text`, followed by the CSS clean-up when the result holds "{".
    static std::string readableBodyText(std::string_view text, bool plainTextSource);
    static const Regex& formattingTagPattern();
    static const Regex& attributeTagPattern();
    static const Regex& documentTagPattern();

private:
    std::unique_ptr<DatabaseWriter> dbWriter_;
};

}  // namespace quenvale
