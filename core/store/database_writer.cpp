#include "core/store/database_writer.hpp"
#include "core/store/own_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sqlite3.h>

namespace quenvale {

namespace {

// The writers whose lock the current thread holds: a second transaction on the same thread
// would wait for itself forever.
thread_local std::vector<const DatabaseWriter*> heldWriters;

struct HoldMark {
  const DatabaseWriter* writer;
  explicit HoldMark(const DatabaseWriter* w) : writer(w) {
    for (auto* held : heldWriters)
      if (held == w)
        throw StoreError(StoreError::Kind::misuse, SQLITE_MISUSE,
                         "A store transaction was started inside another one on the same thread");
    heldWriters.push_back(w);
  }
  ~HoldMark() { heldWriters.pop_back(); }
};

/// Creates the file with mode 0600 when missing and narrows an existing one (and its log and
/// shared-memory companions) to 0600: the store holds mail and token hashes. An existing file is
/// never opened here: closing a descriptor of a file drops every lock this process holds on it,
/// those of the store's other connections included (another pool on the same file), and a
/// process that then finds the store unlocked (the SQLite shell, on closing) copies the log into
/// the file and removes it while this process's connections still write to it.
void prepareFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Made just now: no connection holds a lock on it yet.
    ::fchmod(fd, 0600);
    ::close(fd);
  } else if (errno != EEXIST || ::chmod(path.c_str(), 0600) != 0) {
    throw StoreError(StoreError::Kind::sqlite, SQLITE_CANTOPEN,
                     "Cannot open the database file: " + std::string(std::strerror(errno)));
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto companion = path;
    companion += suffix;
    ::chmod(companion.c_str(), 0600);  // absent companions are no error
  }
}

// The reader the current thread keeps for itself (keepOwnReader), with the pool and file it
// belongs to: a pool made later at the same address for another file is not taken for it.
struct OwnReader {
  const DatabaseWriter* pool = nullptr;
  std::filesystem::path path;
  std::unique_ptr<Database> connection;
  bool inUse = false;
};
thread_local OwnReader ownReader;

}  // namespace

void keepOwnReader(const DatabaseWriter& store) {
  const auto* pool = dynamic_cast<const DatabasePool*>(&store);
  ownReader.connection.reset();
  ownReader.pool = pool;
  ownReader.path = pool ? pool->path() : std::filesystem::path();
}

std::unique_ptr<Database> openOwnReader(const DatabaseWriter& store) {
  const auto* pool = dynamic_cast<const DatabasePool*>(&store);
  if (!pool) return nullptr;
  auto connection = std::make_unique<Database>(pool->path().string(), Database::Role::reader);
  // The first statement reads the schema.
  connection->fetchInt64("SELECT COUNT(*) FROM sqlite_master");
  return connection;
}

void keepOwnReader(const DatabaseWriter& store, std::unique_ptr<Database> opened) {
  keepOwnReader(store);
  if (ownReader.pool) ownReader.connection = std::move(opened);
}

void DatabaseWriter::inTransaction(Database& db, const char* begin, const std::function<void(Database&)>& body) {
  db.execute(begin);
  try {
    body(db);
    db.execute("COMMIT");
  } catch (...) {
    if (db.isInsideTransaction()) {
      try {
        db.execute("ROLLBACK");
      } catch (...) {
        // The original error is the one to report.
      }
    }
    throw;
  }
}

// MARK: DatabasePool

// A checkpoint copies the pages of the log into the store file and syncs both: tens of
// milliseconds of writing and waiting for the disk per 32 MiB. On the writer's thread every batch
// of synced headers that crossed the mark waited for it. Here it runs on a connection and thread
// of its own, PASSIVE (it takes no lock a writer or reader waits for and copies what no reader
// still needs): the writer goes on appending to the log meanwhile.
//
// The log starts again from its beginning only at a write that begins when all of it was copied.
// With the writer appending all along (a client of the local API writes an audit entry per call)
// no write ever began so: each checkpoint copied the log as it found it, the commits made while
// it ran were left for the next one, 32 MiB later, and the log grew for as long as the
// application ran. So once the bulk is copied, the few pages committed meanwhile are copied with
// the writer held, and the checkpoint waits (briefly) for the readers still reading pages of the
// log (RESTART): the next write then starts the log again.
class DatabasePool::Checkpointer {
 public:
  Checkpointer(const std::filesystem::path& path, std::mutex& writerMutex)
      : connection_(std::make_unique<Database>(path.string(), Database::Role::writer)),
        writerMutex_(writerMutex),
        thread_([this] { run(); }) {
    // How long the last step waits for readers still reading pages of the log: a read of a few
    // rows takes far less; a long one is not waited for (the next checkpoint tries again).
    sqlite3_busy_timeout(connection_->handle(), 20);
  }

  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  /// The log's length at the last request and after the last commit; read and written by the
  /// writer's hook only.
  int askedAt = 0;
  int committedAt = 0;

