// Store opening figures: an existing store with 100,000 messages opened to its first query,
// and a fresh store created and migrated through all 33 steps (on disk and in memory).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"

namespace {

using quenvale::AppDatabase;
using quenvale::Database;

// Returns a path in the temporary directory without creating the folder. The random suffix keeps
// parallel runs apart, and remove_all clears anything left under the same name.
std::filesystem::path scratchFolder(const std::string& name) {
  std::random_device random;
  auto path =
      std::filesystem::temp_directory_path() / ("quenvale-store-bench-" + name + "-" + std::to_string(random()));
  std::filesystem::remove_all(path);
  return path;
}

/// A store on disk with `count` messages, each in the inbox, built once per process.
const std::filesystem::path& largeStore() {
  static const std::filesystem::path folder = [] {
    auto path = scratchFolder("large");
    auto store = AppDatabase::openShared(path);
    // All rows go in through one write call, so the 100,000 messages do not each pay for a write
    // of their own.
    store->dbWriter().write([](Database& db) {
      db.execute(
          "INSERT INTO account (email, displayName, imapHost, imapPort, imapSecurity, smtpHost, smtpPort, "
          "smtpSecurity, authType, provider, createdAt, syncId) VALUES ('a@x.org', 'A', 'imap.x.org', 993, "
          "'tls', 'smtp.x.org', 465, 'tls', 'password', 'generic', '2024-01-01 00:00:00.000', 'S')");
      // The literal account id 1 here, and mailbox id 1 further down, rely on these being the
      // first rows of a new store.
      db.execute("INSERT INTO mailbox (accountId, path, name, role) VALUES (1, 'INBOX', 'Inbox', 'inbox')");
      for (std::int64_t i = 1; i <= 100'000; ++i) {
        const std::string n = std::to_string(i);
        std::string messageId = "<";
        messageId.append(n).append("@x.org>");
        std::string subject = "Subject number ";
        subject.append(n);
        std::string snippet = "A short preview of message ";
        snippet.append(n);
        std::string body = "The body of message ";
        body.append(n).append(" with some words to index");
        // Dates lie one minute apart and rise with i: message 1 gets 1,700,000,060 seconds after
        // Date{}, message 100,000 gets 1,706,000,000.
        db.execute(
            "INSERT INTO message (accountId, messageIdHeader, subject, fromName, fromAddress, toAddresses, "
            "ccAddresses, date, snippet, size, hasAttachments, bodyText, contentHash, isNewsletter) VALUES "
            "(1, ?, ?, 'Sender', 'sender@x.org', '[{\"address\":\"a@x.org\"}]', '[]', ?, ?, 2048, 0, ?, "
            "'hash', 0)",
            {messageId, subject,
             quenvale::storeDateText(quenvale::Date{} + std::chrono::seconds(1'700'000'000 + i * 60)), snippet, body});
        // The loop counter doubles as the message's id, which holds because messages are inserted
        // in order into an empty table. Every third location is seen, which leaves 66,667 of the
        // 100,000 unread.
        db.execute(
            "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, "
            "keywords) VALUES (?, 1, ?, ?, 0, 0, '[]')",
            {i, i, i % 3 == 0});
      }
    });
    return path;
  }();
  return folder;
}

// Open an existing store (every migration already recorded) and answer a first list query.
void BM_OpenExistingStoreToFirstQuery(benchmark::State& state) {
  // Fetched ahead of the loop so that building the store is not timed.
  const auto& folder = largeStore();
  for (auto _ : state) {
    // The handle is local to the iteration, so letting go of the store is timed along with opening
    // and querying it.
    auto store = AppDatabase::openShared(folder);
    auto unread = store->dbWriter().read([](Database& db) {
      return db.fetchInt64(
          "SELECT COUNT(*) FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId "
          "WHERE b.role = 'inbox' AND l.isSeen = 0");
    });
    benchmark::DoNotOptimize(unread);
  }
  state.counters["messages"] = 100'000;
}
BENCHMARK(BM_OpenExistingStoreToFirstQuery)->Unit(benchmark::kMillisecond);

void BM_CreateAndMigrateFreshStoreOnDisk(benchmark::State& state) {
  for (auto _ : state) {
    // Choosing a new folder is left out of the time. Each iteration needs its own, or the second
    // would open a store that is already migrated.
    state.PauseTiming();
    auto folder = scratchFolder("fresh");
    // The inner block releases the store handle while the clock runs and before the folder is
    // deleted below.
    state.ResumeTiming();
    {
      auto store = AppDatabase::openShared(folder);
      benchmark::DoNotOptimize(store);
    }
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateAndMigrateFreshStoreOnDisk)->Unit(benchmark::kMillisecond);

// There is no folder to prepare or remove, so the timer runs throughout and includes destroying
// the store.
void BM_CreateAndMigrateFreshStoreInMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto store = AppDatabase::inMemory();
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_CreateAndMigrateFreshStoreInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written main, because the large store's folder outlives the benchmark that uses it and
// has to be deleted after the last run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Leaves before any store is built, so there is nothing to clean up on this path.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(largeStore());
  return 0;
}
