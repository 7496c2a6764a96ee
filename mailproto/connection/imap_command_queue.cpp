/*
 * Grants ownership to one task at a time, in order of arrival, without blocking a thread during
 * the wait. The owner may acquire again, and a depth count says how many releases it still owes. A
 * waiting task is a promise parked in waiters_: release() passes ownership straight to the front
 * one, while cancellation or failWaiters() removes it with an error. lock_ guards this state, and
 * promises are completed only after it is released, so that code run by a completion can lock the
 * queue again.
 */
#include "mailproto/connection/imap_command_queue.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <system_error>

#include "mailproto/net/await.hpp"

namespace tarnwick {

TaskIdentity TaskIdentity::anonymous() {
  static std::atomic<std::uint64_t> counter{0};
  return TaskIdentity(asio::cancellation_slot(), ++counter);
}

std::exception_ptr taskCancellationError() {
  return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)));
}

bool isTaskCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // Compares with an error condition, so ECANCELED from the system category matches as well as
    // the error made above.
    return e.code() == std::errc::operation_canceled;
  } catch (...) {
  }
  return false;
}

asio::awaitable<TaskIdentity> currentTaskIdentity() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = state.slot();
  // Without a connected slot each call yields a new anonymous identity, so keep the result and use
  // it for the matching release().
  if (!slot.is_connected()) co_return TaskIdentity::anonymous();
  co_return TaskIdentity::ofSlot(slot);
}

bool IMAPCommandQueue::tryAcquire(const TaskIdentity& owner) {
  std::lock_guard guard(lock_);
  if (!isOwned_) {
    isOwned_ = true;
    ownerTask_ = owner;
    depth_ = 1;
    return true;
  }
  if (*ownerTask_ == owner) {
    ++depth_;
    return true;
  }
  return false;
}

void IMAPCommandQueue::enqueueWaiter(net::Promise<void> continuation, const TaskIdentity& owner, std::uint64_t ticket) {
  {
    std::lock_guard guard(lock_);
    // Ownership is checked under the lock, since the queue may have become free after the caller
    // last looked. Only a queue held by another task parks the promise; a free queue or a nested
    // entry completes it below.
    if (isOwned_ && !(*ownerTask_ == owner)) {
      waiters_.push_back(Waiter{owner, std::move(continuation), ticket});
      return;
    }
    if (!isOwned_) {
      isOwned_ = true;
      ownerTask_ = owner;
      depth_ = 1;
    } else {
      ++depth_;
    }
  }
  continuation.succeed();
}

void IMAPCommandQueue::cancelWaiter(std::uint64_t ticket) {
  std::optional<net::Promise<void>> leaving;
  {
    std::lock_guard guard(lock_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      // Whoever removes the waiter under lock_ settles its promise. If release() or failWaiters()
      // came first, the ticket is gone and nothing happens here.
      if (it->ticket == ticket) {
        leaving = std::move(it->continuation);
        waiters_.erase(it);
        break;
      }
    }
  }
  if (leaving) leaving->fail(taskCancellationError());
}

void IMAPCommandQueue::failWaiters(std::exception_ptr error) {
  std::deque<Waiter> failing;
  {
    std::lock_guard guard(lock_);
    // Ownership and depth stay as they are: the current owner must still call release().
    failing.swap(waiters_);
  }
  for (auto& waiter : failing) waiter.continuation.fail(error);
}

asio::awaitable<void> IMAPCommandQueue::acquire(const TaskIdentity& owner) {
  asio::cancellation_state before = co_await asio::this_coro::cancellation_state;
  if (before.cancelled() != asio::cancellation_type::none) std::rethrow_exception(taskCancellationError());
  std::uint64_t ticket;
  {
    std::lock_guard guard(lock_);
    ticket = ++nextTicket_;
  }
  net::Promise<void> continuation;
  // Made outside the co_await expression: GCC 12 destroys temporaries inside one twice.
  auto initiation = [this, &owner, ticket, continuation](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // Keeps the executor's context from running out of work while the wait is pending.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    if (slot.is_connected()) slot.assign([this, ticket](asio::cancellation_type) { cancelWaiter(ticket); });
    continuation.future().whenComplete(
        [handler = std::move(handler), work = std::move(work), slot](const net::Result<void>& result) mutable {
          auto executor = work.get_executor();
          // Resumes the coroutine through its own executor rather than inside the release() or
          // cancelWaiter() call that settled the promise.
          asio::post(executor,
                     [handler = std::move(handler), error = result.error(), work = std::move(work), slot]() mutable {
                       // The slot must not reach this queue once the wait is over.
                       if (slot.is_connected()) slot.clear();
                       std::move(handler)(error);
                     });
        });
    enqueueWaiter(continuation, owner, ticket);
  };
  auto handedOver =
      asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(initiation, asio::use_awaitable);
  co_await std::move(handedOver);
  // Handed the queue, but cancelled meanwhile: pass it on at once.
  asio::cancellation_state after = co_await asio::this_coro::cancellation_state;
  if (after.cancelled() != asio::cancellation_type::none) {
    release(owner);
    std::rethrow_exception(taskCancellationError());
  }
}

void IMAPCommandQueue::release(const TaskIdentity& owner) {
  std::optional<net::Promise<void>> next;
  {
    std::lock_guard guard(lock_);
    if (!isOwned_ || !(*ownerTask_ == owner)) return;
    if (depth_ >= 2) {
      --depth_;
      return;
    }
    if (!waiters_.empty()) {
      // isOwned_ stays true during the handover, so a tryAcquire() by another task cannot slip in
      // ahead of the waiter. After two acquires by one owner, the first release only lowers depth_
      // from 2 to 1 and the second reaches this point.
      Waiter waiter = std::move(waiters_.front());
      waiters_.pop_front();
      ownerTask_ = waiter.ownerTask;
      depth_ = 1;
      next = std::move(waiter.continuation);
    } else {
      isOwned_ = false;
      ownerTask_.reset();
      depth_ = 0;
    }
  }
  if (next) next->succeed();
}

// Gives a snapshot that may be out of date once the lock is dropped; use tryAcquire() to test and
// take the queue in one step.
bool IMAPCommandQueue::isOwned() const {
  std::lock_guard guard(lock_);
  return isOwned_;
}

std::int64_t IMAPCommandQueue::depth() const {
  std::lock_guard guard(lock_);
  return depth_;
}

std::size_t IMAPCommandQueue::waiterCount() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

}  // namespace tarnwick