  void ask() {
    {
      std::lock_guard lock(mutex_);
      due_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return due_ || stopping_; });
      if (stopping_) return;
      due_ = false;
      lock.unlock();
      // A busy or failed checkpoint leaves the log as it is, to be copied with the next request.
      sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      {
        // The pages committed while the bulk was copied, with no commit coming in between.
        std::lock_guard writing(writerMutex_);
        sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
      }
      lock.lock();
    }
  }

  std::unique_ptr<Database> connection_;
  std::mutex& writerMutex_;  ///< the pool's: held, no write transaction runs
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members it reads are made
};

// In place of SQLite's own checkpoint after a commit, which runs on the writer's thread. The log
// starts again from its beginning at the first write after a checkpoint; when a long read kept
// the checkpoint from finishing, it grows on, and is copied again once it has grown by the mark
// since the last request (not after every commit: each copies the pages the batches share).
//
// A first sync commits a batch of thousands of headers at a time, and each batch changes nearly
// every page of the indexes whose keys come in no order (Message-IDs, senders, the ids cited):
// a checkpoint copies each page once however many batches changed it since the last one, so
// every checkpoint among those batches copied those indexes whole once more (a third of what
// checkpoints wrote into the file in a first sync of 100,000 messages). While commits are that
// large the log is copied per 128 MiB instead of 32; the first smaller commit past 32 MiB asks
// for a copy as before, so steady small commits keep the log as short as they did.
int DatabasePool::afterWriterCommit(void* checkpointer, sqlite3*, const char*, int pages) {
  auto& self = *static_cast<DatabasePool::Checkpointer*>(checkpointer);
  if (pages < self.askedAt) self.askedAt = 0;  // the log started again
  const int added = pages < self.committedAt ? pages : pages - self.committedAt;
  self.committedAt = pages;
  const int mark =
      added >= DatabasePool::bulkCommitPages ? DatabasePool::bulkCheckpointPages : DatabasePool::checkpointPages;
  if (pages - self.askedAt >= mark) {
    self.askedAt = pages;
    self.ask();
  }
  return SQLITE_OK;
}

DatabasePool::DatabasePool(const std::filesystem::path& path, int maximumReaders)
    : path_(path), maximumReaders_(maximumReaders < 1 ? 1 : maximumReaders) {
  prepareFile(path);
  writer_ = std::make_unique<Database>(path.string(), Database::Role::writer);
  auto mode = writer_->fetchText("PRAGMA journal_mode = WAL");
  if (!mode || *mode != "wal")
    throw StoreError(StoreError::Kind::sqlite, SQLITE_ERROR, "Cannot switch the database to the write-ahead log");
  writer_->execute("PRAGMA synchronous = NORMAL");
  // Every statement with triggers inside a long write transaction keeps the pages it changes
  // in a statement journal; on disk (the default past 64 KiB) that is a temporary file written
  // for nearly every row of a large batch.
  writer_->execute("PRAGMA temp_store = MEMORY");
  writer_->execute("PRAGMA cache_size = " + std::to_string(-Database::writerPageCacheKiB));
  // The writer reads pages into its own cache instead of through the memory map the readers
  // share: a batch of synced headers reads index pages all over the file, and through the map
  // every page it ever read stayed in the process's resident memory (a 150 MB store after a
  // first sync of 100,000 messages made 90 of the 300 MB it peaked at). The cache above holds
  // what a batch reads again.
  writer_->execute("PRAGMA mmap_size = 0");
  // A batch of synced headers changes pages all over the indexes (Message-IDs, senders and
  // references are in no order): at the default of a checkpoint per 1,000 pages of log, every
  // batch was copied into the file on its own, pages it shares with the next batches included.
  // Checkpoints per 32 MiB copy a page changed by several batches once. The log file is cut
  // back to 64 MiB after a checkpoint. A process killed at any point keeps every commit (the log
  // is in the file system); a power cut, with synchronous NORMAL, may take the commits since the
  // last checkpoint as it did before (up to 32 MiB of them, 128 MiB while large batches are
  // written, see afterWriterCommit), and leaves the store whole.
  writer_->execute("PRAGMA journal_size_limit = 67108864");
  checkpointer_ = std::make_unique<Checkpointer>(path, writerMutex_);
  sqlite3_wal_hook(writer_->handle(), afterWriterCommit, checkpointer_.get());
}

