#pragma once
// APPEND of message bytes exactly as given (the copy of a submitted message must hold the very
// bytes that were submitted, so the message is not serialised again).

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

#include "mailproto/server/imap_server.hpp"

namespace quenvale {

/// Appends `bytes` to the mailbox with the flags and no internal date; the APPENDUID answer.
asio::awaitable<tarnwick::AppendResult> appendMessage(tarnwick::IMAPServer& server, std::string mailbox,
                                                      std::string bytes, std::vector<tarnwick::Flag> flags);

}  // namespace quenvale
