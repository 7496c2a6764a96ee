#pragma once
// A gate that opens once: coroutines that wait on it before the opening go on when it opens, and
// those that come later go on at once. Used only on the executor it was made with (a strand, say).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>
#include <utility>

namespace quenvale {

class OpenOnceGate {
 public:
  explicit OpenOnceGate(asio::any_io_executor executor)
      : timer_(std::move(executor), asio::steady_timer::time_point::max()) {}

  void open() {
    opened_ = true;
    timer_.cancel();
  }
  bool isOpen() const { return opened_; }

  asio::awaitable<void> wait() {
    while (!opened_) {
      std::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

 private:
  asio::steady_timer timer_;
  bool opened_ = false;
};

}  // namespace quenvale
