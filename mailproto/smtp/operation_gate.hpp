#pragma once
// Lets one operation of an SMTP server use the connection at a time, in the order the operations
// asked. A waiting operation whose coroutine is cancelled leaves the queue at once; the others
// keep their order.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "mailproto/net/unique_function.hpp"

namespace tarnwick {

class SMTPOperationGate {
 public:
  struct Permit {
    std::uint64_t id = 0;
    friend bool operator==(const Permit&, const Permit&) = default;
  };

  /// Waits first come, first served. Throws the cancellation error (operation_canceled) when the
  /// calling coroutine is cancelled before or while it waits, and nothing else. Cancellation is
  /// signalled on the thread that runs the waiting coroutine.
  asio::awaitable<Permit> acquire();
  /// Ends the permit and hands the gate to the oldest waiter. Releasing a permit that is not the
  /// current one is a programming error: the process stops.
  void releasePermit(const Permit& permit);
  bool isCurrent(const Permit& permit) const;
  /// Stops the process unless the permit is current (a step called with a stale permit).
  void checkCurrent(const Permit& permit) const;

  bool isFree() const;
  std::size_t waiterCount() const;

 private:
  struct Waiter {
    std::uint64_t id;
    net::UniqueFunction<void(std::exception_ptr, Permit)> resume;
  };
  void enqueue(std::uint64_t id, net::UniqueFunction<void(std::exception_ptr, Permit)> resume, bool& granted);
  void cancelWaiter(std::uint64_t id);

  mutable std::mutex lock_;
  std::optional<std::uint64_t> currentPermitID_;
  std::deque<Waiter> waiters_;
  std::uint64_t nextID_ = 0;
};

}  // namespace tarnwick
