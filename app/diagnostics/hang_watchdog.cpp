/*
 * Measures main-loop stalls as the gap between the clock and the last heartbeat. beat(), run by
 * the GLib source, stamps lastBeat_, and check() compares that stamp with the present and moves
 * between two states, watching and in a hang. mutex_ guards the stamp, the hang state and
 * stopping_, since the two sides may run on different threads.
 */
#include "app/diagnostics/hang_watchdog.hpp"

namespace kestovar {

HangWatchdog::HangWatchdog(std::shared_ptr<const ReportWriter> writer, GMainContext* context, Options options,
                           Clock clock)
    : writer_(std::move(writer)),
      context_(g_main_context_ref(context)),
      options_(options),
      clock_(std::move(clock)),
      lastBeat_(clock_()) {}

HangWatchdog::~HangWatchdog() {
  stop();
  g_main_context_unref(context_);
}

void HangWatchdog::start(bool watcherThread) {
  if (heartbeat_) return;
  {
    std::lock_guard lock(mutex_);
    // Starts from a fresh beat, so time spent between construction and start() is not taken for a
    // hang.
    lastBeat_ = clock_();
    stopping_ = false;
  }
  heartbeat_ = g_timeout_source_new(static_cast<guint>(options_.interval.count()));
  g_source_set_callback(heartbeat_, &HangWatchdog::onHeartbeat, this, nullptr);
  g_source_set_name(heartbeat_, "hang watchdog heartbeat");
  g_source_attach(heartbeat_, context_);
  if (watcherThread) watcher_ = std::thread([this] { watch(); });
}

void HangWatchdog::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joins without holding mutex_, because watch() must lock it again before it can see stopping_
  // and leave.
  if (watcher_.joinable()) watcher_.join();
  if (heartbeat_) {
    g_source_destroy(heartbeat_);
    g_source_unref(heartbeat_);
    heartbeat_ = nullptr;
  }
}

gboolean HangWatchdog::onHeartbeat(gpointer self) {
  static_cast<HangWatchdog*>(self)->beat();
  return G_SOURCE_CONTINUE;
}

void HangWatchdog::beat() {
  std::lock_guard lock(mutex_);
  lastBeat_ = clock_();
}

void HangWatchdog::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, options_.interval);
    if (stopping_) break;
    // check() locks the same non-recursive mutex, so holding it here would deadlock.
    lock.unlock();
    check();
    lock.lock();
  }
}

ReportWriter::Fields HangWatchdog::fieldsFor(std::chrono::steady_clock::duration duration, bool ended) const {
  ReportWriter::Fields fields{"hang", {}, 0};
  fields.appendText("\"durationMilliseconds\":");
  fields.appendNumber(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  fields.appendText(ended ? ",\"ended\":true" : ",\"ended\":false");
  return fields;
}

void HangWatchdog::check() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (inHang_) {
    // An unchanged stamp means no beat since the hang began, so the report already written stands.
    if (lastBeat_ == hangStart_) return;
    // The loop came round: the hang lasted from the beat before it to the one after.
    writer_->replace(fieldsFor(lastBeat_ - hangStart_, true), reportName_);
    inHang_ = false;
    return;
  }
  if (now - lastBeat_ < options_.threshold) return;
  // The hang state is entered only after a successful write; a failed one is tried again at the
  // next check.
  if (writer_->write(fieldsFor(now - lastBeat_, false), reportName_)) {
    inHang_ = true;
    hangStart_ = lastBeat_;
    ++hangsReported_;
  }
}

int HangWatchdog::hangsReported() const {
  std::lock_guard lock(mutex_);
  return hangsReported_;
}

}  // namespace kestovar
