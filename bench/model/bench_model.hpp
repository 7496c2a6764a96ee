#pragma once
// The state object of the model benchmarks: over a store, on a private GLib main context that
// the benchmark dispatches itself, with a pool of background threads for its reads and writes.

#include <gio/gio.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "app/model/app_model.hpp"

namespace benchmodel {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class BenchModel {
 public:
  BenchModel(std::shared_ptr<quenvale::AppDatabase> db, int threads)
      : glib_(g_main_context_new()), pool_(std::make_unique<asio::thread_pool>(static_cast<std::size_t>(threads))) {
    kestovar::keepFreesOffMainThread();  // as the application starts
    g_main_context_push_thread_default(glib_);
    main_ = std::make_unique<kestovar::MainContext>(glib_);
    env_.main = main_.get();
    env_.clock = std::make_shared<kestovar::SystemClock>(*main_);
    env_.settings = kestovar::Settings::inMemory();
    env_.background = pool_->get_executor();
    model = kestovar::AppModel::create(std::move(db), env_);
    model->reloadAccounts();
  }
  ~BenchModel() {
    stop();
    model.reset();
    // Reads the last dispatches handed to the stopped pool are dropped with it, and their
    // coroutines unwind through the main context: it outlives them.
    for (int round = 0; round < 2; ++round) {
      while (g_main_context_iteration(glib_, FALSE)) {
      }
      pool_.reset();
    }
    env_.clock.reset();
    main_.reset();
    g_main_context_pop_thread_default(glib_);
    g_main_context_unref(glib_);
  }
  BenchModel(const BenchModel&) = delete;
  BenchModel& operator=(const BenchModel&) = delete;

  /// Ends the background work, which reports to the main context: before the operations that
  /// started it go.
  void stop() {
    if (pool_) pool_->join();
  }

  GMainContext* glib() const { return glib_; }

  /// Dispatches the main context until `done`, without blocking in it; the longest dispatch, ms.
  double runUntil(const bool& done) {
    double longest = 0;
    while (!done) {
      const auto dispatch = Clock::now();
      const bool dispatched = g_main_context_iteration(glib_, FALSE);
      if (dispatched) longest = std::max(longest, msSince(dispatch));
      if (!dispatched) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return longest;
  }

  std::shared_ptr<kestovar::AppModel> model;

 private:
  GMainContext* glib_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::unique_ptr<kestovar::MainContext> main_;
  kestovar::AppModel::Environment env_;
};

}  // namespace benchmodel