DatabasePool::~DatabasePool() {
  if (ownReader.pool == this) ownReader = OwnReader{};
  if (writer_) sqlite3_wal_hook(writer_->handle(), nullptr, nullptr);
  checkpointer_.reset();
}

void DatabasePool::writeWithoutTransaction(const std::function<void(Database&)>& body) {
  HoldMark mark(this);
  std::lock_guard lock(writerMutex_);
  WriteSpan span(this);
  body(*writer_);
}

void DatabasePool::writeTransaction(const std::function<void(Database&)>& body) {
  HoldMark mark(this);
  std::lock_guard lock(writerMutex_);
  WriteSpan span(this);
  inTransaction(*writer_, "BEGIN IMMEDIATE", body);
}

DatabasePool::ReaderLease DatabasePool::takeReader() {
  std::unique_lock lock(readersMutex_);
  // Short reads come from the interface thread: when every pooled reader is busy with a long
  // read, a read takes the spare connection kept for that at once; when the spare is busy too
  // and stays so for more than a moment, it gets a connection of its own rather than waiting
  // for one of them to finish.
  const auto poolHasRoom = [&] { return !idleReaders_.empty() || openReaders_ < maximumReaders_; };
  if (!poolHasRoom() && !spareTaken_) {
    spareTaken_ = true;
    std::unique_ptr<Database> spare = std::move(spare_);
    lock.unlock();
    if (spare) return {std::move(spare), ReaderLease::Kind::spare};
    try {
      return {std::make_unique<Database>(path_.string(), Database::Role::reader), ReaderLease::Kind::spare};
    } catch (...) {
      lock.lock();
      spareTaken_ = false;
      throw;
    }
  }
  bool pooled = readerReturned_.wait_for(lock, overflowDelay, poolHasRoom);
  if (!pooled) {
    lock.unlock();
    return {std::make_unique<Database>(path_.string(), Database::Role::reader), ReaderLease::Kind::overflow};
  }
  if (!idleReaders_.empty()) {
    auto reader = std::move(idleReaders_.back());
    idleReaders_.pop_back();
    return {std::move(reader), ReaderLease::Kind::pooled};
  }
  ++openReaders_;
  lock.unlock();
  try {
    return {std::make_unique<Database>(path_.string(), Database::Role::reader), ReaderLease::Kind::pooled};
  } catch (...) {
    lock.lock();
    --openReaders_;
    readerReturned_.notify_one();
    throw;
  }
}

void DatabasePool::giveBack(std::unique_ptr<Database> reader) {
  {
    std::lock_guard lock(readersMutex_);
    idleReaders_.push_back(std::move(reader));
  }
  readerReturned_.notify_one();
}

void DatabasePool::readTransaction(const std::function<void(Database&)>& body) { readOn(body, true); }

void DatabasePool::statementRead(const std::function<void(Database&)>& body) { readOn(body, false); }

void DatabasePool::readOn(const std::function<void(Database&)>& body, bool begin) {
  // Without BEGIN each statement takes its own snapshot (or shares that of one still stepped);
  // a statement that fails is reset on its way out, so no transaction is left open.
  const auto read = [&](Database& db) {
    if (begin)
      inTransaction(db, "BEGIN DEFERRED", body);
    else
      body(db);
  };
  if (ownReader.pool == this && ownReader.path == path_ && !ownReader.inUse) {
    if (!ownReader.connection)
      ownReader.connection = std::make_unique<Database>(path_.string(), Database::Role::reader);
    struct Release {
      ~Release() {
        ownReader.inUse = false;
        // A failed read that left its transaction open makes the connection unusable.
        if (ownReader.connection && ownReader.connection->isInsideTransaction()) ownReader.connection.reset();
      }
    } release;
    ownReader.inUse = true;
    read(*ownReader.connection);
    return;
  }
  ReaderLease lease = takeReader();
  struct Return {
    DatabasePool* pool;
    ReaderLease& lease;
    ~Return() {
      if (lease.kind == ReaderLease::Kind::overflow) return;  // closed with the lease
      if (lease.kind == ReaderLease::Kind::spare) {
        std::lock_guard lock(pool->readersMutex_);
        // A spare left inside a failed transaction is closed; the next one opens anew.
        if (!lease.reader->isInsideTransaction()) pool->spare_ = std::move(lease.reader);
        pool->spareTaken_ = false;
        return;
      }
      if (lease.reader->isInsideTransaction()) {
        // A failed read left its transaction open; this connection is unusable as is.
        pool->readersMutex_.lock();
        --pool->openReaders_;
        pool->readersMutex_.unlock();
        pool->readerReturned_.notify_one();
        lease.reader.reset();
        return;
      }
      pool->giveBack(std::move(lease.reader));
    }
  } giveBackOnExit{this, lease};
  read(*lease.reader);
}

