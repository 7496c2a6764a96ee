// Audit entries of the local API, written in batches by a thread of their own.

#include "api/server/audit_recorder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "api/mcp/json_rpc.hpp"
#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {
constexpr std::chrono::seconds retention{7'776'000};  // 90 days
constexpr std::chrono::seconds pruneInterval{60};

/// One entry as a line of a journal.
std::string journalLine(const quenvale::AuditEntry& entry) {
  nlohmann::json line = {{"a", entry.action},
                         {"d", entry.detail},
                         {"n", entry.clientName},
                         {"s", entry.succeeded},
                         {"t", quenvale::storeDateText(entry.at)}};
  line["c"] = entry.clientId ? nlohmann::json(*entry.clientId) : nlohmann::json(nullptr);
  return jsonrpc::text(line) + "\n";
}

/// The entry of a journal line; nothing for a line cut short or not written by journalLine.
std::optional<quenvale::AuditEntry> entryOfLine(std::string_view text) {
  const auto line = nlohmann::json::parse(text, nullptr, false);
  if (!line.is_object()) return std::nullopt;
  const auto string = [&](const char* key) -> const std::string* {
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto* action = string("a");
  const auto* detail = string("d");
  const auto* name = string("n");
  const auto* at = string("t");
  const auto succeeded = line.find("s");
  const auto client = line.find("c");
  if (!action || !detail || !name || !at || succeeded == line.end() || !succeeded->is_boolean() ||
      client == line.end() || !(client->is_null() || client->is_number_integer()))
    return std::nullopt;
  const auto date = quenvale::parseStoreDate(*at);
  if (!date) return std::nullopt;
  quenvale::AuditEntry entry;
  entry.action = *action;
  entry.detail = *detail;
  entry.clientName = *name;
  entry.succeeded = succeeded->get<bool>();
  entry.at = *date;
  if (client->is_number_integer()) entry.clientId = client->get<std::int64_t>();
  return entry;
}

void appendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a full disk: the entry still goes to the store
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string readAll(int fd) {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    const auto read = ::pread(fd, chunk, sizeof chunk, at);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(read));
    at += read;
  }
}
}  // namespace

AuditRecorder::AuditRecorder(std::shared_ptr<quenvale::AppDatabase> db, Clock clock, std::size_t capacity)
    : db_(std::move(db)), clock_(std::move(clock)), capacity_(capacity < 1 ? 1 : capacity) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (openJournals()) {
    // Entries of a process that was killed: written on the recorder's thread, not the caller's.
    replayed_ = false;
    writer_ = std::thread([this] { run(); });
  }
}

AuditRecorder::~AuditRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // The writer writes what is still queued before it ends.
  if (writer_.joinable()) writer_.join();
  // Everything is in the store (or was refused by it): the journals are left empty.
  for (int fd : journals_) {
    if (fd < 0) continue;
    ::ftruncate(fd, 0);
    ::close(fd);
  }
  if (leftOver_ >= 0) ::close(leftOver_);
}

bool AuditRecorder::openJournals() {
  const auto* pool = dynamic_cast<const quenvale::DatabasePool*>(&db_->dbWriter());
  if (!pool) return false;
  int files[3] = {-1, -1, -1};  // the two journals, and the entries left by an earlier process
  for (int i = 0; i < 3; ++i) {
    const std::string path = pool->path().string() + (i < 2 ? "-audit" + std::to_string(i) : "-audit-left");
    files[i] = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (files[i] < 0 || ::flock(files[i], LOCK_EX | LOCK_NB) != 0) {
      // Another recorder journals this store: this one writes without.
      for (int fd : files)
        if (fd >= 0) ::close(fd);
      return false;
    }
  }
  // What the journals hold joins what was left before, and they start empty; the entries are
  // written to the store on the recorder's thread, then the file of left entries is emptied.
  for (int i = 0; i < 2; ++i) {
    const std::string text = readAll(files[i]);
    if (text.empty()) continue;
    appendAll(files[2], text.ends_with('\n') ? text : text.substr(0, text.rfind('\n') + 1));
    ::ftruncate(files[i], 0);
  }
  journals_[0] = files[0];
  journals_[1] = files[1];
  leftOver_ = files[2];
  leftOverText_ = readAll(leftOver_);
  return !leftOverText_.empty();
}

