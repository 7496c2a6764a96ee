/*
 * Holds encoded commands in a queue and hands out their bytes part by part; a part marked as
 * waiting sets one flag that stops all output, later commands included, until a continuation or
 * that command's tagged response clears it.
 */
#include "mailproto/imap/command_stream.hpp"

namespace tarnwick::imap {

void CommandWriter::enqueue(EncodedCommand command) {
  Pending pending;
  pending.tag = std::move(command.tag);
  for (auto& part : command.parts) pending.parts.push_back(std::move(part));
  if (!pending.parts.empty()) queue_.push_back(std::move(pending));
}

std::string CommandWriter::takeWritable() {
  std::string out;
  while (!waiting_ && !queue_.empty()) {
    Pending& front = queue_.front();
    CommandPart part = std::move(front.parts.front());
    front.parts.pop_front();
    out += part.bytes;
    if (part.waitForContinuation) {
      waiting_ = true;
      if (front.parts.empty()) queue_.pop_front();  // cannot happen: a literal's bytes follow
    } else if (front.parts.empty()) {
      queue_.pop_front();
    }
  }
  return out;
}

const std::string& CommandWriter::waitingTag() const {
  static const std::string none;
  return waiting_ && !queue_.empty() ? queue_.front().tag : none;
}

bool CommandWriter::continuationReceived() {
  if (!waiting_) return false;
  waiting_ = false;
  return true;
}

// Acts only on the front command while its literal waits; a command already written in full has
// left the queue, so its tagged response changes nothing.
void CommandWriter::commandCompleted(std::string_view tag) {
  if (waiting_ && !queue_.empty() && queue_.front().tag == tag) {
    queue_.pop_front();
    waiting_ = false;
  }
}

}  // namespace tarnwick::imap
