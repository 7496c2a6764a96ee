#include "core/offline/imap_append.hpp"

#include <functional>

namespace quenvale {

asio::awaitable<tarnwick::AppendResult> appendMessage(tarnwick::IMAPServer& server, std::string mailbox,
                                                      std::string bytes, std::vector<tarnwick::Flag> flags) {
  tarnwick::AppendCommand command;
  command.mailboxName = std::move(mailbox);
  command.message = std::move(bytes);
  command.flags = std::move(flags);
  command.validate();
  tarnwick::IMAPServer* target = &server;
  // Named, not temporaries inside the co_await: GCC 12 destroys such temporaries twice.
  std::function<asio::awaitable<tarnwick::AppendResult>()> body =
      [target, command]() -> asio::awaitable<tarnwick::AppendResult> {
    co_return co_await target->executeOnPrimaryConnection(command);
  };
  auto appended = server.onActor<tarnwick::AppendResult>(std::move(body));
  co_return co_await std::move(appended);
}

}  // namespace quenvale
