#pragma once
// The owner of the store's connections and the only way to run a transaction.
//
//  - DatabasePool (on disk): one writer connection, serialised, and up to 12 pooled reader
//    connections opened on demand, in write-ahead-log mode; readers see the last committed state
//    and never wait for the writer. When all pooled readers stay busy, a read opens a short-lived
//    connection of its own instead of waiting behind long reads.
//  - DatabaseQueue (in memory): one serial connection for reads and writes alike.
//
// read() runs its body in a read-only transaction, write() in a write transaction that is
// rolled back whole when the body throws; the error then reaches the caller unchanged.
// Transactions do not nest: starting one on a thread that already holds a write (or, for the
// in-memory queue, any transaction) throws StoreError of kind `misuse` instead of deadlocking;
// store code that runs inside a caller's transaction takes the caller's Database& instead.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale {

class DatabaseWriter {
 public:
  virtual ~DatabaseWriter() = default;

  template <class F>
  auto read(F&& body) -> std::invoke_result_t<F, Database&> {
    return run(&DatabaseWriter::readTransaction, std::forward<F>(body));
  }
  /// read() without BEGIN and COMMIT around the body, for a body that reads with one statement,
  /// or reads with further statements only from the row function of one being stepped: SQLite
  /// keeps a connection's implicit read transaction until its last active statement is reset,
  /// so those statements see the same committed state as the first. Two statements run one
  /// after the other may see different states.
  template <class F>
  auto readInStatement(F&& body) -> std::invoke_result_t<F, Database&> {
    return run(&DatabaseWriter::statementRead, std::forward<F>(body));
  }
  template <class F>
  auto write(F&& body) -> std::invoke_result_t<F, Database&> {
    return run(&DatabaseWriter::writeTransaction, std::forward<F>(body));
  }
  /// The writer connection with no transaction around the body (the migrator needs this to
  /// switch foreign-key enforcement, which SQLite ignores inside a transaction).
  virtual void writeWithoutTransaction(const std::function<void(Database&)>& body) = 0;

  /// True when this is the in-memory serial connection.
  virtual bool isInMemory() const = 0;

  /// Advances by one when a write begins and again when it ends (committed or not): an even
  /// value that is the same before and after a read means no write ran meanwhile, and a read
  /// made under it stays true until the value changes.
  std::uint64_t writeMark() const { return writeMark_.load(std::memory_order_acquire); }

  /// A count that moves with every commit made to the store since an earlier call, by any
  /// connection of this process or of another one (the SQLite shell included): two equal values
  /// mean nothing was committed between the two calls, so what was read after the first still
  /// holds at the second. One statement outside any transaction; nothing when it cannot be
  /// told (a write is under way on the in-memory store, or the statement failed).
  virtual std::optional<std::uint64_t> commitCount() const = 0;

 protected:
  virtual void readTransaction(const std::function<void(Database&)>& body) = 0;
  virtual void writeTransaction(const std::function<void(Database&)>& body) = 0;
  /// The body on a reader as readInStatement() says; a read transaction where there is no
  /// cheaper way.
  virtual void statementRead(const std::function<void(Database&)>& body) { readTransaction(body); }

  /// Runs `body` inside a transaction begun with `begin` on `db`; commits, or rolls back and
  /// rethrows.
  static void inTransaction(Database& db, const char* begin, const std::function<void(Database&)>& body);

  /// Marks a write from its start to its end (see writeMark); made while the writer is held.
  struct WriteSpan {
    explicit WriteSpan(const DatabaseWriter* w) : writer(w) {
      writer->writeMark_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~WriteSpan() { writer->writeMark_.fetch_add(1, std::memory_order_acq_rel); }
    WriteSpan(const WriteSpan&) = delete;
    WriteSpan& operator=(const WriteSpan&) = delete;
    const DatabaseWriter* writer;
  };

 private:
  mutable std::atomic<std::uint64_t> writeMark_{0};

