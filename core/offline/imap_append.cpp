#include "core/offline/imap_append.hpp"

namespace quenvale {

asio::awaitable<tarnwick::AppendResult> appendMessage(tarnwick::IMAPServer& server, std::string mailbox,
                                                      std::string bytes, std::vector<tarnwick::Flag> flags) {
  const std::optional<tarnwick::IMAPServer::Date> noDate;
  // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto appending = server.append(bytes, mailbox, flags, noDate);
  co_return co_await std::move(appending);
}

}  // namespace quenvale
