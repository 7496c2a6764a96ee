#pragma once
// Standard output: one line per answer, one answer at a time.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <string_view>

#include "bridge/src/waiting.hpp"

namespace kestovar::bridge {

class Output {
 public:
  // Writes to a duplicate of `fd`, so that closing the writer leaves the process's descriptor open.
  Output(const asio::any_io_executor& executor, int fd);

  // Writes the answer as one line (see outputLine); returns once it is written or the reader has
  // gone away.
  asio::awaitable<void> write(std::string_view answer);

 private:
  asio::posix::stream_descriptor out_;
  Turnstile turn_;
};

}  // namespace kestovar::bridge