  template <class F>
  auto run(void (DatabaseWriter::*transaction)(const std::function<void(Database&)>&), F&& body)
      -> std::invoke_result_t<F, Database&> {
    using R = std::invoke_result_t<F, Database&>;
    if constexpr (std::is_void_v<R>) {
      (this->*transaction)([&](Database& db) { body(db); });
    } else {
      std::optional<R> result;
      (this->*transaction)([&](Database& db) { result.emplace(body(db)); });
      return std::move(*result);
    }
  }
};

class DatabasePool final : public DatabaseWriter {
 public:
  static constexpr int maximumReaderCount = 12;
  /// Pages of write-ahead log (32 MiB of 4 KiB pages) after which it is copied into the store
  /// file.
  static constexpr int checkpointPages = 8192;
  /// The same after a commit that added at least `bulkCommitPages` to the log (128 MiB after
  /// 4 MiB): batches of synced headers each change the same index pages again, and every
  /// checkpoint among them copies those pages once more.
  static constexpr int bulkCheckpointPages = 32768;
  static constexpr int bulkCommitPages = 1024;

  /// Opens (creating when missing) the database file at `path` with mode 0600 and switches it
  /// to the write-ahead log with synchronous NORMAL. Throws StoreError.
  explicit DatabasePool(const std::filesystem::path& path, int maximumReaders = maximumReaderCount);
  ~DatabasePool() override;

  void writeWithoutTransaction(const std::function<void(Database&)>& body) override;
  bool isInMemory() const override { return false; }
  const std::filesystem::path& path() const { return path_; }
  /// The data version of a connection of its own that never writes: SQLite moves it whenever
  /// another connection has committed since the connection's last read. While the header of the
  /// write-ahead log's index (in the shared memory every connection to the file maps, that of
  /// other processes included) is byte for byte the one read just before the last value, nothing
  /// was committed since and that value is given without a statement or a lock.
  std::optional<std::uint64_t> commitCount() const override;

 protected:
  void readTransaction(const std::function<void(Database&)>& body) override;
  void writeTransaction(const std::function<void(Database&)>& body) override;
  void statementRead(const std::function<void(Database&)>& body) override;

 private:
  /// The body on a reader connection, inside BEGIN DEFERRED and COMMIT when `begin`.
  void readOn(const std::function<void(Database&)>& body, bool begin);
  struct ReaderLease {
    enum class Kind {
      pooled,
      spare,    // the one connection kept beside the pool for reads that find it full
      overflow  // opened beyond the pool and the spare, closed after the read
    };
    std::unique_ptr<Database> reader;
    Kind kind = Kind::pooled;
  };
  /// How long a read that finds the pool and the spare busy waits for a pooled reader before
  /// it opens a connection of its own.
  static constexpr std::chrono::milliseconds overflowDelay{5};
  ReaderLease takeReader();
  void giveBack(std::unique_ptr<Database> reader);

  /// Copies the write-ahead log into the store file on a thread and connection of its own,
  /// woken by the writer's commits once the log has grown by `checkpointPages` (by
  /// `bulkCheckpointPages` when the commit was a large one).
  class Checkpointer;
  /// The writer's hook after each of its commits, with the pages the log holds.
  static int afterWriterCommit(void* checkpointer, sqlite3* db, const char* name, int pages);

  std::filesystem::path path_;
  int maximumReaders_;
  std::mutex writerMutex_;
  std::unique_ptr<Database> writer_;
  std::unique_ptr<Checkpointer> checkpointer_;
  std::mutex readersMutex_;
  std::condition_variable readerReturned_;
  std::vector<std::unique_ptr<Database>> idleReaders_;
  int openReaders_ = 0;
  std::unique_ptr<Database> spare_;  // idle and open when set
  bool spareTaken_ = false;
  mutable std::mutex watchMutex_;
  mutable std::unique_ptr<Database> watch_;  // opened by the first commitCount()
  /// The start of watch_'s log index as SQLite maps it (valid while watch_ is open; null until
  /// found, or where the file system gives no shared memory).
  mutable const volatile std::uint32_t* watchIndex_ = nullptr;
  /// The index header read just before the data version in `lastCommitCount_` was (when
  /// `headerKept_`).
  mutable std::array<std::uint32_t, 12> lastHeader_{};
  mutable bool headerKept_ = false;
  mutable std::uint64_t lastCommitCount_ = 0;
};

class DatabaseQueue final : public DatabaseWriter {
 public:
  /// A private in-memory database on one connection.
  DatabaseQueue();
  ~DatabaseQueue() override;

  void writeWithoutTransaction(const std::function<void(Database&)>& body) override;
  bool isInMemory() const override { return true; }
  /// The write mark: its one connection is the only one that can commit.
  std::optional<std::uint64_t> commitCount() const override;

 protected:
  void readTransaction(const std::function<void(Database&)>& body) override;
  void writeTransaction(const std::function<void(Database&)>& body) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<Database> connection_;
};

}  // namespace quenvale
