// The write-ahead log under a steady stream of small commits with reads beside them (what the
// local API's audit entries and token checks make): it is copied and starts again, so that its
// file stays within a bound however many commits there are.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/store/tests/ground/sqlite_shell.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale {
namespace {

using testing::runSQLiteShell;

TEST(WriteAheadLog, TheCommitCountMovesWithEveryCommitOfAnyConnectionOrProcessAndOnlyThen) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  auto other = AppDatabase::openShared(temp.path());  // another connection to the file
  const auto file = temp.path() / AppDatabase::fileName;
  if (runSQLiteShell(file, "SELECT 1") != 0) GTEST_SKIP() << "no sqlite3 shell";
  const auto count = [&] { return store->dbWriter().commitCount(); };
  const auto insertClient = [](const AppDatabase& db) { db.createAPIClient("Client", {APIScope::read}); };
  const auto shell = [&](const std::string& sql) { ASSERT_EQ(runSQLiteShell(file, sql), 0) << sql; };
  struct Case {
    const char* name;
    std::function<void()> step;
    bool moves;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a read here", [&] { store->apiClients(); }, false},
      {"a commit here", [&] { insertClient(*store); }, true},
      {"a read elsewhere", [&] { other->apiClients(); }, false},
      {"a commit on another connection", [&] { insertClient(*other); }, true},
      {"a read in another process", [&] { shell("SELECT count(*) FROM apiClient"); }, false},
      {"a commit in another process",
       [&] { shell("DELETE FROM apiClient WHERE id = (SELECT max(id) FROM apiClient)"); }, true},
      // The log copied into the file and started again: the same commit then leaves the log as
      // long as it was before, with other salts.
      {"the log emptied", [&] { shell("PRAGMA wal_checkpoint(TRUNCATE)"); }, false},
      {"a commit to an emptied log", [&] { shell("UPDATE apiClientVersion SET version = version + 1"); }, true},
      {"the log emptied and the same commit made again",
       [&] { shell("PRAGMA wal_checkpoint(TRUNCATE); UPDATE apiClientVersion SET version = version + 1"); }, true},
      {"a commit here after it", [&] { insertClient(*store); }, true},
  };
  insertClient(*store);
  for (const auto& test : cases) {
    const auto before = count();
    ASSERT_TRUE(before) << test.name;
    ASSERT_EQ(count(), before) << test.name;  // asked again at once
    test.step();
    const auto after = count();
    ASSERT_TRUE(after) << test.name;
    if (test.moves) {
      EXPECT_NE(after, before) << test.name;
    } else if (!std::string(test.name).starts_with("the log emptied")) {
      // Emptying the log changes no row; it may or may not move the count.
      EXPECT_EQ(after, before) << test.name;
    }
    EXPECT_EQ(count(), after) << test.name;
  }
}

TEST(WriteAheadLog, SmallCommitsWithReadsBesideThemLetTheLogStartAgain) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  const auto log = temp.path() / "kestovar.sqlite-wal";
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!done) store->dbWriter().read([](Database& db) { db.fetchInt64("SELECT COUNT(*) FROM apiClient"); });
    });
  std::uintmax_t largest = 0;
  const auto logSize = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    return error ? std::uintmax_t{0} : size;
  };
  AuditEntry entry;
  entry.clientName = "client";
  entry.action = "search_emails";
  entry.detail = std::string(200, 'd');
  // About 13 KB of log each: 270 MB of log if it never started again.
  for (int i = 0; i < 20'000; ++i) {
    entry.id.reset();
    entry.at = std::chrono::system_clock::now();
    store->dbWriter().write([&](Database& db) { insertRecord(db, entry); });
    if (i % 500 == 0) largest = std::max(largest, logSize());
  }
  done = true;
  for (auto& reader : readers) reader.join();
  largest = std::max(largest, logSize());
  // The file is cut back to 64 MiB when the log starts again; a round or two of 32 MiB more may
  // be appended first (when a reader the machine's load held up kept a checkpoint waiting).
  EXPECT_LT(largest, 160u * 1024 * 1024);
}

}  // namespace
}  // namespace quenvale
