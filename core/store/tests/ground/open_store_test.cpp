// Opening the store on disk and in memory, file permissions, connection settings, the fold.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/store/app_database.hpp"
#include "core/store/database_writer.hpp"
#include "core/store/own_reader.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale {
namespace {

int modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

TEST(OpenStore, FirstLaunchCreatesPrivateFolderAndFilesAndRunsAllMigrations) {
  testing::TempFolder temp;
  auto folder = temp.path() / "data" / "Kestovar";
  auto store = AppDatabase::openShared(folder);
  EXPECT_EQ(modeOf(folder), 0700);
  for (const char* name : {"kestovar.sqlite", "kestovar.sqlite-wal", "kestovar.sqlite-shm"})
    EXPECT_EQ(modeOf(folder / name), 0600) << name;
  auto applied = Migrator::appliedIdentifiers(store->dbWriter());
  EXPECT_EQ(applied.size(), 60u);
  EXPECT_EQ(AppDatabase::migrator().names().size(), 60u);
  EXPECT_TRUE(store->isEmpty());
  auto mode = store->dbWriter().read([](Database& db) { return db.fetchText("PRAGMA journal_mode"); });
  EXPECT_EQ(mode, "wal");
}

TEST(OpenStore, OpenShareUsesTheDataHomeKestovarFolder) {
  testing::TempFolder temp;
  ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
  auto store = AppDatabase::openShared();
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "Kestovar" / "kestovar.sqlite"));
  EXPECT_EQ(modeOf(temp.path() / "Kestovar"), 0700);
}

TEST(OpenStore, ExistingFilesWithWideModesAreNarrowed) {
  testing::TempFolder temp;
  auto folder = temp.path() / "Kestovar";
  { AppDatabase::openShared(folder); }
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "kestovar.sqlite").c_str(), 0644);
  auto store = AppDatabase::openShared(folder);
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(folder / "kestovar.sqlite"), 0600);
}

TEST(OpenStore, SecondLaunchRunsNoMigrationAndKeepsData) {
  testing::TempFolder temp;
  {
    auto store = AppDatabase::openShared(temp.path());
    store->dbWriter().write([](Database& db) { db.execute("INSERT INTO syncState (key, data) VALUES ('k', X'01')"); });
  }
  auto store = AppDatabase::openShared(temp.path());
  auto count = store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM syncState"); });
  EXPECT_EQ(count, 1);
}

TEST(OpenStore, AFileThatIsNotADatabaseFailsAndIsLeftAsItWas) {
  testing::TempFolder temp;
  const std::string junk(4096, 'x');
  { std::ofstream(temp.path() / "kestovar.sqlite") << junk; }
  EXPECT_THROW(AppDatabase::openShared(temp.path()), StoreError);
  std::ifstream in(temp.path() / "kestovar.sqlite");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, junk);
}

TEST(OpenStore, ConnectionSettings) {
  for (auto store : {AppDatabase::inMemory()}) {
    store->dbWriter().write([](Database& db) {
      EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1);
      // Double-quoted words are identifiers only.
      EXPECT_THROW(db.execute("SELECT \"not a column\""), StoreError);
    });
  }
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  store->dbWriter().read([](Database& db) {
    EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db.fetchInt64("PRAGMA busy_timeout"), 10000);
  });
  store->dbWriter().write([](Database& db) {
    EXPECT_EQ(db.fetchInt64("PRAGMA busy_timeout"), 10000);
    // Statement journals of the writer stay in memory (2), not in temporary files.
    EXPECT_EQ(db.fetchInt64("PRAGMA temp_store"), 2);
    EXPECT_EQ(db.fetchInt64("PRAGMA cache_size"), -32768);
    // The writer makes no checkpoint of its own after a commit (the pool's checkpointer does),
    // and the log is cut back after a checkpoint.
    EXPECT_EQ(db.fetchInt64("PRAGMA wal_autocheckpoint"), 0);
    EXPECT_EQ(db.fetchInt64("PRAGMA journal_size_limit"), 67108864);
  });
}

