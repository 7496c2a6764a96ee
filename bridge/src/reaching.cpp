#include "bridge/src/reaching.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kestovar::bridge {

namespace {

bool retryable(const HttpFailure& failure, bool retryTimeouts) {
  switch (failure.kind) {
    case FailureKind::cannotConnectToHost:
    case FailureKind::networkConnectionLost:
      return true;
    case FailureKind::timedOut:
      return retryTimeouts;
    case FailureKind::other:
      break;
  }
  return false;
}

}  // namespace

asio::awaitable<HttpResult> Reaching::sendUntilReached(const HttpRequest& request, bool retryTimeouts) {
  for (int attempt = 0;; ++attempt) {
    HttpResult result = co_await send_(request);
    auto* failure = std::get_if<HttpFailure>(&result);
    if (!failure || !retryable(*failure, retryTimeouts) || attempt == maxSends - 1) co_return result;
    if (attempt == 0) launchApp();
    co_await sleep_(retryDelay_);
  }
}

void Reaching::launchApp() {
  // Set before the application is looked up: only the first caller in the process opens it,
  // whether or not it is installed.
  if (launched_) return;
  launched_ = true;
  if (launch_) launch_();
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ec;
  // A wait that ends early counts as run out.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace kestovar::bridge
