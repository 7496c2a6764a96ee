/*
 * Passes a single permit from one coroutine to the next under one mutex. acquire() draws an id,
 * registers a cancellation handler and calls enqueue(), which either takes the free gate or parks
 * a resume function in waiters_. releasePermit() hands the permit to the front waiter, and
 * cancelWaiter() takes a parked one out with an error. Whichever of the two removes a waiter under
 * the lock also resumes it, so no waiter is resumed twice.
 */
#include "mailproto/smtp/operation_gate.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>

#include "mailproto/smtp/smtp_error.hpp"

namespace tarnwick {

void SMTPOperationGate::enqueue(std::uint64_t id, net::UniqueFunction<void(std::exception_ptr, Permit)> resume,
                                bool& granted) {
  {
    std::lock_guard guard(lock_);
    if (!currentPermitID_) {
      currentPermitID_ = id;
      granted = true;
    } else {
      waiters_.push_back(Waiter{id, std::move(resume)});
      granted = false;
      return;
    }
  }
  resume(nullptr, Permit{id});
}

// An id that was granted already is no longer queued, so nothing happens here; acquire() notices
// that cancellation itself once it resumes.
void SMTPOperationGate::cancelWaiter(std::uint64_t id) {
  net::UniqueFunction<void(std::exception_ptr, Permit)> resume;
  {
    std::lock_guard guard(lock_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        resume = std::move(it->resume);
        waiters_.erase(it);
        break;
      }
    }
  }
  if (resume) resume(cancellationError(), Permit{});
}

asio::awaitable<SMTPOperationGate::Permit> SMTPOperationGate::acquire() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(cancellationError());
  std::uint64_t id;
  {
    std::lock_guard guard(lock_);
    id = ++nextID_;
  }
  Permit permit = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Permit)>(
      [this, id](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        net::UniqueFunction<void(std::exception_ptr, Permit)> resume =
            [handler = std::move(handler), work = std::move(work)](std::exception_ptr e, Permit p) mutable {
              auto executor = work.get_executor();
              // Posting keeps the coroutine from resuming inside the stack of whoever released or
              // cancelled.
              asio::post(executor, [handler = std::move(handler), e, p, work = std::move(work)]() mutable {
                std::move(handler)(e, p);
              });
            };
        bool granted = false;
        // Assigned before enqueue(), because once the waiter is queued another thread may release
        // the gate and resume this coroutine.
        if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type) { cancelWaiter(id); });
        enqueue(id, std::move(resume), granted);
      },
      asio::use_awaitable);
  // Granted, but cancelled meanwhile: pass the gate on at once.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    releasePermit(permit);
    std::rethrow_exception(cancellationError());
  }
  co_return permit;
}

void SMTPOperationGate::releasePermit(const Permit& permit) {
  net::UniqueFunction<void(std::exception_ptr, Permit)> resume;
  std::uint64_t next = 0;
  {
    std::lock_guard guard(lock_);
    // An empty currentPermitID_ is unequal to every id, so releasing the same permit twice stops
    // here too.
    if (currentPermitID_ != permit.id) {
      std::fputs("SMTPOperationGate: released a permit that is not the current one\n", stderr);
      std::abort();
    }
    if (waiters_.empty()) {
      currentPermitID_.reset();
    } else {
      next = waiters_.front().id;
      resume = std::move(waiters_.front().resume);
      waiters_.pop_front();
      // Set under the lock that removes the waiter, so the gate never looks free in between. With
      // 1 running and 2 and 3 queued, releasing 1 makes 2 current before its coroutine resumes.
      currentPermitID_ = next;
    }
  }
  if (resume) resume(nullptr, Permit{next});
}

bool SMTPOperationGate::isCurrent(const Permit& permit) const {
  std::lock_guard guard(lock_);
  return currentPermitID_ == permit.id;
}

void SMTPOperationGate::checkCurrent(const Permit& permit) const {
  if (!isCurrent(permit)) {
    std::fputs("SMTPOperationGate: a step ran with a permit that is not the current one\n", stderr);
    std::abort();
  }
}

bool SMTPOperationGate::isFree() const {
  std::lock_guard guard(lock_);
  return !currentPermitID_ && waiters_.empty();
}

std::size_t SMTPOperationGate::waiterCount() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

}  // namespace tarnwick