TEST(OpenStore, TheLogIsCopiedIntoTheStoreFileOnceACommitTakesItPastTheMark) {
  // The mark is 32 MiB of log after small commits and 128 MiB after large ones (those of a first
  // sync's batches): commits under it leave the log where it is, the one that takes the log past
  // it has it copied into the store file.
  constexpr int mebibyte = 1024 * 1024;
  constexpr int small = DatabasePool::checkpointPages * 4096 / mebibyte;      // 32
  constexpr int large = DatabasePool::bulkCheckpointPages * 4096 / mebibyte;  // 128
  struct Case {
    const char* name;
    /// Megabytes of each commit, under the mark then past it.
    std::vector<int> under, past;
  };
  const std::vector<Case> cases = {
      {"small commits", std::vector<int>(small * 5 / 8, 1), std::vector<int>(small * 5 / 8, 1)},
      {"large commits", {large * 5 / 8}, {large * 5 / 8}},
      {"a small commit after large ones", {large * 5 / 8}, {1}},
  };
  for (const auto& test : cases) {
    testing::TempFolder temp;
    auto store = AppDatabase::openShared(temp.path());
    const auto file = temp.path() / "kestovar.sqlite";
    const auto log = temp.path() / "kestovar.sqlite-wal";
    store->dbWriter().write([](Database& db) { db.execute("CREATE TABLE filler(bytes BLOB)"); });
    auto fileMegabytes = [&] { return static_cast<int>(std::filesystem::file_size(file) / 1'000'000); };
    const auto before = fileMegabytes();
    int filled = 0;
    auto fill = [&](const std::vector<int>& commits) {
      for (int megabytes : commits) {
        store->dbWriter().write([&](Database& db) {
          for (int i = 0; i < megabytes; ++i) db.execute("INSERT INTO filler VALUES (randomblob(1000000))");
        });
        filled += megabytes;
      }
    };
    // Only a checkpoint writes the store file: under the mark it stays as it was (a copy asked
    // for would have begun to grow it within the second).
    fill(test.under);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(fileMegabytes(), before) << test.name;
    fill(test.past);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fileMegabytes() < before + filled && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(fileMegabytes(), before + filled) << test.name;
    // Reads and writes go on as before, the first commit after the checkpoint (which may still
    // be syncing the file when the copy is seen) starting the log again.
    do fill({1});
    while (std::filesystem::file_size(log) > 67108864u && std::chrono::steady_clock::now() < deadline);
    store->dbWriter().read(
        [&](Database& db) { EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM filler"), filled) << test.name; });
    EXPECT_LE(std::filesystem::file_size(log), 67108864u) << test.name;
  }
}

TEST(OpenStore, AWriteWaitsForTheLockOfAnotherProcessInsteadOfFailing) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  // Another process (here a connection of its own) holds the write lock for a moment.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((temp.path() / "kestovar.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<bool> released = false;
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_NO_THROW(store->dbWriter().write([](Database& db) { db.execute("CREATE TABLE waited (x)"); }));
  EXPECT_TRUE(released);
  holder.join();
  sqlite3_close(other);
}

TEST(OpenStore, ASecondStoreOnTheSameFileLeavesTheLocksOfTheFirstInPlace) {
  // While its connections are open the store holds a shared lock on the file. Another process
  // that found none (the SQLite shell, on closing) would copy the log into the file and remove
  // it while this process's connections still wrote to it.
  testing::TempFolder temp;
  const auto file = temp.path() / "kestovar.sqlite";
  // Asked by another process: the lock bytes SQLite takes a shared lock on.
  const auto sharedLockHeld = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 0x40000002;  // the shared range after the pending and reserved bytes
      probe.l_len = 510;
      const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
      ::_exit(held ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  auto first = AppDatabase::openShared(temp.path());
  ASSERT_TRUE(sharedLockHeld());
  auto second = AppDatabase::openShared(temp.path());
  EXPECT_TRUE(sharedLockHeld());
  second.reset();
  EXPECT_TRUE(sharedLockHeld());
}

TEST(OpenStore, ReadsRefuseWritesOnDiskAndInMemory) {
  testing::TempFolder temp;
  for (auto store : {AppDatabase::openShared(temp.path()), AppDatabase::inMemory()}) {
    try {
      store->dbWriter().read([](Database& db) { db.execute("INSERT INTO syncState (key, data) VALUES ('k', X'01')"); });
      FAIL() << "write inside a read transaction succeeded";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.primaryCode(), SQLITE_READONLY);
    }
    // The in-memory connection is writable again afterwards.
    store->dbWriter().write([](Database& db) { db.execute("INSERT INTO syncState (key, data) VALUES ('k', X'01')"); });
  }
}

TEST(OpenStore, AFailedWriteLeavesTheStoreAsItWas) {
  auto store = AppDatabase::inMemory();
  EXPECT_THROW(store->dbWriter().write([](Database& db) {
    db.execute("INSERT INTO syncState (key, data) VALUES ('a', X'01')");
    db.execute("INSERT INTO syncState (key, data) VALUES ('a', X'02')");  // UNIQUE violation
  }),
               StoreError);
  auto count = store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM syncState"); });
  EXPECT_EQ(count, 0);
}

TEST(OpenStore, NestedTransactionOnTheSameThreadIsRefusedNotDeadlocked) {
  auto store = AppDatabase::inMemory();
  try {
    store->dbWriter().write([&](Database&) { store->dbWriter().read([](Database&) {}); });
    FAIL() << "nested transaction was accepted";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::misuse);
  }
}

