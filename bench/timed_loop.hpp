#pragma once
// A GLib main loop run one dispatch at a time, each dispatch timed: the benchmarks' meter of how
// long the main thread is held at once.

#include <glib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace kestovar::bench {

class TimedLoop {
 public:
  using Steady = std::chrono::steady_clock;

  explicit TimedLoop(GMainContext* context) : context_(context) { g_main_context_acquire(context_); }
  ~TimedLoop() { g_main_context_release(context_); }
  TimedLoop(const TimedLoop&) = delete;
  TimedLoop& operator=(const TimedLoop&) = delete;

  /// One round: waits at most `wait` for work, then dispatches what is ready.
  void round(std::chrono::milliseconds wait) {
    gint priority = 0;
    g_main_context_prepare(context_, &priority);
    gint timeout = 0;
    gint count = 0;
    while ((count = g_main_context_query(context_, priority, &timeout, fds_.data(), static_cast<gint>(fds_.size()))) >
           static_cast<gint>(fds_.size()))
      fds_.resize(static_cast<std::size_t>(count));
    const gint limit = static_cast<gint>(wait.count());
    g_poll(fds_.data(), static_cast<guint>(count), timeout < 0 ? limit : std::min(timeout, limit));
    if (!g_main_context_check(context_, priority, fds_.data(), count)) return;
    const auto start = Steady::now();
    const auto startCpu = threadCpu();
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    g_main_context_dispatch(context_);
    const auto took = Steady::now() - start;
    const auto cpu = threadCpu() - startCpu;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    busy_ += took;
    longest_ = std::max(longest_, took);
    longestCpu_ = std::max(longestCpu_, cpu);
    if (took > overLimit && over_.size() < 100)
      over_.push_back(Dispatch{start, took, cpu, after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw});
    ++dispatches_;
    if (keepDurations) durations_.push_back(took);
  }
  void runUntil(const std::function<bool()>& done, Steady::duration limit) {
    const auto end = Steady::now() + limit;
    while (!done() && Steady::now() < end) round(std::chrono::milliseconds(50));
  }
  void reset() {
    busy_ = {};
    longest_ = {};
    longestCpu_ = {};
    dispatches_ = 0;
    over_.clear();
    durations_.clear();
  }
  Steady::duration busy() const { return busy_; }
  Steady::duration longest() const { return longest_; }
  /// The most processor time one dispatch used on this thread: on a loaded machine a dispatch
  /// can take longer than its work when the thread waits for a processor.
  Steady::duration longestCpu() const { return longestCpu_; }
  long dispatches() const { return dispatches_; }

  /// A dispatch that held the main thread too long: when it began, how long it took, the
  /// processor time it used, and how often the thread left the processor meanwhile: to wait
  /// (a lock, the disk) or taken off it for another.
  struct Dispatch {
    Steady::time_point start;
    Steady::duration took;
    Steady::duration cpu;
    long waits = 0;
    long preempted = 0;
  };
  /// The dispatches over `overLimit` since the last reset (the first hundred).
  const std::vector<Dispatch>& over() const { return over_; }
  /// Every dispatch's time since the last reset, when `keepDurations` is set.
  const std::vector<Steady::duration>& durations() const { return durations_; }
  bool keepDurations = false;
  /// The longest a dispatch may hold the main thread.
  static constexpr auto overLimit = std::chrono::milliseconds(8);

 private:
  GMainContext* context_;
  std::vector<GPollFD> fds_ = std::vector<GPollFD>(16);
  Steady::duration busy_{};
  static Steady::duration threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  Steady::duration longest_{};
  Steady::duration longestCpu_{};
  long dispatches_ = 0;
  std::vector<Dispatch> over_;
  std::vector<Steady::duration> durations_;
};

}  // namespace kestovar::bench
