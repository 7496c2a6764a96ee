#pragma once
// The main thread's executor: an Asio executor over a GLib main context.
//
// The application model lives on the thread that runs the GLib main loop. Its coroutines are
// spawned on MainExecutor, so that after `co_await service->operation()` (the service runs on its
// own Asio strand or thread) they resume on the main thread again, from the main loop, never by a
// blocking wait. Work handed to the executor always runs later, from a dispatch of the main
// context, never inside execute() itself (blocking.never), in the order it was handed over.
//
//   kestovar::MainContext main(g_main_context_default());
//   asio::co_spawn(main.executor(), model->startAccountSync(), asio::detached);
//
// MainContext must outlive every executor made from it and every coroutine spawned on them; its
// destructor drops work that has not run yet.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace kestovar {

class MainExecutor;

/// Sets the process's allocator up for a main loop that hands large values to other threads to
/// free: small blocks a background thread frees are merged at once, by that thread, instead of
/// waiting in the allocating thread's arena for the main thread's next large allocation to merge
/// them all (tens of milliseconds after a list of 64,000 rows went). Call once, first thing.
void keepFreesOffMainThread();
/// Sets the allocator up to keep the memory of large blocks freed on the main thread (a window's
/// frame buffers) for the next ones instead of giving it back at each free. Call once, first thing.
void keepFrameBuffersInHeap();

class MainContext : public asio::execution_context {
 public:
  /// Attaches to `context` (holding a reference on it).
  explicit MainContext(GMainContext* context);
  ~MainContext();
  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;

  MainExecutor executor();
  GMainContext* glibContext() const { return context_; }
  /// Whether the calling thread is the main thread: the one that made this object and runs the
  /// context's loop.
  bool isCurrentThread() const { return std::this_thread::get_id() == owner_; }

  /// Queues `work` to run from the next dispatch of the main context. Any thread.
  void post(std::function<void()> work);
  /// Items queued and not yet run (tests).
  std::size_t pendingCount() const;
  /// Destroys the queued work without running it, and what destroying it queues, until none is
  /// left (at the quit, once no other thread posts any more).
  void dropQueued();

 private:
  static int dispatchQueued(void* self);
  GMainContext* context_;
  GSource* source_;
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

/// Meets Asio's executor requirements (and those of asio::any_io_executor).
class MainExecutor {
 public:
  explicit MainExecutor(MainContext& context) noexcept : context_(&context) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  static constexpr asio::execution::relationship_t query(asio::execution::relationship_t) noexcept {
    return asio::execution::relationship.fork;
  }
  static constexpr asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) noexcept {
    return asio::execution::outstanding_work.untracked;
  }
  MainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  MainExecutor prefer(asio::execution::blocking_t::possibly_t) const noexcept { return *this; }
  MainExecutor prefer(asio::execution::relationship_t::fork_t) const noexcept { return *this; }
  MainExecutor prefer(asio::execution::relationship_t::continuation_t) const noexcept { return *this; }
  MainExecutor prefer(asio::execution::outstanding_work_t::tracked_t) const noexcept { return *this; }
  MainExecutor prefer(asio::execution::outstanding_work_t::untracked_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    // std::function needs a copyable target; Asio's handlers are move-only.
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    context_->post([shared] { std::move (*shared)(); });
  }

  MainContext& context() const noexcept { return *context_; }
  friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept { return a.context_ == b.context_; }
  friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept { return a.context_ != b.context_; }

 private:
  MainContext* context_;
};

inline MainExecutor MainContext::executor() { return MainExecutor(*this); }

static_assert(asio::execution::is_executor<MainExecutor>::value);

}  // namespace kestovar