TEST(OpenStore, ConcurrentWritesAndSnapshotReads) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  std::thread a(
      [&] { store->dbWriter().write([](Database& db) { db.execute("INSERT INTO syncState VALUES ('a', X'01')"); }); });
  std::thread b(
      [&] { store->dbWriter().write([](Database& db) { db.execute("INSERT INTO syncState VALUES ('b', X'01')"); }); });
  a.join();
  b.join();

  // A read issued during a long write sees the state before that write.
  std::atomic<bool> inserted{false}, readDone{false};
  std::thread writer([&] {
    store->dbWriter().write([&](Database& db) {
      db.execute("INSERT INTO syncState VALUES ('c', X'01')");
      inserted = true;
      while (!readDone) std::this_thread::yield();
    });
  });
  while (!inserted) std::this_thread::yield();
  auto during = store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM syncState"); });
  readDone = true;
  writer.join();
  auto after = store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM syncState"); });
  EXPECT_EQ(during, 2);
  EXPECT_EQ(after, 3);
}

TEST(OpenStore, AShortReadDoesNotWaitBehindTwelveLongReads) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  constexpr int pooled = DatabasePool::maximumReaderCount;
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> longReads;
  for (int i = 0; i < pooled; ++i) {
    longReads.emplace_back([&] {
      store->dbWriter().read([&](Database&) {
        ++holding;
        while (!release) std::this_thread::yield();
      });
    });
  }
  while (holding < pooled) std::this_thread::yield();
  // Every pooled reader is taken; this read must still be served (it would hang otherwise).
  auto count = store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM syncState"); });
  EXPECT_EQ(count, 0);
  release = true;
  for (auto& thread : longReads) thread.join();
  EXPECT_EQ(store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM syncState"); }), 0);
}

TEST(OpenStore, ShortReadsBehindTwelveLongReadsShareOneSpareConnection) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  constexpr int pooled = DatabasePool::maximumReaderCount;
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> longReads;
  auto holdOne = [&] {
    longReads.emplace_back([&] {
      store->dbWriter().read([&](Database&) {
        ++holding;
        while (!release) std::this_thread::yield();
      });
    });
  };
  for (int i = 0; i < pooled; ++i) holdOne();
  while (holding < pooled) std::this_thread::yield();
  // A setting of the connection tells whether the second short read runs on the first one's
  // connection: the spare is kept open between them.
  store->dbWriter().read([](Database& db) { db.execute("PRAGMA cache_size = 1234"); });
  EXPECT_EQ(store->dbWriter().read([](Database& db) { return db.fetchInt64("PRAGMA cache_size"); }), 1234);
  // With the spare taken by a thirteenth long read, a short read is still served.
  holdOne();
  while (holding < pooled + 1) std::this_thread::yield();
  EXPECT_EQ(store->dbWriter().read([](Database& db) { return db.fetchInt64("PRAGMA cache_size"); }),
            -Database::pageCacheKiB);
  release = true;
  for (auto& thread : longReads) thread.join();
}

TEST(OpenStore, AThreadWithItsOwnReaderKeepsItWhileThePoolAndTheSpareAreTaken) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  keepOwnReader(store->dbWriter());
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> longReads;
  // Every pooled reader and the spare are held by other threads.
  for (int i = 0; i < DatabasePool::maximumReaderCount + 1; ++i) {
    longReads.emplace_back([&] {
      store->dbWriter().read([&](Database&) {
        ++holding;
        while (!release) std::this_thread::yield();
      });
    });
  }
  while (holding < DatabasePool::maximumReaderCount + 1) std::this_thread::yield();
  // A setting of the connection tells that both reads of this thread ran on one connection
  // kept for it, and that a read of another thread did not get it.
  store->dbWriter().read([](Database& db) { db.execute("PRAGMA cache_size = 4321"); });
  EXPECT_EQ(store->dbWriter().read([](Database& db) { return db.fetchInt64("PRAGMA cache_size"); }), 4321);
  std::int64_t elsewhere = 0;
  std::thread other(
      [&] { elsewhere = *store->dbWriter().read([](Database& db) { return db.fetchInt64("PRAGMA cache_size"); }); });
  other.join();
  EXPECT_NE(elsewhere, 4321);
  // A read nested in one of this thread's reads takes another connection instead of failing.
  store->dbWriter().read([&](Database& outer) {
    EXPECT_EQ(outer.fetchInt64("PRAGMA cache_size"), 4321);
    EXPECT_NE(store->dbWriter().read([](Database& db) { return db.fetchInt64("PRAGMA cache_size"); }), 4321);
  });
  release = true;
  for (auto& thread : longReads) thread.join();
}

