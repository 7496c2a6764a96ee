#pragma once
// A state object over an in-memory store, a fresh GLib main context run by the test, a fake
// clock and settings in memory.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/model/app_model.hpp"

namespace kestovar::testing {

// Records with only the fields a test is about.
inline quenvale::Account accountWith(std::optional<std::int64_t> id, std::string email = "") {
  quenvale::Account account;
  account.id = id;
  account.email = std::move(email);
  return account;
}
inline quenvale::Mailbox mailboxWith(std::optional<std::int64_t> id, std::int64_t accountId, std::string path,
                                     std::optional<std::string> delimiter = "/",
                                     std::optional<quenvale::MailboxRole> role = std::nullopt) {
  quenvale::Mailbox mailbox;
  mailbox.id = id;
  mailbox.accountId = accountId;
  mailbox.path = std::move(path);
  mailbox.delimiter = std::move(delimiter);
  mailbox.role = role;
  return mailbox;
}
inline quenvale::MessageSummary rowWith(std::int64_t id) {
  quenvale::MessageSummary row;
  row.id = id;
  return row;
}
inline ComposeDraft draftWith(std::string id) {
  ComposeDraft draft;
  draft.id = std::move(id);
  return draft;
}
inline quenvale::CalendarStore::CalendarAccount calendarAccountWith(std::string id, std::string title = "") {
  quenvale::CalendarStore::CalendarAccount account;
  account.id = std::move(id);
  account.title = std::move(title);
  return account;
}

/// A subject no earlier run used: the pool users' mailboxes outlive a test run.
inline std::string uniqueSubject(const std::string& stem) {
  static int counter = 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return stem + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
         std::to_string(counter++);
}

/// A private folder under the temporary folder, removed with everything in it.
struct TemporaryFolder {
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelwyn-model-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

/// An Asio thread standing for a service's own executor.
struct ServiceThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  /// Keeps the thread busy until the promise given back is set: what is sent to it meanwhile waits.
  std::promise<void> hold() {
    std::promise<void> free;
    asio::post(io, [freed = free.get_future().share()] { freed.wait(); });
    return free;
  }
  ~ServiceThread() {
    guard.reset();
    thread.join();
  }
};

/// Counts the statements an in-memory store runs on the thread that made this, while it lives:
/// reads and writes the main thread was to leave to the background executor.
class StatementsOnThisThread {
 public:
  explicit StatementsOnThisThread(const quenvale::AppDatabase& db) : db_(db) {
    db_.dbWriter().read([this](quenvale::Database& d) {
      sqlite3_trace_v2(d.handle(), SQLITE_TRACE_STMT, &StatementsOnThisThread::seen, this);
    });
    count_ = 0;  // the end of the transaction that set the trace
  }
  ~StatementsOnThisThread() {
    db_.dbWriter().read([](quenvale::Database& d) { sqlite3_trace_v2(d.handle(), 0, nullptr, nullptr); });
  }
  StatementsOnThisThread(const StatementsOnThisThread&) = delete;
  StatementsOnThisThread& operator=(const StatementsOnThisThread&) = delete;
  int count() const { return count_.load(); }

 private:
  static int seen(unsigned, void* context, void*, void*) {
    auto* self = static_cast<StatementsOnThisThread*>(context);
    if (std::this_thread::get_id() == self->thread_) ++self->count_;
    return 0;
  }
  const quenvale::AppDatabase& db_;
  const std::thread::id thread_ = std::this_thread::get_id();
  std::atomic<int> count_{0};
};

/// A GLib main context pushed as the thread's default for the test's life.
class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() : glib_(g_main_context_new()) {
    g_main_context_push_thread_default(glib_);
    main_ = std::make_unique<MainContext>(glib_);
  }
  ~MainLoopTest() override {
    main_.reset();
    while (g_main_context_iteration(glib_, FALSE)) {
    }
    g_main_context_pop_thread_default(glib_);
    g_main_context_unref(glib_);
  }

  /// Dispatches until nothing is ready.
  void runUntilIdle() {
    while (g_main_context_iteration(glib_, FALSE)) {
    }
  }
  /// Ends work that hops between the main loop and `thread` (a read off the main thread, then
  /// another): dispatches until a round trip through the thread finds nothing queued on either
  /// side. A fixture calls it before its thread goes, so no task resumes towards a dead executor.
  void drain(ServiceThread& thread) {
    for (;;) {
      bool ran = false;
      while (g_main_context_iteration(glib_, FALSE)) ran = true;
      std::promise<void> reached;
      asio::post(thread.io, [&] { reached.set_value(); });
      reached.get_future().wait();
      if (!ran && !g_main_context_pending(glib_)) return;
    }
  }
  /// drain() until `quiet` holds as well, after the last round: for work that waits on a thread
  /// other than `thread` (a server round trip), which a round trip through `thread` cannot see.
  void drainUntil(ServiceThread& thread, const std::function<bool()>& quiet) {
    for (;;) {
      runUntil(quiet);
      drain(thread);
      if (quiet()) return;
    }
  }
  /// Dispatches (waiting for work from other threads) until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(glib_, TRUE);
  }
  /// Runs a task on the executor until it ends, then until idle; its failure is thrown here.
  template <class T>
  T runOn(MainExecutor executor, asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(asio::any_io_executor(executor), std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      result.emplace(std::move(value));
    });
    runUntil([&] { return result.has_value(); });
    runUntilIdle();
    return *result;
  }
  void runOn(MainExecutor executor, asio::awaitable<void> task) {
    runOn(executor, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
  }

  GMainContext* glib_;
  std::unique_ptr<MainContext> main_;
};

class ModelTest : public MainLoopTest {
 protected:
  ModelTest() {
    clock_ = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
    settings_ = Settings::inMemory();
    db_ = quenvale::AppDatabase::inMemory();
  }
  ~ModelTest() override {
    model_.reset();
    runUntilIdle();
  }

  AppModel::Environment environment() {
    AppModel::Environment env;
    env.main = main_.get();
    env.clock = clock_;
    env.settings = settings_;
    return env;
  }
  /// Another model on this store whose background work runs on `background`.
  std::shared_ptr<AppModel> modelOn(ServiceThread& background) {
    auto env = environment();
    env.background = background.io.get_executor();
    return AppModel::create(db_, env);
  }
  AppModel& model() {
    if (!model_) model_ = AppModel::create(db_, environment());
    return *model_;
  }

  /// Runs a task of the model on the main loop to its end; its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(asio::any_io_executor(model().executor()), std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      result.emplace(std::move(value));
    });
    runUntil([&] { return result.has_value(); });
    runUntilIdle();
    return *result;
  }
  void run(asio::awaitable<void> task) {
    run([](asio::awaitable<void> inner) -> asio::awaitable<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
  }

  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<quenvale::AppDatabase> db_;
  std::shared_ptr<AppModel> model_;
};

}  // namespace kestovar::testing
