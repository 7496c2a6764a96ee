/*
 * Lines are queued under mutex_ by the calling threads and appended to the file by one thread that
 * lives as long as the log. wake_ tells that thread of new lines or of the stop, and drained_
 * tells flush() that nothing is queued or half written. The version text and the two loggers are
 * built on first use and then kept.
 */
#include "app/model/perf_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "app/model/start/build_number.hpp"
#include "core/support/data_folder.hpp"

namespace kestovar {

namespace {

std::int64_t millisecondsSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 12 s and 345678901 ns give 12345; the fraction of a millisecond is cut off.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

PerfLog& PerfLog::shared() {
  static PerfLog log(quenvale::userDataHome() / "perf.log");
  return log;
}

// thread_ is the last member declared, so the mutex, conditions, queue and flags exist before
// run() touches them.
PerfLog::PerfLog(std::filesystem::path file) : file_(std::move(file)), thread_([this] { run(); }) {}

// Lines still queued are written before the join returns, since run() leaves only with an empty
// queue.
PerfLog::~PerfLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PerfLog::log(std::string_view message) {
  // Stamped before the lock is taken, so a wait for the mutex does not shift the time.
  std::string line = std::to_string(millisecondsSinceBoot());
  line += ' ';
  line += message;
  line += '\n';
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void PerfLog::flush() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: run() takes a line out before writing it, and writing_ covers
  // that gap.
  drained_.wait(lock, [this] { return lines_.empty() && !writing_; });
}

void PerfLog::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
    if (lines_.empty() && stopping_) return;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    writing_ = true;
    // The file is written without the mutex, so log() does not wait for the disk.
    lock.unlock();
    write(line);
    lock.lock();
    writing_ = false;
    if (lines_.empty()) drained_.notify_all();
  }
}

void PerfLog::write(const std::string& line) {
  // Failures are ignored: the timing log never reports an error.
  struct stat info {};
  // The size is checked before appending, so the file may pass maxBytes by one line and is removed
  // at the next.
  if (::lstat(file_.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > maxBytes)
    ::unlink(file_.c_str());
  // Appended without following a link planted at the log's place.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    // A write may accept only part of the line; the loop goes on from the first byte not yet
    // taken.
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string versionText(const std::optional<std::string>& version, const std::optional<std::string>& build) {
  return version.value_or("?") + " (" + build.value_or("?") + ")";
}

const std::string& applicationVersionText() {
#ifdef KESTOVAR_VERSION
  static const std::optional<std::string> version = std::string(KESTOVAR_VERSION);
#else
  static const std::optional<std::string> version;
#endif
  static const std::optional<std::string> build =
      builtNumberText() ? std::optional<std::string>(builtNumberText()) : std::nullopt;
  static const std::string text = versionText(version, build);
  return text;
}

const quenvale::Logger& backfillLog() {
  static const quenvale::Logger log("com.brennacott.kestovar", "backfill");
  return log;
}

const quenvale::Logger& composeLog() {
  static const quenvale::Logger log("com.brennacott.kestovar", "compose");
  return log;
}

}  // namespace kestovar
