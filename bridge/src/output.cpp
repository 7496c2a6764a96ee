#include "bridge/src/output.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <asio/write.hpp>

#include "bridge/src/messages.hpp"

namespace kestovar::bridge {

Output::Output(const asio::any_io_executor& executor, int fd) : out_(executor), turn_(executor) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) out_.assign(copy);
}

asio::awaitable<void> Output::write(std::string_view answer) {
  std::string line = outputLine(answer);
  co_await turn_.enter();
  // Two answers never interleave: the next one starts only when this line has been written whole.
  asio::error_code ec;
  if (out_.is_open())
    co_await asio::async_write(out_, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
  turn_.leave();
}

}  // namespace kestovar::bridge
