// The store's reads at scale: the threaded inbox at the limits the application asks for
// (through the heads statement and the ranked one, with and without kept locations, beside the
// flat list of as many rows), the sidebar's counts, full-text searches for a rare and a common
// word, the reads of a 30-message conversation, and the latency of small reads while the writer
// is held and long reads occupy the readers.
//
//   store_reads_bench --messages=1000000 [--data=DIR] [benchmark flags]
//
// The synthetic store is built once into DIR/reads-N (default DIR: store_reads_data beside the
// program) and reused by later runs; the benchmarks only read it (the writer's transaction
// under load is rolled back). synthetic_store.hpp describes the store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/store_reads/synthetic_store.hpp"
#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"

namespace {

using namespace quenvale;
using namespace benchstore;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t messageCount = 100'000;
fs::path dataFolder;

std::shared_ptr<AppDatabase>& store() {
  static std::shared_ptr<AppDatabase> opened = openOrBuild(dataFolder, messageCount);
  return opened;
}

const Layout& layout() {
  static const Layout l = lookUp(*store());
  return l;
}

// MARK: Benchmarks

/// A threaded list (the unified inbox, or sent mail) as the list shows it: heads statement (0),
/// the ranked statement (1, reached here by naming trash in `including`, which leaves a role
/// scope's rows unchanged) or unread conversations first (2), at a limit, with or without kept
/// locations (the application passes the ids of rows read since the filter was set).
void BM_InboxList(benchmark::State& state, MailboxScope scope) {
  auto& db = *store();
  const bool ranked = state.range(0) == 1;
  const bool unreadFirst = state.range(0) == 2;
  const std::int64_t limit = state.range(1);
  const bool keep = state.range(2) == 1;
  std::optional<std::set<std::int64_t>> kept;
  if (keep) {
    kept.emplace();
    for (const auto& row :
         db.messages(scope, std::nullopt, false, false, std::nullopt, MessageSort::date, false, {}, std::nullopt, 40))
      if (row.isSeen) kept->insert(row.id);
  }
  std::set<MailboxRole> including;
  if (ranked) including = {MailboxRole::trash};
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = db.messages(scope, std::nullopt, true, unreadFirst, std::nullopt, MessageSort::date, false, including,
                            kept, limit);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

/// The unified inbox flat (one row per location), newest first (unread locations first or not),
/// at a limit: the time to read that many list rows, the yardstick of the threaded lists at the
/// same limits.
void BM_InboxFlat(benchmark::State& state) {
  auto& db = *store();
  const std::int64_t limit = state.range(0);
  const bool unreadFirst = state.range(1) == 1;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = db.messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, false, unreadFirst, std::nullopt,
                            MessageSort::date, false, {}, std::nullopt, limit);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

/// totalAndUnread of every mailbox of the five accounts (the sidebar's badges); the time is for
/// all of them, `per_mailbox_ms` the mean of one.
void BM_CountsEveryMailbox(benchmark::State& state) {
  auto& db = *store();
  const auto& boxes = layout().mailboxes;
  double slowest = 0;
  for (auto _ : state) {
    for (std::int64_t box : boxes) {
      const auto started = Clock::now();
      benchmark::DoNotOptimize(db.totalAndUnread(MailboxScope::mailbox(box)));
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
  }
  state.counters["mailboxes"] = static_cast<double>(boxes.size());
  state.counters["slowest_mailbox_ms"] = slowest;
}

void BM_Count(benchmark::State& state, MailboxScope scope) {
  auto& db = *store();
  for (auto _ : state) benchmark::DoNotOptimize(db.totalAndUnread(scope));
}

void BM_UnreadCounts(benchmark::State& state) {
  auto& db = *store();
  for (auto _ : state) benchmark::DoNotOptimize(db.unreadCounts());
}

/// A search in the list: threaded, everywhere, limit 1000.
/// A search everywhere, newest first: threaded at the list's limit of 1000, or flat at 75 rows
/// as the local API's search asks.
void BM_Search(benchmark::State& state, std::string word, bool threaded) {
  auto& db = *store();
  SearchQuery query;
  query.terms = {{word, false}};
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = db.messages(MailboxScope::everywhere(), query, threaded, false, std::nullopt, MessageSort::date, false,
                            {}, std::nullopt, threaded ? 1000 : 75);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

std::int64_t longThreadId() {
  static const std::int64_t id = store()->dbWriter().read([](Database& db) {
    return *db.fetchInt64(
        "SELECT COALESCE(threadId, id) FROM message WHERE messageIdHeader = '<long-thread@bench.example>'");
  });
  return id;
}

void BM_ThreadSummaries(benchmark::State& state) {
  auto& db = *store();
  const std::int64_t thread = longThreadId();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = db.threadSummaries(thread, layout().accounts[0].inbox, false, MailboxScope::role(MailboxRole::inbox));
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ThreadMessages(benchmark::State& state) {
  auto& db = *store();
  const std::int64_t thread = longThreadId();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = db.threadMessages(thread);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

struct Rollback {};

/// Latency of a small read (0: a message by id, 1: mailboxRemovals()) while a write transaction
/// holds the writer and `longReads` threads keep running long reads (the unified inbox at the
/// application's large limit, 64000 conversations, through the heads statement).
void BM_SmallReadUnderLoad(benchmark::State& state) {
  auto& db = *store();
  const bool removals = state.range(0) == 1;
  const int longReads = static_cast<int>(state.range(1));
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> longReadsDone{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < longReads; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        benchmark::DoNotOptimize(db.messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, true, false,
                                             std::nullopt, MessageSort::date, false, {}, std::nullopt, 64'000));
        ++longReadsDone;
      }
    });
  std::thread writer([&] {
    // A batch-sized write kept open, then rolled back so the store stays as built.
    while (!stop) {
      try {
        db.dbWriter().write([&](Database& w) {
          w.execute("UPDATE messageLocation SET isAnswered = 1 - isAnswered WHERE mailboxId = ?",
                    {layout().accounts[1].inbox});
          throw Rollback{};
        });
      } catch (const Rollback&) {
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::mt19937_64 rng(3);
  std::vector<double> latencies;
  for (auto _ : state) {
    const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(messageCount));
    const auto started = Clock::now();
    if (removals)
      benchmark::DoNotOptimize(db.mailboxRemovals());
    else
      benchmark::DoNotOptimize(db.message(id));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  writer.join();
  for (auto& t : readers) t.join();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2] * 1000;
    state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10] * 1000;
    state.counters["max_ms"] = latencies.back() * 1000;
  }
  state.counters["long_reads_done"] = static_cast<double>(longReadsDone.load());
}

}  // namespace

int main(int argc, char** argv) {
  dataFolder = fs::path(argv[0]).parent_path() / "store_reads_data";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--messages="))
      messageCount = std::stoll(arg.substr(11));
    else if (arg.starts_with("--data="))
      dataFolder = arg.substr(7);
    else
      rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  store();  // build or open before any timing
  for (int form : {0, 1, 2})
    for (int limit : {1000, 64000})
      for (int keep : {0, 1})
        benchmark::RegisterBenchmark(form == 2   ? "inbox/unreadFirst"
                                     : form == 1 ? "inbox/ranked"
                                                 : "inbox/heads",
                                     BM_InboxList, MailboxScope::role(MailboxRole::inbox))
            ->Args({form, limit, keep})
            ->ArgNames({"", "limit", "kept"})
            ->Unit(benchmark::kMillisecond);
  // Sent mail, read almost whole: the unread conversations fill little of a page.
  for (int form : {0, 2})
    benchmark::RegisterBenchmark(form == 2 ? "sent/unreadFirst" : "sent/heads", BM_InboxList,
                                 MailboxScope::role(MailboxRole::sent))
        ->Args({form, 1000, 1})
        ->ArgNames({"", "limit", "kept"})
        ->Unit(benchmark::kMillisecond);
  for (int unreadFirst : {0, 1})
    for (int limit : {1000, 64000})
      benchmark::RegisterBenchmark(unreadFirst ? "inbox/flatUnreadFirst" : "inbox/flat", BM_InboxFlat)
          ->Args({limit, unreadFirst})
          ->ArgNames({"limit", ""})
          ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("counts/everyMailbox", BM_CountsEveryMailbox)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("counts/unifiedInbox", BM_Count, MailboxScope::role(MailboxRole::inbox))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("counts/everywhere", BM_Count, MailboxScope::everywhere())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("counts/unreadCounts", BM_UnreadCounts)->Unit(benchmark::kMillisecond);
  for (const bool threaded : {true, false}) {
    benchmark::RegisterBenchmark(threaded ? "search/rare" : "search/rareFlat", BM_Search, std::string(rareWord),
                                 threaded)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(threaded ? "search/common" : "search/commonFlat", BM_Search, std::string(commonWord),
                                 threaded)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("conversation/threadSummaries30", BM_ThreadSummaries)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("conversation/threadMessages30", BM_ThreadMessages)->Unit(benchmark::kMillisecond);
  for (int removals : {0, 1})
    for (int longReads : {11, 12})
      benchmark::RegisterBenchmark(removals ? "underLoad/mailboxRemovals" : "underLoad/messageById",
                                   BM_SmallReadUnderLoad)
          ->Args({removals, longReads})
          ->ArgNames({"", "longReads"})
          ->Iterations(20)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  store().reset();
  return 0;
}
