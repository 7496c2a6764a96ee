#pragma once
// Shared pieces of the connection tests: a thread that runs the test's tasks (coroutines), a log
// handler that keeps what was logged, and connection settings for the test peers.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mailproto/connection/imap_connection.hpp"

namespace tarnwick::testing {

/// Runs tasks on a thread of its own, apart from the event loops of the channels.
class TaskThread {
 public:
  TaskThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~TaskThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context::executor_type executor() { return io_.get_executor(); }

  /// Runs the work as a task and waits for it. A task that never ends fails the test after
  /// `hangLimit` instead of blocking the suite (a guard against hangs, not a time measurement).
  template <class T>
  T run(asio::awaitable<T> work, std::chrono::seconds hangLimit = std::chrono::seconds(120)) {
    auto future = spawnTaskFuture(executor(), std::move(work));
    if (future.wait_for(hangLimit) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return future.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

/// Keeps every line logged through it.
class CapturingLogHandler : public LogHandler {
 public:
  void write(const std::string& label, LogLevel, std::string_view message) override {
    std::lock_guard guard(mutex_);
    lines_.push_back(label + ": " + std::string(message));
    if (std::getenv("CONNECTION_TEST_LOG")) std::fprintf(stderr, "%s\n", lines_.back().c_str());
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  bool contains(std::string_view text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// The error a task failed with, or nothing when it succeeded.
template <class F>
std::exception_ptr failureOf(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

inline std::string errorDescription(std::exception_ptr error) {
  if (!error) return "<no error>";
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  }
}

inline std::optional<IMAPError::Kind> imapErrorKind(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    return e.kind();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::testing
