#pragma once
// Writes the local API's audit entries off the path of the requests they describe: an entry is
// appended to the store's audit journal (one write to a file beside the store, see
// audit_journal.hpp) and queued, and a thread of the recorder's own writes what was queued within
// `batchDelay` of the first one (or half the queue, when that fills first) in one transaction,
// with the number of the last journal line it holds. A busy client's calls cost a write and an
// append to a queue each, and the store's log a few pages for a batch of them instead of three
// for every call. Entries older than 90 days are deleted at most once a minute (by the index on
// the time), with a batch.
//
// The journal is opened, and what a killed process left in it written to the log, by `open()`
// (the server calls it before it answers) or else by the first entry: every entry recorded
// before a call was answered reaches the log once, whenever the process is killed. A journal
// that cannot be written is said in the log and the entries still go to the store in batches
// (an audit entry never fails the call); a store without a file (in memory) has no journal.
//
// At most `capacity` entries wait; a caller that finds the queue full waits for room. Entries
// still queued are written when the recorder is flushed or destroyed (the server's stop, a clean
// quit). A batch the store refuses is dropped (said in the log).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/store/api_client.hpp"
#include "core/store/audit_entry.hpp"
#include "core/store/audit_pruning.hpp"

namespace quenvale {
class AppDatabase;
}

namespace mailapi {
class AuditJournal;
}

namespace mailapi {

class AuditRecorder {
 public:
  using Clock = std::function<quenvale::Date()>;
  static constexpr std::size_t defaultCapacity = 4096;
  static constexpr std::chrono::milliseconds batchDelay{100};

  AuditRecorder(std::shared_ptr<quenvale::AppDatabase> db, Clock clock = {}, std::size_t capacity = defaultCapacity,
                quenvale::AuditLimits limits = {});
  ~AuditRecorder();
  AuditRecorder(const AuditRecorder&) = delete;
  AuditRecorder& operator=(const AuditRecorder&) = delete;

  /// Writes what a killed process left in the journal to the log and takes the journal for the
  /// entries to come; once (later calls do nothing).
  void open();
  /// Journals and queues one entry; the client's name, else `name`, else "—". Failures of the
  /// journal and the store are logged, never thrown: an audit entry never fails the call it
  /// describes.
  void record(const std::optional<quenvale::APIClient>& client, const std::optional<std::string>& name,
              std::string_view action, std::string_view detail, bool succeeded);
  /// Returns once every entry queued before the call is written (or its batch failed).
  void flush();

  /// How many times old entries were deleted.
  std::size_t prunes() const;
  /// How many transactions wrote entries.
  std::size_t batches() const;

 private:
  struct Queued {
    quenvale::AuditEntry entry;
    std::uint64_t sequence = 0;  ///< its journal line's number; 0 when not journaled
  };
  void run();
  void openLocked();

  std::shared_ptr<quenvale::AppDatabase> db_;
  Clock clock_;
  std::size_t capacity_;
  quenvale::AuditLimits limits_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     ///< the writer: entries queued, or stopping
  std::condition_variable written_;  ///< callers waiting for room or for their entries
  std::vector<Queued> queued_;
  std::unique_ptr<AuditJournal> journal_;
  bool opened_ = false;
  /// The newest cut-off of old entries asked for by the queued entries (at most once a minute).
  std::optional<quenvale::Date> pruneBefore_;
  std::int64_t lastPrune_ = std::numeric_limits<std::int64_t>::min();
  /// The last pruning deleted a whole batch beyond the log's number of entries: the next batch
  /// prunes again.
  bool pruneAgain_ = false;
  std::chrono::steady_clock::time_point firstQueued_;  ///< of the entries in `queued_`
  bool flushWanted_ = false;
  std::uint64_t queuedCount_ = 0;   ///< entries ever queued
  std::uint64_t writtenCount_ = 0;  ///< of them, written or given up
  std::size_t prunes_ = 0;
  std::size_t batches_ = 0;
  bool stopping_ = false;
  std::thread writer_;  ///< started with the first entry
};

}  // namespace mailapi
