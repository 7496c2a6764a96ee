#pragma once
// The templates shared by the connection and the submission halves of SMTPServer: running an
// operation under a permit, and the generic execution of one command. Asio inside: .cpp only.

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>

#include "mailproto/net/await.hpp"
#include "mailproto/smtp/smtp_server.hpp"

namespace tarnwick {
namespace detail {

inline std::string newCommandTag() {
  static std::atomic<std::uint64_t> counter{0};
  return "smtp-" + std::to_string(++counter);
}

inline bool isSMTPError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const SMTPError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

template <class T, class Body>
asio::awaitable<T> SMTPServer::holdingPermit(Body body) {
  return asio::co_spawn(
      executor(),
      [this, body = std::move(body)]() mutable -> asio::awaitable<T> {
        // A cancelled operation still cleans up (RSET, close) before it ends: cancellation is
        // checked where it is asked for, not by every later co_await.
        co_await asio::this_coro::throw_if_cancelled(false);
        const Permit permit = co_await gate_.acquire();
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
          try {
            co_await body(permit);
          } catch (...) {
            error = std::current_exception();
          }
          gate_.releasePermit(permit);
          if (error) std::rethrow_exception(error);
        } else {
          std::optional<T> result;
          try {
            result.emplace(co_await body(permit));
          } catch (...) {
            error = std::current_exception();
          }
          gate_.releasePermit(permit);
          if (error) std::rethrow_exception(error);
          co_return std::move(*result);
        }
      },
      asio::use_awaitable);
}

// ---- command execution ----

template <class T, class Command, class MakeHandler>
asio::awaitable<T> SMTPServer::executeCommand(Command command, Permit permit, MakeHandler makeHandler) {
  gate_.checkCurrent(permit);
  const auto channel = channel_;
  if (!channel) throw SMTPError::connectionFailed("Not connected to SMTP server");
  command.validate();
  net::Promise<T> promise = channel->eventLoop().template makePromise<T>();
  auto handler = makeHandler(detail::newCommandTag(), promise);
  std::string line = command.text();
  line += "\r\n";
  // One time limit for the write and the reply: a server that stops reading holds the write
  // open for ever, and the command must end all the same.
  net::Promise<void> written = channel->eventLoop().template makePromise<void>();
  auto writeTimedOut = std::make_shared<std::atomic<bool>>(false);
  auto timer =
      group_->next().scheduleTask(net::TimeAmount::seconds(command.timeoutSeconds), [promise, written, writeTimedOut] {
        if (written.fail(SMTPError::connectionFailed("Write timeout"))) writeTimedOut->store(true);
        promise.fail(SMTPError::connectionFailed("Response timeout"));
      });
  std::exception_ptr error;
  std::optional<T> result;
  try {
    co_await net::awaitFuture(channel->pipeline().addHandler(handler));
    written.completeWith(channel->writeAndFlush(net::ByteBuffer(std::move(line))));
    co_await net::awaitFuture(written.future());
    result.emplace(co_await net::awaitFuture(promise.future()));
  } catch (...) {
    error = std::current_exception();
  }
  timer.cancel();
  if (!error) {
    flushWireLog();
    co_return std::move(*result);
  }
  promise.fail(error);
  // Part of the command may still be on its way: whatever is written next would join it on the
  // same line, so the connection is of no further use.
  if (writeTimedOut->load()) co_await closeConnectionAfterFailedSubmission(permit);
  if (detail::isSMTPError(error)) std::rethrow_exception(error);
  // The transport's error stays nested inside (a rejected certificate is told to the user as such).
  try {
    std::rethrow_exception(error);
  } catch (...) {
    std::throw_with_nested(SMTPError::connectionFailed("Command failed: " + errorText(error)));
  }
}

}  // namespace tarnwick
