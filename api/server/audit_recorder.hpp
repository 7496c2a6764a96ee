#pragma once
// Writes the local API's audit entries off the path of the requests they describe: an entry is
// queued, and a thread of the recorder's own writes what was queued within `batchDelay` of the
// first one (or half the queue, when that fills first) in one transaction. A busy client's
// calls cost an append to a queue each, and the store's log a few pages for a batch of them
// instead of three for every call. Entries older than 90 days are deleted at most once a
// minute (by the index on the time), with a batch.
//
// Before `record` returns (and so before the call it describes is answered), the entry is also
// appended to a journal beside the store file: a process killed before the batch is in the store
// loses no entry of a call it answered. Two journals take turns: the queued entries go to one
// while the other holds the batch being written, and is emptied once the batch is in the store.
// A recorder that finds entries in the journals (the process that wrote them was killed) writes
// those the store lacks first, on its own thread. One recorder at a time journals a store (the
// journals are locked); another one, and a recorder of an in-memory store, writes without.
//
// At most `capacity` entries wait; a caller that finds the queue full waits for room. Entries
// still queued are written when the recorder is flushed or destroyed (the server's stop, a clean
// quit).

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

namespace quenvale {
class AppDatabase;
}

namespace mailapi {

class AuditRecorder {
 public:
  using Clock = std::function<quenvale::Date()>;
  static constexpr std::size_t defaultCapacity = 4096;
  static constexpr std::chrono::milliseconds batchDelay{100};

  AuditRecorder(std::shared_ptr<quenvale::AppDatabase> db, Clock clock = {}, std::size_t capacity = defaultCapacity);
  ~AuditRecorder();
  AuditRecorder(const AuditRecorder&) = delete;
  AuditRecorder& operator=(const AuditRecorder&) = delete;

  /// Queues one entry; the client's name, else `name`, else "—". Failures of the store are
  /// ignored: an audit entry never fails the call it describes.
  void record(const std::optional<quenvale::APIClient>& client, const std::optional<std::string>& name,
              std::string_view action, std::string_view detail, bool succeeded);
  /// Returns once every entry queued before the call is written (or its batch failed), and the
  /// entries found in the journals at the start.
  void flush();

  /// How many times old entries were deleted.
  std::size_t prunes() const;
  /// How many transactions wrote entries.
  std::size_t batches() const;

 private:
  void run();
  /// Opens and locks the journals beside a store file; true when entries were left in them.
  bool openJournals();
  /// Writes the left entries that the store lacks, then empties their file.
  void replayJournals();

  std::shared_ptr<quenvale::AppDatabase> db_;
  Clock clock_;
  std::size_t capacity_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     ///< the writer: entries queued, or stopping
  std::condition_variable written_;  ///< callers waiting for room or for their entries
  std::vector<quenvale::AuditEntry> queued_;
  /// The newest cut-off of old entries asked for by the queued entries (at most once a minute).
  std::optional<quenvale::Date> pruneBefore_;
  std::int64_t lastPrune_ = std::numeric_limits<std::int64_t>::min();
  std::chrono::steady_clock::time_point firstQueued_;  ///< of the entries in `queued_`
  bool flushWanted_ = false;
  std::uint64_t queuedCount_ = 0;   ///< entries ever queued
  std::uint64_t writtenCount_ = 0;  ///< of them, written or given up
  std::size_t prunes_ = 0;
  std::size_t batches_ = 0;
  bool stopping_ = false;
  /// The two journals (-1: none); entries go to `journals_[current_]`.
  int journals_[2] = {-1, -1};
  int current_ = 0;
  /// The file of entries found in the journals at the start, and its text until it is written.
  int leftOver_ = -1;
  std::string leftOverText_;
  bool replayed_ = true;  ///< false until the entries left in the journals are written
  std::thread writer_;    ///< started with the first entry, or at once to write what was left
};

}  // namespace mailapi
