#include "api/http/polling_loop.hpp"

#include <sched.h>

namespace mailapi {

void runPolling(asio::io_context& io, std::chrono::microseconds pollTime) {
  using Clock = std::chrono::steady_clock;
  if (pollTime <= std::chrono::microseconds::zero()) {
    io.run();
    return;
  }
  while (!io.stopped()) {
    // Everything ready now, the reactor asked without waiting.
    if (io.poll() > 0) continue;
    if (io.stopped()) break;
    // Nothing ready: keep looking for a moment before sleeping.
    const auto until = Clock::now() + pollTime;
    bool found = false;
    while (!found && Clock::now() < until) {
      // A thread of this core that became ready (the client itself, say) goes first.
      ::sched_yield();
      found = io.poll() > 0;
      if (io.stopped()) return;
    }
    if (!found) io.run_one();
  }
}

}  // namespace mailapi
