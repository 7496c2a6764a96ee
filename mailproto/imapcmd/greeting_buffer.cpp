#include "mailproto/imapcmd/greeting_buffer.hpp"

namespace tarnwick {

bool IMAPGreetingHandler::wasPreauthenticated() const {
  std::lock_guard guard(lock_);
  return preauthenticated_;
}

bool IMAPGreetingHandler::handleUntaggedResponse(const imap::Response& response) {
  const auto* status = response.get<imap::UntaggedStatus>();
  if (!status || (status->status != imap::Status::ok && status->status != imap::Status::preauth)) return false;
  std::vector<Capability> capabilities;
  if (status->text.code && status->text.code->name == "CAPABILITY") capabilities = status->text.code->list;
  {
    std::lock_guard guard(lock_);
    preauthenticated_ = status->status == imap::Status::preauth;
  }
  succeedWithResult(std::move(capabilities));
  return true;
}

void UntaggedResponseBuffer::responseReceived(const imap::Response& response) {
  const bool untagged = !response.is<imap::TaggedResponse>() && !response.is<imap::ContinuationRequest>();
  bool buffered = false;
  {
    std::lock_guard guard(lock_);
    if (!hasActiveHandler_ && untagged) {
      buffer_.push_back(response);
      if (response.isBye()) connectionTerminationReasons_.push_back(response.get<imap::UntaggedStatus>()->text.text);
      buffered = true;
    }
  }
  if (buffered && logger_.admits(LogLevel::debug))
    logger_.log(LogLevel::debug, "Buffered untagged response (no active handler): " + imap::describe(response).substr(0, 120));
}

bool UntaggedResponseBuffer::hasActiveHandler() const {
  std::lock_guard guard(lock_);
  return hasActiveHandler_;
}
void UntaggedResponseBuffer::setHasActiveHandler(bool active) {
  std::lock_guard guard(lock_);
  hasActiveHandler_ = active;
}
bool UntaggedResponseBuffer::hasTerminationReasons() const {
  std::lock_guard guard(lock_);
  return !connectionTerminationReasons_.empty();
}
std::size_t UntaggedResponseBuffer::bufferedCount() const {
  std::lock_guard guard(lock_);
  return buffer_.size();
}
std::vector<imap::Response> UntaggedResponseBuffer::takeBufferedResponses() {
  std::lock_guard guard(lock_);
  return std::exchange(buffer_, {});
}
std::vector<std::string> UntaggedResponseBuffer::takeTerminationReasons() {
  std::lock_guard guard(lock_);
  return std::exchange(connectionTerminationReasons_, {});
}
void UntaggedResponseBuffer::reset() {
  std::lock_guard guard(lock_);
  buffer_.clear();
  connectionTerminationReasons_.clear();
  hasActiveHandler_ = false;
}

}  // namespace tarnwick
