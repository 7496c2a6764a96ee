// Audit entries of the local API, written in batches by a thread of their own.

#include "api/server/audit_recorder.hpp"

#include <algorithm>
#include <utility>

#include "api/server/audit_journal.hpp"
#include "core/store/app_database.hpp"
#include "core/store/database_writer.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {
constexpr std::chrono::seconds retention{7'776'000};  // 90 days
constexpr std::chrono::seconds pruneInterval{60};

const quenvale::Logger& auditLog() {
  static const quenvale::Logger log("com.brennacott.kestovar", "api");
  return log;
}
}  // namespace

AuditRecorder::AuditRecorder(std::shared_ptr<quenvale::AppDatabase> db, Clock clock, std::size_t capacity,
                             quenvale::AuditLimits limits)
    : db_(std::move(db)), clock_(std::move(clock)), capacity_(capacity < 1 ? 1 : capacity), limits_(limits) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

AuditRecorder::~AuditRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // The writer writes what is still queued before it ends.
  if (writer_.joinable()) writer_.join();
}

void AuditRecorder::open() {
  std::lock_guard lock(mutex_);
  openLocked();
}

void AuditRecorder::openLocked() {
  if (opened_) return;
  opened_ = true;
  const auto* pool = dynamic_cast<const quenvale::DatabasePool*>(&db_->dbWriter());
  if (!pool) return;  // in memory: nothing outlives the process
  auto opened = AuditJournal::open(pool->path(), *db_);
  journal_ = std::move(opened.journal);
  if (opened.pending.empty()) return;
  // Lines the store refused at the replay: the first batch takes them, in their order.
  firstQueued_ = std::chrono::steady_clock::now();
  for (auto& line : opened.pending) {
    queued_.push_back({std::move(line.entry), line.sequence});
    ++queuedCount_;
  }
  if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void AuditRecorder::record(const std::optional<quenvale::APIClient>& client, const std::optional<std::string>& name,
                           std::string_view action, std::string_view detail, bool succeeded) {
  const auto now = clock_();
  quenvale::AuditEntry entry;
  if (client) {
    entry.clientId = client->id;
    entry.clientName = client->name;
  } else {
    entry.clientName = name ? *name : quenvale::AuditEntry::anonymousName;
  }
  entry.action = std::string(action);
  entry.detail = quenvale::unicode::prefixCharacters(detail, quenvale::AuditEntry::maxDetailCharacters);
  entry.succeeded = succeeded;
  entry.at = now;
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return queued_.size() < capacity_ || stopping_; });
    if (!opened_) openLocked();
    // In the journal before the call is answered: a crash from now on cannot lose it.
    const std::uint64_t sequence = journal_ ? journal_->append(entry) : 0;
    if (seconds - pruneInterval.count() >= lastPrune_ || pruneAgain_) {
      if (!pruneAgain_) lastPrune_ = seconds;
      pruneAgain_ = false;
      pruneBefore_ = now - retention;
    }
    if (queued_.empty()) firstQueued_ = std::chrono::steady_clock::now();
    queued_.push_back({std::move(entry), sequence});
    ++queuedCount_;
    // The writer waits for the first entry of a batch, then for the batch's time or half the
    // queue: only those wake it.
    wake = queued_.size() == 1 || queued_.size() == capacity_ / 2;
    if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
  }
  if (wake) wake_.notify_one();
}

void AuditRecorder::flush() {
  std::unique_lock lock(mutex_);
  const auto target = queuedCount_;
  if (writtenCount_ >= target || !writer_.joinable()) return;
  flushWanted_ = true;
  wake_.notify_one();
  written_.wait(lock, [&] { return writtenCount_ >= target; });
}

std::size_t AuditRecorder::prunes() const {
  std::lock_guard lock(mutex_);
  return prunes_;
}

std::size_t AuditRecorder::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

void AuditRecorder::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;  // stopping, and everything is written
    // Calls that come close together share a transaction.
    wake_.wait_until(lock, firstQueued_ + batchDelay, [&] {
      return stopping_ || flushWanted_ || queued_.size() >= std::max<std::size_t>(capacity_ / 2, 1);
    });
    flushWanted_ = false;
    std::vector<Queued> batch;
    batch.swap(queued_);
    const auto pruneBefore = std::exchange(pruneBefore_, std::nullopt);
    const int slot = journal_ ? journal_->slot() : -1;
    lock.unlock();
    written_.notify_all();  // room again
    // The entries were queued in the order of their numbers.
    std::uint64_t mark = 0;
    for (const auto& queued : batch) mark = std::max(mark, queued.sequence);
    bool committed = false;
    std::int64_t beyondKept = 0;
    try {
      db_->dbWriter().write([&](quenvale::Database& db) {
        for (auto& queued : batch) quenvale::insertRecord(db, queued.entry);
        if (mark > 0) AuditJournal::storeMark(db, slot, mark);
        if (pruneBefore) beyondKept = quenvale::pruneAuditLog(db, *pruneBefore, limits_);
      });
      committed = true;
    } catch (const std::exception& error) {
      // An audit entry never fails the call it describes; a batch the store refused is dropped.
      auditLog().error("{} audit entries could not be written to the log: {}",
                       {quenvale::pub(batch.size()), quenvale::pub(error.what())});
    }
    lock.lock();
    writtenCount_ += batch.size();
    if (committed) {
      ++batches_;
      if (pruneBefore) ++prunes_;
      if (pruneBefore && beyondKept >= limits_.batch) pruneAgain_ = true;
      if (journal_ && mark > 0) journal_->stored(mark);
    }
    written_.notify_all();
  }
}

}  // namespace mailapi