void AuditRecorder::replayJournals() {
  std::vector<quenvale::AuditEntry> entries;
  const std::string_view text = leftOverText_;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) break;  // cut short by a kill: its call was not answered
    if (auto entry = entryOfLine(text.substr(start, end - start))) entries.push_back(*entry);
    start = end + 1;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const quenvale::AuditEntry& a, const quenvale::AuditEntry& b) { return a.at < b.at; });
  try {
    db_->dbWriter().write([&](quenvale::Database& db) {
      // A batch may have reached the store just before the kill emptied its journal: an entry
      // is written only as many times as the journals hold it beyond the rows just like it.
      std::map<std::string, std::int64_t> seen;
      for (auto& entry : entries) {
        const auto count = ++seen[journalLine(entry)];
        const auto stored = db.fetchInt64(
            "SELECT COUNT(*) FROM auditLog WHERE at = ? AND action = ? AND detail = ? AND clientName = ?\n"
            "AND succeeded = ? AND clientId IS ?",
            {quenvale::storeDateText(entry.at), entry.action, entry.detail, entry.clientName,
             static_cast<std::int64_t>(entry.succeeded),
             entry.clientId ? quenvale::SQLValue(*entry.clientId) : quenvale::SQLValue(nullptr)});
        if (count <= stored.value_or(0)) continue;
        quenvale::insertRecord(db, entry);
      }
    });
  } catch (const std::exception&) {
    // As for a batch the store refused: the entries are given up.
  }
  ::ftruncate(leftOver_, 0);
  leftOverText_.clear();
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
  const std::string line = journals_[0] >= 0 ? journalLine(entry) : std::string();  // the journals stay open
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return queued_.size() < capacity_ || stopping_; });
    if (seconds - pruneInterval.count() >= lastPrune_) {
      lastPrune_ = seconds;
      pruneBefore_ = now - retention;
    }
    if (queued_.empty()) firstQueued_ = std::chrono::steady_clock::now();
    // In the journal before the call is answered (the caller answers once this returns).
    if (journals_[current_] >= 0) appendAll(journals_[current_], line);
    queued_.push_back(std::move(entry));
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
  if ((writtenCount_ >= target && replayed_) || !writer_.joinable()) return;
  flushWanted_ = true;
  wake_.notify_one();
  written_.wait(lock, [&] { return writtenCount_ >= target && replayed_; });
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
  if (!replayed_) {
    replayJournals();
    std::lock_guard lock(mutex_);
    replayed_ = true;
    written_.notify_all();
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;  // stopping, and everything is written
    // Calls that come close together share a transaction.
    wake_.wait_until(lock, firstQueued_ + batchDelay, [&] {
      return stopping_ || flushWanted_ || queued_.size() >= std::max<std::size_t>(capacity_ / 2, 1);
    });
    flushWanted_ = false;
    std::vector<quenvale::AuditEntry> batch;
    batch.swap(queued_);
    const auto pruneBefore = std::exchange(pruneBefore_, std::nullopt);
    // The entries of this batch stay in their journal until they are in the store; the next
    // ones go to the other journal, emptied after its own batch.
    const int batchJournal = journals_[current_];
    current_ ^= 1;
    lock.unlock();
    written_.notify_all();  // room again
    bool committed = false;
    try {
      db_->dbWriter().write([&](quenvale::Database& db) {
        for (auto& entry : batch) quenvale::insertRecord(db, entry);
        if (pruneBefore) db.execute("DELETE FROM auditLog WHERE at < ?", {quenvale::toSQL(*pruneBefore)});
      });
      committed = true;
    } catch (const std::exception&) {
      // An audit entry never fails the call it describes; a batch the store refused is dropped.
    }
    if (batchJournal >= 0) ::ftruncate(batchJournal, 0);
    lock.lock();
    writtenCount_ += batch.size();
    if (committed) {
      ++batches_;
      if (pruneBefore) ++prunes_;
    }
    written_.notify_all();
  }
}

}  // namespace mailapi