TEST(OpenStore, AReaderOpenedOnAnotherThreadIsKeptAndSeesLaterWrites) {
  testing::TempFolder temp;
  auto store = AppDatabase::openShared(temp.path());
  std::unique_ptr<Database> opened;
  std::thread opener([&] {
    opened = openOwnReader(store->dbWriter());
    opened->execute("PRAGMA cache_size = 4321");  // marks the connection
  });
  opener.join();
  ASSERT_TRUE(opened);
  store->dbWriter().write([](Database& db) { db.execute("CREATE TABLE later (x INTEGER)"); });
  keepOwnReader(store->dbWriter(), std::move(opened));
  store->dbWriter().read([](Database& db) {
    EXPECT_EQ(db.fetchInt64("PRAGMA cache_size"), 4321);
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM later"), 0);
  });
  EXPECT_FALSE(openOwnReader(AppDatabase::inMemory()->dbWriter()));
}

TEST(OpenStore, PelwynFold) {
  auto store = AppDatabase::inMemory();
  store->dbWriter().read([](Database& db) {
    auto fold = [&](const std::string& expression) { return db.fetchText("SELECT pelwyn_fold(" + expression + ")"); };
    EXPECT_EQ(fold("'\xC3\x89"
                   "COLE'"),
              "\xC3\xA9"
              "cole");                                                              // ÉCOLE -> école
    EXPECT_EQ(fold("'\xEF\xBC\xA6\xEF\xBD\x89\xEF\xBD\x8C\xEF\xBD\x85'"), "file");  // full-width File
    EXPECT_EQ(fold("NULL"), std::nullopt);
    EXPECT_EQ(fold("42"), std::nullopt);
    EXPECT_EQ(fold("4.5"), std::nullopt);
    EXPECT_EQ(fold("X'4142'"), "ab");
    EXPECT_EQ(fold("X'FF'"), std::nullopt);
    EXPECT_THROW(db.fetchText("SELECT pelwyn_fold('a', 'b')"), StoreError);
  });
  EXPECT_EQ(AppDatabase::folded("\xC3\x89"
                                "COLE"),
            "\xC3\xA9"
            "cole");
}

}  // namespace
}  // namespace quenvale

namespace quenvale {
namespace {

TEST(Connection, StatementsRunAgainFromTheirOwnRowsAndManyDistinctTexts) {
  auto store = AppDatabase::inMemory();
  store->dbWriter().write([](Database& db) {
    db.execute("CREATE TEMP TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    const char* select = "SELECT n FROM t WHERE n >= ? ORDER BY n";
    std::vector<std::int64_t> pairs;
    db.forEach(select, {1}, [&](const Row& outer) {
      db.forEach(select, {outer.int64("n")}, [&](const Row& inner) { pairs.push_back(inner.int64("n")); });
    });
    EXPECT_EQ(pairs, (std::vector<std::int64_t>{1, 2, 3, 2, 3, 3}));
    for (int i = 0; i < 600; ++i)
      EXPECT_EQ(db.fetchInt64("SELECT " + std::to_string(i) + " + n FROM t WHERE n = 1"), i + 1);
    EXPECT_THROW(db.execute("UPDATE t SET n = ? WHERE n = ?", {1}), StoreError);
    EXPECT_THROW(db.execute("UPDATE t SET n = ?", {1, 2}), StoreError);
    // A script binds its arguments across its statements and stops at the first error.
    db.execute("UPDATE t SET n = n + ? WHERE n = 1; UPDATE t SET n = n + ? WHERE n = 2;", {10, 20});
    EXPECT_EQ(db.fetchInt64s("SELECT n FROM t ORDER BY n"), (std::vector<std::int64_t>{3, 11, 22}));
    EXPECT_THROW(db.execute("UPDATE t SET n = 0; SELECT * FROM missing; UPDATE t SET n = 5;"), StoreError);
  });
}

}  // namespace
}  // namespace quenvale
