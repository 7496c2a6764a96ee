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

/// What the store's committed state looks like at one moment, read without a transaction: when
/// two stamps taken at two moments are equal, no connection (of this process or of another one)
/// committed anything in between, so a read made after the first still holds at the second.
struct CommitStamp {
  std::array<std::uint32_t, 12> words{};
  bool operator==(const CommitStamp&) const = default;
};

class DatabaseWriter {
 public:
  virtual ~DatabaseWriter() = default;

  template <class F>
  auto read(F&& body) -> std::invoke_result_t<F, Database&> {
    return run(&DatabaseWriter::readTransaction, std::forward<F>(body));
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

  /// The stamp of the committed state now, in a few memory reads; nothing while a commit is being
  /// made visible, or when the store cannot give one (the caller then reads the store instead).
  virtual std::optional<CommitStamp> commitStamp() const = 0;

 protected:
  virtual void readTransaction(const std::function<void(Database&)>& body) = 0;
  virtual void writeTransaction(const std::function<void(Database&)>& body) = 0;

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

  /// Opens (creating when missing) the database file at `path` with mode 0600 and switches it
  /// to the write-ahead log with synchronous NORMAL. Throws StoreError.
  explicit DatabasePool(const std::filesystem::path& path, int maximumReaders = maximumReaderCount);
  ~DatabasePool() override;

  void writeWithoutTransaction(const std::function<void(Database&)>& body) override;
  bool isInMemory() const override { return false; }
  const std::filesystem::path& path() const { return path_; }
  /// The header of the write-ahead log's index, which every commit of every connection on the
  /// file rewrites (its change counter, last frame, salts and checksum) before the commit is
  /// visible to anyone.
  std::optional<CommitStamp> commitStamp() const override;

 protected:
  void readTransaction(const std::function<void(Database&)>& body) override;
  void writeTransaction(const std::function<void(Database&)>& body) override;

 private:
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
  /// woken by the writer's commits once the log has grown by `checkpointPages`.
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

  /// A reader connection that only keeps the log's index mapped, and the index's first bytes
  /// (null when they could not be mapped: commitStamp then gives nothing).
  void mapLogIndex() const;
  mutable std::once_flag logIndexMapped_;
  mutable std::unique_ptr<Database> indexHolder_;
  mutable const volatile std::uint32_t* logIndex_ = nullptr;
};

class DatabaseQueue final : public DatabaseWriter {
 public:
  /// A private in-memory database on one connection.
  DatabaseQueue();
  ~DatabaseQueue() override;

  void writeWithoutTransaction(const std::function<void(Database&)>& body) override;
  bool isInMemory() const override { return true; }
  /// The write mark: no other connection or process reaches a private in-memory database.
  std::optional<CommitStamp> commitStamp() const override;

 protected:
  void readTransaction(const std::function<void(Database&)>& body) override;
  void writeTransaction(const std::function<void(Database&)>& body) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<Database> connection_;
};

}  // namespace quenvale
