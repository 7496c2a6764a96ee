#include "mailproto/connection/imap_command_queue.hpp"

#include <atomic>

#include "mailproto/net/await.hpp"

namespace tarnwick {

TaskIdentity TaskIdentity::anonymous() {
  static std::atomic<std::uint64_t> counter{0};
  return TaskIdentity(asio::cancellation_slot(), ++counter);
}

asio::awaitable<TaskIdentity> currentTaskIdentity() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = state.slot();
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

void IMAPCommandQueue::enqueueWaiter(net::Promise<void> continuation, const TaskIdentity& owner) {
  {
    std::lock_guard guard(lock_);
    if (isOwned_ && !(*ownerTask_ == owner)) {
      waiters_.push_back(Waiter{owner, std::move(continuation)});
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

asio::awaitable<void> IMAPCommandQueue::acquire(const TaskIdentity& owner) {
  net::Promise<void> continuation;
  enqueueWaiter(continuation, owner);
  auto handedOver = continuation.future();
  co_await net::awaitFuture(handedOver);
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
