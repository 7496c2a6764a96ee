#pragma once
// Process-wide small facilities: the timing log "perf.log" (one line per interface event, so the
// delay between a click and its effect can be read afterwards), the loggers of the backfill and
// of drafts, and the version text.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/support/logger.hpp"

namespace kestovar {

class PerfLog {
 public:
  /// The file restarts once it has grown past this size.
  static constexpr std::uintmax_t maxBytes = 512000;

  /// The log in the user's data folder ($XDG_DATA_HOME/perf.log).
  static PerfLog& shared();
  explicit PerfLog(std::filesystem::path file);
  ~PerfLog();
  PerfLog(const PerfLog&) = delete;
  PerfLog& operator=(const PerfLog&) = delete;

  /// Takes the time now and returns; the line is written later by the log's own thread:
  /// milliseconds since boot, a space, the message, a line feed.
  void log(std::string_view message);
  /// Waits until every line logged so far is written (tests, shutdown).
  void flush();

  const std::filesystem::path& file() const { return file_; }

 private:
  void run();
  void write(const std::string& line);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> lines_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

/// "<version> (<build>)", "?" for a missing value.
std::string versionText(const std::optional<std::string>& version, const std::optional<std::string>& build);
/// The running program's version text (computed once).
const std::string& applicationVersionText();

const quenvale::Logger& backfillLog();
const quenvale::Logger& composeLog();

}  // namespace kestovar
