// Costs of the queue replay with the server side left out (a runner that does nothing): rows
// replayed per second from an on-disk store, and the cost of a pass in which one account's long
// backlog waits out its back-off while another account's row goes through.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>
#include <filesystem>

#include "core/offline/queue_replay.hpp"

namespace {

using namespace quenvale;

struct NoServer : ServerActionRunner {
  bool failing = false;
  asio::awaitable<void> push(FlagChange, std::vector<ServerLocation>) override {
    if (failing) throw std::runtime_error("Connection refused");
    co_return;
  }
  asio::awaitable<void> pushErase(std::vector<ServerLocation>) override { co_return; }
  asio::awaitable<void> pushMove(std::vector<ServerLocation>, MailboxRole, MoveDone, MoveRecord) override { co_return; }
  asio::awaitable<void> pushMove(std::vector<ServerLocation>, std::int64_t, MoveDone, MoveRecord) override {
    co_return;
  }
};

struct Store {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("replay-bench-" + std::to_string(::getpid()));
  std::shared_ptr<AppDatabase> db;
  std::vector<std::int64_t> accounts;

  explicit Store(int accountCount) {
    std::filesystem::remove_all(folder);
    db = AppDatabase::openShared(folder);
    for (int i = 0; i < accountCount; ++i) {
      Account a =
          Account::make(std::nullopt, "user" + std::to_string(i) + "@example.org", std::nullopt, "", "", "127.0.0.1",
                        993, ConnectionSecurity::tls, "127.0.0.1", 465, ConnectionSecurity::tls, AuthType::password,
                        MailProvider::generic, Date(std::chrono::seconds(1'700'000'000)), false);
      db->dbWriter().write([&](Database& d) { insertRecord(d, a); });
      accounts.push_back(*a.id);
    }
  }
  ~Store() {
    db.reset();
    std::filesystem::remove_all(folder);
  }
  void queue(std::int64_t account, int rows) {
    std::vector<ServerLocation> places;
    for (int i = 0; i < rows; ++i) places.push_back({i + 1, account, "INBOX", i + 1, 7});
    db->dbWriter().write([&](Database& d) {
      for (const auto& place : places) AppDatabase::writePendingOps(d, PendingAction::seen(true), {place});
    });
  }
};

std::int64_t replayOnce(const std::shared_ptr<QueueReplay>& replay, asio::io_context& io) {
  auto result = asio::co_spawn(io, replay->replay(), asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

// Every row done and deleted, one write transaction each.
void ReplayRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Store store(1);
  auto runner = std::make_shared<NoServer>();
  asio::io_context io;
  auto replay = QueueReplay::make(io.get_executor(), {store.db, runner, nullptr, nullptr, nullptr});
  for (auto _ : state) {
    state.PauseTiming();
    store.queue(store.accounts[0], rows);
    state.ResumeTiming();
    benchmark::DoNotOptimize(replayOnce(replay, io));
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(ReplayRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One account's backlog waits out its back-off: a pass reads the queue and skips the backlog.
void PassWithABackedOffBacklog(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Store store(1);
  store.queue(store.accounts[0], rows);
  auto runner = std::make_shared<NoServer>();
  runner->failing = true;
  asio::io_context io;
  auto replay = QueueReplay::make(io.get_executor(), {store.db, runner, nullptr, nullptr, nullptr});
  replayOnce(replay, io);  // the first row waits; the account backs off
  for (auto _ : state) benchmark::DoNotOptimize(replayOnce(replay, io));
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(PassWithABackedOffBacklog)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
