#pragma once
// Internal to the networking layer: the Asio side of an event loop. Included only by the .cpp
// files of mailproto/net, since Asio is heavy to compile.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mailproto/net/clock.hpp"
#include "mailproto/net/unique_function.hpp"

namespace tarnwick::net {
class Channel;
}

namespace tarnwick::net::detail {

struct ScheduledTaskState {
  enum class Stage { pending, fired, cancelled };
  std::mutex mutex;
  Stage stage = Stage::pending;
  UniqueFunction<void()> run;
  UniqueFunction<void(std::exception_ptr)> onCancel;
  std::unique_ptr<Clock::Timer> timer;
};

struct EventLoopImpl {
  std::shared_ptr<Clock> clock;
  std::string name;
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  std::mutex mutex;                               // guards stopped, finished, lateTasks, shutdownStarted and timers
  bool stopped = false;                           // run() has returned: execute() hands tasks to the final drain
  bool finished = false;                          // the loop thread ran its last task: execute() runs tasks inline
  std::vector<UniqueFunction<void()>> lateTasks;  // handed over after `stopped`
  bool shutdownStarted = false;
  std::vector<std::weak_ptr<ScheduledTaskState>> timers;

  std::vector<std::weak_ptr<Channel>> channels;  // loop thread only
};

// Channels register on their loop so that shutting the loop down closes them. Loop thread only.
void registerChannel(EventLoop& loop, const std::shared_ptr<Channel>& channel);

}  // namespace tarnwick::net::detail
