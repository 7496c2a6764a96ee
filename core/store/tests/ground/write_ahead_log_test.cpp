// The write-ahead log under a steady stream of small commits with reads beside them (what the
// local API's audit entries and token checks make): it is copied and starts again, so that its
// file stays within a bound however many commits there are.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale {
namespace {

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
