#include "app/model/main_context.hpp"

#include <glib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <exception>

namespace kestovar {

void keepFreesOffMainThread() {
#if defined(__GLIBC__)
  // glibc keeps small freed blocks in per-arena "fast" lists, merged only when a large request
  // reaches that arena. Blocks the main thread allocated stay in its arena wherever they are
  // freed, so that merge (of a whole list's rows) would fall on the main thread.
  mallopt(M_MXFAST, 0);
#endif
}

void keepFrameBuffersInHeap() {
#if defined(__GLIBC__)
  // A window drawn without GL is painted into buffers of its whole size (megabytes), allocated
  // and freed every frame. glibc's own thresholds give each back to the system when freed (an
  // unmapping, or a trim of the heap's top), so the next frame touches fresh pages and takes a
  // fault on each: about half of such a frame's time on the main thread. Blocks of up to 32 MB
  // come from the heap, and up to 64 MB of its free top stays with the process.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

namespace {

// A source that is ready exactly while work is queued: g_source_set_ready_time(0) marks it ready
// (and wakes the context from any thread), -1 makes it wait again.
GSourceFuncs queueSourceFuncs = {
    nullptr, nullptr, [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
    nullptr, nullptr, nullptr,
};

}  // namespace

MainContext::MainContext(GMainContext* context) : context_(g_main_context_ref(context)) {
  source_ = g_source_new(&queueSourceFuncs, sizeof(GSource));
  g_source_set_name(source_, "kestovar main executor");
  g_source_set_callback(source_, &MainContext::dispatchQueued, this, nullptr);
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context_);
}

MainContext::~MainContext() {
  // Queued handlers may own coroutine frames that refer to services of this context: destroy
  // them before the execution context's services go.
  // Destroying one may queue another (a frame's unwinding is posted to its executor): repeat
  // until nothing is left. The source stays until then, since a post marks it ready.
  dropQueued();
  {
    std::lock_guard lock(mutex_);
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  shutdown();
  destroy();
  dropQueued();
  g_main_context_unref(context_);
}

void MainContext::dropQueued() {
  for (;;) {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
    }
    if (dropped.empty()) break;
    dropped.clear();
  }
}

void MainContext::post(std::function<void()> work) {
  // The source is woken after the queue is let go: a poster taken off the processor while it
  // holds the queue holds up the main loop's next dispatch, and the wake-up (the context's lock
  // and a system call) was the longest part of that hold. A dispatch that takes this work first
  // only leaves the source ready once more, for a dispatch that finds nothing.
  GSource* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // Once the context is going, work is only dropped.
    if (queue_.size() == 1 && source_) wake = g_source_ref(source_);
  }
  if (wake) {
    g_source_set_ready_time(wake, 0);
    g_source_unref(wake);
  }
}

std::size_t MainContext::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int MainContext::dispatchQueued(void* data) {
  auto* self = static_cast<MainContext*>(data);
  // Only the work queued before this dispatch runs now; what it queues waits for the next
  // dispatch, so other sources of the loop (input, timers) are not starved.
  std::deque<std::function<void()>> batch;
  {
    // Made to wait again with the queue held: work posted after the swap wakes it afterwards.
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    g_source_set_ready_time(self->source_, -1);
  }
  for (auto& work : batch) {
    // An exception must not unwind through GLib's C frames.
    try {
      work();
    } catch (const std::exception& error) {
      g_critical("main-context work failed: %s", error.what());
    } catch (...) {
      g_critical("main-context work failed");
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace kestovar
