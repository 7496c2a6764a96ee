// The history backfill of a 1,400-message inbox, run in a child process and killed (SIGKILL) at
// random points of its batches, then run to its end: right after every kill the store passes
// SQLite's checks and holds every UID and every message at most once, and the messages it holds
// are one unbroken run of UIDs from the newest down (a batch and the progress it claims are
// stored together or not at all, so nothing below them is skipped); the last run leaves every
// message of the server stored exactly once and the mailbox closed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/sync/tests/engine_support.hpp"

namespace quenvale {
namespace backfill_kill_dovecot_test {

using namespace engine_testing;

constexpr int user = 115;
constexpr int messages = 1400;
constexpr int batch = 50;

/// How a run of the child went: its exit code (or minus the signal that ended it), the backfill
/// batches it reported stored, and whether it got to its end.
struct ChildRun {
  int status = 0;
  int batches = 0;
  bool ended = false;
};

/// When to kill a run: once the pass is through and `afterBatches` batches are stored, `delay`
/// later (a batch takes a few tens of milliseconds to fetch and store).
struct KillPoint {
  int afterBatches = 0;
  std::chrono::milliseconds delay{0};
};

/// One pass and backfill of the pool user into the store folder, in the crash child; killed with
/// SIGKILL at `kill` when given.
ChildRun runChild(const std::filesystem::path& store, std::optional<KillPoint> kill) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("no pipe");
  // Everything the child needs is made before fork(): only exec-safe calls follow there.
  const std::string folder = store.string();
  const std::string index = std::to_string(user);
  const std::string echo = std::to_string(pipeFds[1]);
  const std::string size = std::to_string(batch);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::execl(KESTOVAR_SYNC_CRASH_CHILD, KESTOVAR_SYNC_CRASH_CHILD, folder.c_str(), index.c_str(), echo.c_str(),
            size.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ChildRun outcome;
  bool passed = false;
  bool killed = false;
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      if (line == "=pass") passed = true;
      if (line == "=batch") ++outcome.batches;
      if (line == "=done") outcome.ended = true;
      line.clear();
    }
    if (kill && !killed && passed && outcome.batches >= kill->afterBatches) {
      std::this_thread::sleep_for(kill->delay);
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

/// The inbox's stored UIDs in order.
std::vector<std::int64_t> storedUIDs(AppDatabase& db) {
  return db.dbWriter().read([](Database& reader) {
    return reader.fetchInt64s(
        "SELECT l.uid FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId WHERE b.path = 'INBOX' "
        "ORDER BY l.uid");
  });
}

/// What the store must hold at any moment, even right after a kill; `newest` is the server's
/// newest UID.
void expectIntact(AppDatabase& db, std::int64_t newest, const std::string& when) {
  db.dbWriter().read([&](Database& reader) {
    EXPECT_EQ(reader.fetchText("PRAGMA integrity_check"), "ok") << when;
    EXPECT_EQ(reader.fetchInt64("SELECT COUNT(*) FROM (SELECT 1 FROM messageLocation GROUP BY mailboxId, uid "
                                "HAVING COUNT(*) > 1)"),
              0)
        << when;
    EXPECT_EQ(reader.fetchInt64("SELECT COUNT(*) - COUNT(DISTINCT messageIdHeader) FROM message"), 0) << when;
    EXPECT_EQ(reader.fetchInt64("SELECT COUNT(*) FROM message"),
              reader.fetchInt64("SELECT COUNT(*) FROM messageLocation"))
        << when;
  });
  EXPECT_NO_THROW(db.dbWriter().write([](Database& writer) {
    writer.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')");
  })) << when;
  // One unbroken run from the newest message down: the next batch starts below the lowest UID
  // stored, so a hole here would never be filled.
  const auto uids = storedUIDs(db);
  if (!uids.empty()) {
    EXPECT_EQ(uids.back(), newest) << when;
    EXPECT_EQ(uids.back() - uids.front() + 1, static_cast<std::int64_t>(uids.size())) << when;
  }
}

TEST(BackfillKill, AKilledBackfillStoresEveryMessageOnceInTheEnd) {
  const auto folder = std::filesystem::temp_directory_path() / ("kestovar-backfill-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The inbox emptied of what an earlier run left (UIDs are never given again), then filled.
  asio::io_context io;
  SecondClient other(io, user);
  if (const auto left = other.flagSets("INBOX").all; !left.isEmpty()) {
    other.store("INBOX", left.ranges().front().lower, left.ranges().back().upper, {tarnwick::Flag::deleted},
                tarnwick::StoreData::StoreType::add);
    other.expunge("INBOX");
  }
  Maildir maildir(user);
  maildir.deliverMany("", 1, messages);
  std::vector<std::int64_t> all;
  const FlagSets server = other.flagSets("INBOX");
  for (const auto& range : server.all.ranges())
    for (std::int64_t uid = range.lower; uid <= range.upper; ++uid) all.push_back(uid);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(messages));
  const std::int64_t newest = all.back();

  std::mt19937 random(20261217);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // The inbox's first pull takes the newest 300; the backfill the rest in batches.
  const int batches = (messages - 300 + batch - 1) / batch;
  const int kills = 5;
  int killedMidway = 0;
  for (int round = 0; killedMidway < kills && round < kills + 3; ++round) {
    const std::string name = "round " + std::to_string(round);
    const std::int64_t before = static_cast<std::int64_t>(storedUIDs(*AppDatabase::openShared(folder)).size());
    // Spread over what is left of the backfill, so that every round has batches to land in.
    const int left = std::max(1, (messages - static_cast<int>(before)) / batch);
    const KillPoint point{uniform(0, std::min(left, batches) / 4), std::chrono::milliseconds(uniform(0, 60))};
    const ChildRun killed = runChild(folder, point);
    EXPECT_NE(killed.status, 1) << name;
    if (killed.status == -SIGKILL && !killed.ended) ++killedMidway;
    auto db = AppDatabase::openShared(folder);
    expectIntact(*db, newest, name + ", after the kill");
    std::printf("%s: %lld stored before, killed after batch %d + %lld ms%s, %zu stored after\n", name.c_str(),
                static_cast<long long>(before), point.afterBatches, static_cast<long long>(point.delay.count()),
                killed.ended ? " (the run had ended)" : "", storedUIDs(*db).size());
  }
  EXPECT_EQ(killedMidway, kills) << "runs killed before they ended";

  const ChildRun last = runChild(folder, std::nullopt);
  ASSERT_EQ(last.status, 0);
  EXPECT_TRUE(last.ended);
  auto db = AppDatabase::openShared(folder);
  expectIntact(*db, newest, "at the end");
  EXPECT_EQ(storedUIDs(*db), all);
  db->dbWriter().read([](Database& reader) {
    EXPECT_EQ(reader.fetchInt64("SELECT COUNT(*) FROM message"), messages);
    EXPECT_EQ(reader.fetchInt64("SELECT backfillDone FROM mailbox WHERE path = 'INBOX'"), 1);
  });
  EXPECT_TRUE(db->downloadProgress().isComplete());
  std::filesystem::remove_all(folder);
}

}  // namespace backfill_kill_dovecot_test
}  // namespace quenvale
