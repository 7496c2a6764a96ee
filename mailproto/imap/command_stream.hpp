#pragma once
// Outbound flow control for synchronising literals (RFC 3501 section 7.5). The connection queues
// encoded commands here and writes what takeWritable() gives; when a part ends with a
// synchronising literal the writer holds the rest until the server's "+" arrives.
//
// A "+" also reaches handlers that wait for one themselves (AUTHENTICATE challenges, the start
// of IDLE). continuationReceived() tells the two apart: it consumes the "+" only while a literal
// is waiting, so the connection hands every other continuation to its handlers.

#include <deque>
#include <string>
#include <string_view>

#include "mailproto/imap/command_encoder.hpp"

namespace tarnwick::imap {

class CommandWriter {
 public:
  void enqueue(EncodedCommand command);

  /// The bytes that may be written now, in order, up to and including the next part that
  /// waits for "+". Empty while waiting or when nothing is queued.
  std::string takeWritable();

  /// True while a written synchronising literal waits for the server's "+".
  bool isWaitingForContinuation() const { return waiting_; }
  /// The tag of the command whose literal waits ("" when none).
  const std::string& waitingTag() const;

  /// The server sent a continuation request. True when it answered a waiting literal (the
  /// literal's bytes are now writable and the "+" belongs to no handler); false otherwise.
  bool continuationReceived();

  /// The server answered a command with its tagged response instead of "+" (RFC 3501: a
  /// refused literal). Drops what is left of that command so no literal bytes follow it into
  /// the next command. Commands queued behind it stay queued.
  void commandCompleted(std::string_view tag);

  bool empty() const { return queue_.empty(); }

 private:
  struct Pending {
    std::string tag;
    std::deque<CommandPart> parts;
  };
  std::deque<Pending> queue_;
  bool waiting_ = false;
};

}  // namespace tarnwick::imap
