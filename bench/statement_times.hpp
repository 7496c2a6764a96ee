#pragma once
// Where a connection's time goes, statement by statement: SQLite's profile callback gives the time
// each statement took from its first step to its reset (the triggers it ran included), summed
// here by the statement's text (its first line, cut at 90 characters). For the store's writer,
// the time its batches spend in SQLite apart from the program's own work between statements.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestovar::bench {

class StatementTimes {
 public:
  /// Starts summing the statements of `db` (on the connection's own thread only).
  void watch(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StatementTimes::profiled, this); }
  void stop(sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); }

  /// The statements that took longest in all, with their count and share of `total` seconds.
  void print(const char* label, double total, std::size_t rows = 25) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Sum>> sorted(sums_.begin(), sums_.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
    double all = 0;
    for (const auto& [text, sum] : sorted) all += static_cast<double>(sum.ns) * 1e-9;
    std::printf("%s: the writer's statements, %.2f s in all of %.2f s of its processor time\n", label, all, total);
    for (std::size_t i = 0; i < sorted.size() && i < rows; ++i)
      std::printf("  %7.3f s %8lld  %s\n", static_cast<double>(sorted[i].second.ns) * 1e-9,
                  static_cast<long long>(sorted[i].second.count), sorted[i].first.c_str());
  }

 private:
  struct Sum {
    std::int64_t ns = 0;
    std::int64_t count = 0;
  };

  static int profiled(unsigned kind, void* self, void* statement, void* ns) {
    if (kind != SQLITE_TRACE_PROFILE) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    std::string text = sql ? sql : "?";
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    if (text.size() > 90) text.resize(90);
    auto& times = *static_cast<StatementTimes*>(self);
    std::lock_guard lock(times.mutex_);
    Sum& sum = times.sums_[text];
    sum.ns += static_cast<std::int64_t>(*static_cast<sqlite3_int64*>(ns));
    ++sum.count;
    return 0;
  }

  std::mutex mutex_;
  std::map<std::string, Sum> sums_;
};

}  // namespace kestovar::bench
