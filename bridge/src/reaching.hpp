#pragma once
// Sending a request to an application that may not be running yet: a failure that may pass opens
// the application once a process, and the request is sent again every half second, 20 times at most,
// within one deadline for all the sends. A request that may have reached the application is sent
// again only when it changes nothing there.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "bridge/src/http_client.hpp"

namespace kestovar::bridge {

class Reaching {
 public:
  using Send = std::function<asio::awaitable<HttpResult>(const HttpRequest&)>;
  using Sleep = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;
  using Launch = std::function<void()>;

  static constexpr int maxSends = 20;

  Reaching(Send send, Sleep sleep, Launch launch, std::chrono::milliseconds retryDelay)
      : send_(std::move(send)), sleep_(std::move(sleep)), launch_(std::move(launch)), retryDelay_(retryDelay) {}

  // The first answer that arrives, whatever its status, or the final failure. A refused or lost
  // connection is retried; a time-out only when `retryTimeouts` is set (not for pairing, whose
  // time-out is the user's time to decide). A failure after the whole request was written is
  // retried only when `readOnly` is set: otherwise the application may have done it already.
  // All the sends end by one deadline: the request's own when it has one, else its time-out and
  // the time of the retries from now.
  asio::awaitable<HttpResult> sendUntilReached(const HttpRequest& request, bool retryTimeouts, bool readOnly);

  // Opens the application the first time it is called in the process; later calls do nothing.
  void launchApp();

  bool launched() const { return launched_; }

 private:
  Send send_;
  Sleep sleep_;
  Launch launch_;
  std::chrono::milliseconds retryDelay_;
  bool launched_ = false;
};

// A sleep on the calling coroutine's executor.
asio::awaitable<void> sleepFor(std::chrono::milliseconds duration);

}  // namespace kestovar::bridge
