#pragma once
// The main-loop hang watchdog. A heartbeat source on the main thread's GLib main context notes
// the time each time it runs; a watcher thread looks at that time and, when the main loop has not
// come round for longer than the threshold, writes a hang report through the ReportWriter. When
// the loop comes round again the same report is rewritten with how long the hang lasted. The
// report holds the duration only: no stack, no memory.
//
// Time comes from an injected clock, and the watcher's checks can be run by hand, so tests drive
// a real main context without sleeping.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/diagnostics/report_writer.hpp"

namespace kestovar {

class HangWatchdog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    /// A main loop that stands still this long is hung.
    std::chrono::milliseconds threshold{2000};
    /// How often the heartbeat runs on the main loop and the watcher looks.
    std::chrono::milliseconds interval{500};
  };

  /// Watches `context` (the main thread's; referenced until destruction).
  HangWatchdog(std::shared_ptr<const ReportWriter> writer, GMainContext* context, Options options,
               Clock clock = std::chrono::steady_clock::now);
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  /// Attaches the heartbeat to the main context; with `watcherThread`, starts the thread that
  /// calls `check` every interval (tests pass false and call `check` themselves).
  void start(bool watcherThread = true);
  /// Detaches the heartbeat and ends the watcher thread.
  void stop();

  /// One look: writes a hang report when the last heartbeat is older than the threshold, and
  /// rewrites it with the whole duration once a heartbeat came after the hang.
  void check();
  /// Reports written so far (one per hang).
  int hangsReported() const;

 private:
  static gboolean onHeartbeat(gpointer self);
  void beat();
  void watch();
  ReportWriter::Fields fieldsFor(std::chrono::steady_clock::duration duration, bool ended) const;

  std::shared_ptr<const ReportWriter> writer_;
  GMainContext* context_;
  Options options_;
  Clock clock_;
  GSource* heartbeat_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
  std::chrono::steady_clock::time_point lastBeat_;
  // The hang being reported: the heartbeat it started after, and its report's file name.
  bool inHang_ = false;
  std::chrono::steady_clock::time_point hangStart_;
  char reportName_[ReportWriter::nameCapacity] = {};
  int hangsReported_ = 0;
};

}  // namespace kestovar
