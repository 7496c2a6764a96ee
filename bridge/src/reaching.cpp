#include "bridge/src/reaching.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kestovar::bridge {

namespace {

bool retryable(const HttpFailure& failure, bool retryTimeouts, bool readOnly) {
  if (failure.written && !readOnly) return false;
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

asio::awaitable<HttpResult> Reaching::sendUntilReached(const HttpRequest& request, bool retryTimeouts, bool readOnly) {
  HttpRequest sent = request;
  if (sent.deadline == std::chrono::steady_clock::time_point::max())
    sent.deadline = std::chrono::steady_clock::now() + request.timeout + retryDelay_ * maxSends;
  for (int attempt = 0;; ++attempt) {
    HttpResult result = co_await send_(sent);
    auto* failure = std::get_if<HttpFailure>(&result);
    if (!failure || !retryable(*failure, retryTimeouts, readOnly) || attempt == maxSends - 1) co_return result;
    // No send that could not end before the deadline.
    if (std::chrono::steady_clock::now() + retryDelay_ >= sent.deadline) co_return result;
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
