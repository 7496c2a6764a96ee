#pragma once
// A GLib main context dispatched by a thread of its own. Evolution Data Server's source registry
// (one per program, whoever asks first makes it) delivers its signals and applies its sources'
// changes in the thread-default context of the thread that made it; made while this context is
// pushed, it does so whether or not that thread ever runs a loop.

#include <glib.h>

#include <atomic>
#include <thread>

namespace quenvale {

class DispatchedContext {
 public:
  DispatchedContext() = default;
  ~DispatchedContext() {
    stop();
    g_main_context_unref(context_);
  }
  DispatchedContext(const DispatchedContext&) = delete;
  DispatchedContext& operator=(const DispatchedContext&) = delete;

  GMainContext* get() const { return context_; }

  /// Calls `make` with the context pushed as this thread's default, then starts dispatching it.
  /// Nothing may push it after that.
  template <class F>
  auto makeThenDispatch(F&& make) {
    g_main_context_push_thread_default(context_);
    auto made = make();
    g_main_context_pop_thread_default(context_);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        while (!stopping_) g_main_context_iteration(context_, TRUE);
        g_main_context_pop_thread_default(context_);
      });
    }
    return made;
  }

  /// Ends the dispatching thread. The last release of an object made in the context empties the
  /// context's queue on the releasing thread, so it must come after this.
  void stop() {
    stopping_ = true;
    g_main_context_wakeup(context_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  GMainContext* context_ = g_main_context_new();
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace quenvale
