/*
 * Covers the times when no ordinary command is running: the greeting handler reads the server's
 * first status, and the buffer stores untagged responses while hasActiveHandler_ is false. The
 * buffer's owner switches that flag, takes the stored responses and termination reasons, and calls
 * reset() to start over. Each class guards its state with a lock and leaves it before completing
 * or logging.
 */
#include "mailproto/imapcmd/greeting_buffer.hpp"

namespace tarnwick {

bool IMAPGreetingHandler::wasPreauthenticated() const {
  std::lock_guard guard(lock_);
  return preauthenticated_;
}

bool IMAPGreetingHandler::handleUntaggedResponse(const imap::Response& response) {
  const auto* status = response.get<imap::UntaggedStatus>();
  // Any other response leaves the greeting handler uncompleted.
  if (!status || (status->status != imap::Status::ok && status->status != imap::Status::preauth)) return false;
  std::vector<Capability> capabilities;
  if (status->text.code && status->text.code->name == "CAPABILITY") capabilities = status->text.code->list;
  {
    // The flag is set before completing, so a completion that calls wasPreauthenticated() sees the
    // final value. The lock is released first because that call takes it too.
    std::lock_guard guard(lock_);
    preauthenticated_ = status->status == imap::Status::preauth;
  }
  succeedWithResult(std::move(capabilities));
  return true;
}

namespace {

// What a buffered response weighs beyond its fixed size: the parts that grow with the input.
std::size_t variableSize(const imap::Response& response) {
  if (const auto* bytes = response.get<imap::FetchBodyBytes>()) return bytes->bytes.size();
  if (const auto* search = response.get<imap::SearchData>()) return search->numbers.size() * sizeof(std::uint32_t);
  if (const auto* vanished = response.get<imap::VanishedData>())
    return vanished->uids.ranges.size() * sizeof(imap::SequenceRange);
  return 0;
}

}  // namespace

void UntaggedResponseBuffer::responseReceived(const imap::Response& response) {
  const bool untagged = !response.is<imap::TaggedResponse>() && !response.is<imap::ContinuationRequest>();
  bool buffered = false;
  bool overflowedNow = false;
  {
    std::lock_guard guard(lock_);
    if (!hasActiveHandler_ && untagged) {
      const std::size_t weight = sizeof(imap::Response) + variableSize(response);
      // Subtracting from the limit avoids overflow in a sum, and min() keeps the unsigned
      // difference from wrapping. With 16777000 bytes held, 216 remain, so a weight of 217 is
      // refused.
      if (overflowed_ || buffer_.size() >= responseLimit || weight > byteLimit - std::min(bufferedBytes_, byteLimit)) {
        if (!overflowed_) {
          // Stays set until reset(). Later responses are refused even if they would fit, since the
          // sequence already has a gap.
          overflowed_ = overflowedNow = true;
          if (connectionTerminationReasons_.size() < terminationReasonLimit)
            connectionTerminationReasons_.push_back(overflowReason);
        }
      } else {
        buffer_.push_back(response);
        bufferedBytes_ += weight;
        if (response.isBye() && connectionTerminationReasons_.size() < terminationReasonLimit)
          connectionTerminationReasons_.push_back(response.get<imap::UntaggedStatus>()->text.text);
        buffered = true;
      }
    }
  }
  // Logged once per overflow, outside the lock.
  if (overflowedNow)
    logger_.log(LogLevel::warning, std::string(overflowReason) + ": more than " + std::to_string(responseLimit) +
                                       " responses or " + std::to_string(byteLimit) + " bytes");
  if (buffered && logger_.admits(LogLevel::debug))
    logger_.log(LogLevel::debug,
                "Buffered untagged response (no active handler): " + imap::describe(response).substr(0, 120));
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
  // Cleared together with the buffer, or the next responses would be charged for bytes no longer
  // held. overflowed_ is left as it is.
  bufferedBytes_ = 0;
  return std::exchange(buffer_, {});
}
std::vector<std::string> UntaggedResponseBuffer::takeTerminationReasons() {
  std::lock_guard guard(lock_);
  return std::exchange(connectionTerminationReasons_, {});
}
// The only place that clears overflowed_; taking the responses or the reasons does not make a full
// buffer accept data again.
void UntaggedResponseBuffer::reset() {
  std::lock_guard guard(lock_);
  buffer_.clear();
  bufferedBytes_ = 0;
  overflowed_ = false;
  connectionTerminationReasons_.clear();
  hasActiveHandler_ = false;
}

}  // namespace tarnwick
