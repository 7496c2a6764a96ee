#pragma once
// The command model. Every IMAP command is a small immutable value that
//   - names its result (ResultType) and its handler class (HandlerType),
//   - says how long the connection waits for it (timeoutSeconds()),
//   - checks its own fields before anything is written (validate(): throws IMAPError),
//   - renders itself under a tag as the codec's encoded command (toTaggedCommand()),
//   - creates a fresh handler for one run (makeHandler()).
// A connection runs a command as: validate, allocate the tag, makeHandler, install the handler,
// write toTaggedCommand(tag), feed the handler until it completes. Nothing is written when
// validate() throws. Commands keep no state and never refer to their handlers.

#include <memory>
#include <string>
#include <string_view>

#include "mailproto/imap/command_encoder.hpp"
#include "mailproto/imapcmd/command_handler.hpp"

namespace tarnwick {

/// Defaults shared by the command values: a 5-second limit, no argument check, and a handler
/// made from the tag and the completion alone.
template <class Handler>
struct TaggedCommandDefaults {
  using HandlerType = Handler;
  using ResultType = typename Handler::ResultType;

  int timeoutSeconds() const { return 5; }
  void validate() const {}
  std::shared_ptr<Handler> makeHandler(std::string commandTag, typename Handler::Completion completion = {}) const {
    return std::make_shared<Handler>(std::move(commandTag), std::move(completion));
  }
};

/// Throws IMAPError::invalidArgument with the text when the condition holds.
void refuseIf(bool condition, const char* text);

/// Writes a mailbox name as the server gave it: its bytes unchanged (no modified UTF-7
/// conversion here; see mailbox_names.hpp), INBOX in any letter case as INBOX.
inline imap::CommandBuilder& writeMailbox(imap::CommandBuilder& builder, std::string_view name) {
  return builder.mailbox(name);
}

}  // namespace tarnwick