namespace {

// The write-ahead log's index (the "-shm" file, shared memory of every connection to the store):
// its first 96 bytes are two copies of a 48-byte header that a commit rewrites, the second copy
// first; a reader takes them only when both agree. Any commit changes the header (its count of
// frames, their checksums, its change counter; a log started afresh, its salts).
constexpr int walIndexRegionSize = 32768;
constexpr std::size_t walIndexHeaderWords = 12;
constexpr std::uint32_t walIndexVersion = 3007000;

/// The first region of the connection's log index as SQLite itself maps it (no descriptor of our
/// own: closing one would drop the process's locks on the file); null when there is none.
const volatile std::uint32_t* walIndexOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
    return nullptr;
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, walIndexRegionSize, 0, &region) != SQLITE_OK) return nullptr;
  return static_cast<const volatile std::uint32_t*>(region);
}

/// The index header when both copies agree and it is set up; nothing while a commit rewrites it.
std::optional<std::array<std::uint32_t, walIndexHeaderWords>> walIndexHeader(const volatile std::uint32_t* index) {
  std::array<std::uint32_t, walIndexHeaderWords> first, second;
  for (std::size_t i = 0; i < walIndexHeaderWords; ++i) first[i] = index[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  for (std::size_t i = 0; i < walIndexHeaderWords; ++i) second[i] = index[walIndexHeaderWords + i];
  const bool initialised = (reinterpret_cast<const unsigned char*>(first.data())[12]) == 1;
  if (first != second || first[0] != walIndexVersion || !initialised) return std::nullopt;
  return first;
}

}  // namespace

std::optional<std::uint64_t> DatabasePool::commitCount() const {
  std::lock_guard lock(watchMutex_);
  try {
    if (!watch_) {
      watch_ = std::make_unique<Database>(path_.string(), Database::Role::reader);
      watchIndex_ = nullptr;
      headerKept_ = false;
    }
    // The header is read before the statement: when it is the same at a later call, nothing was
    // committed since this one began, and the value this one gives still holds.
    const auto header = watchIndex_ ? walIndexHeader(watchIndex_) : std::nullopt;
    if (header && headerKept_ && *header == lastHeader_) return lastCommitCount_;
    const auto version = watch_->fetchInt64("PRAGMA data_version");
    headerKept_ = false;
    if (!version) return std::nullopt;
    if (header) {
      lastHeader_ = *header;
      lastCommitCount_ = static_cast<std::uint64_t>(*version);
      headerKept_ = true;
    } else if (!watchIndex_) {
      watchIndex_ = walIndexOf(watch_->handle());  // mapped by the statement's read
    }
    return static_cast<std::uint64_t>(*version);
  } catch (const StoreError&) {
    watchIndex_ = nullptr;
    headerKept_ = false;
    watch_.reset();  // opened again by the next call
    return std::nullopt;
  }
}

// MARK: DatabaseQueue

std::optional<std::uint64_t> DatabaseQueue::commitCount() const {
  const auto mark = writeMark();
  if (mark % 2 != 0) return std::nullopt;  // a write is under way
  return mark;
}

DatabaseQueue::DatabaseQueue() : connection_(std::make_unique<Database>(":memory:", Database::Role::serial)) {}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::writeWithoutTransaction(const std::function<void(Database&)>& body) {
  HoldMark mark(this);
  std::lock_guard lock(mutex_);
  WriteSpan span(this);
  body(*connection_);
}

void DatabaseQueue::writeTransaction(const std::function<void(Database&)>& body) {
  HoldMark mark(this);
  std::lock_guard lock(mutex_);
  WriteSpan span(this);
  inTransaction(*connection_, "BEGIN IMMEDIATE", body);
}

void DatabaseQueue::readTransaction(const std::function<void(Database&)>& body) {
  HoldMark mark(this);
  std::lock_guard lock(mutex_);
  // Reads refuse changes here too, as they do on the pool's reader connections.
  connection_->execute("PRAGMA query_only = ON");
  struct Restore {
    Database& db;
    ~Restore() {
      try {
        db.execute("PRAGMA query_only = OFF");
      } catch (...) {
      }
    }
  } restore{*connection_};
  inTransaction(*connection_, "BEGIN DEFERRED", body);
}

}  // namespace quenvale
