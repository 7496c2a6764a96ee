/*
 * Takes one command from parsed responses to a single completion. Each response goes through
 * processResponse, which routes the own tagged response to the OK or error step and the rest to
 * the untagged step. A true answer marks the handler completed and removed, after which further
 * responses, errors and the close are ignored. The typed outcome is stored by the templated base,
 * which claims the completion flag under the same recursive lock.
 */
#include "mailproto/imapcmd/command_handler.hpp"

#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

std::string statusWord(imap::Status status) { return imap::toString(status); }

std::string printedStatus(const imap::TaggedResponse& response) {
  std::string word = imap::toString(response.status);
  // Shifts ASCII capitals only, whatever the locale: 'N' (78) becomes 'n' (110), so "NO" prints as
  // "no".
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return word + "(" + response.text.wireText() + ")";
}

IMAPCommandHandler::IMAPCommandHandler(std::optional<std::string> commandTag) : commandTag_(std::move(commandTag)) {}
IMAPCommandHandler::~IMAPCommandHandler() = default;

bool IMAPCommandHandler::isCompleted() const {
  std::lock_guard guard(lock_);
  return completed_;
}

bool IMAPCommandHandler::isRemoved() const {
  std::lock_guard guard(lock_);
  return removed_;
}

std::vector<imap::Response> IMAPCommandHandler::untaggedResponses() const {
  std::lock_guard guard(lock_);
  return untagged_;
}

std::size_t IMAPCommandHandler::droppedUntaggedResponses() const {
  std::lock_guard guard(lock_);
  return droppedUntagged_;
}

std::string IMAPCommandHandler::takeOutbound() {
  std::lock_guard guard(lock_);
  return std::exchange(outbound_, {});
}

void IMAPCommandHandler::queueOutbound(std::string bytes) {
  std::lock_guard guard(lock_);
  outbound_ += bytes;
}

// Test and set happen under one lock, so when a tagged OK and a failed write compete, the first
// caller gets true and the other's outcome is discarded. The typed base calls this with the lock
// already held, which the recursive mutex allows.
bool IMAPCommandHandler::claimCompletion() {
  std::lock_guard guard(lock_);
  if (completed_) return false;
  completed_ = true;
  return true;
}

// Delivers no outcome itself. A result has to be handed over before this runs, because any later
// claim is turned down.
void IMAPCommandHandler::markCompletedAndRemove() {
  std::lock_guard guard(lock_);
  completed_ = true;
  removed_ = true;
}

// A handler without a tag matches nothing, and a response tagged for another command is treated
// like an untagged one.
bool IMAPCommandHandler::isOwnTagged(const imap::Response& response) const {
  const auto* tagged = response.get<imap::TaggedResponse>();
  return tagged && commandTag_ && tagged->tag == *commandTag_;
}

bool IMAPCommandHandler::routeOwnTagged(const imap::Response& response) {
  if (!isOwnTagged(response)) return false;
  const auto& tagged = *response.get<imap::TaggedResponse>();
  if (tagged.status == imap::Status::ok)
    handleTaggedOKResponse(tagged);
  else
    handleTaggedErrorResponse(tagged);
  return true;
}

void IMAPCommandHandler::responseReceived(const imap::Response& response) {
  if (isRemoved()) return;
  if (processResponse(response)) markCompletedAndRemove();
}

void IMAPCommandHandler::connectionInactive() {
  if (isRemoved()) return;
  if (!isCompleted()) {
    // Fails before marking: in the reverse order the claim would be refused and the error lost.
    fail(IMAPError::connectionFailed("Connection closed before command completed"));
    markCompletedAndRemove();
  }
}

void IMAPCommandHandler::errorReceived(std::exception_ptr error) {
  if (isRemoved()) return;
  handleError(error);
}

void IMAPCommandHandler::writeFailed(std::exception_ptr error) { failWithError(error); }

bool IMAPCommandHandler::processResponse(const imap::Response& response) {
  if (routeOwnTagged(response)) return true;
  return handleUntaggedResponse(response);
}

void IMAPCommandHandler::warnOnClientBug(const imap::TaggedResponse& response) {
  if (response.text.code && response.text.code->name == "CLIENTBUG")
    logger_.log(LogLevel::warning, "CLIENTBUG warning: " + response.text.text);
}

void IMAPCommandHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) { warnOnClientBug(response); }

void IMAPCommandHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::commandFailed(printedStatus(response)));
}

bool IMAPCommandHandler::handleUntaggedResponse(const imap::Response& response) {
  {
    // A long FETCH or IDLE would otherwise hold a copy of everything the server sent.
    std::lock_guard guard(lock_);
    // With 999 kept, one more is stored; the next is only counted. A BYE is stored even then, and
    // FETCH pieces are counted but not stored.
    if (response.isBye() || (!response.isFetchEvent() && untagged_.size() < untaggedResponseLimit)) {
      untagged_.push_back(response);
    } else {
      if (droppedUntagged_ == 0 && !response.isFetchEvent())
        logger_.log(LogLevel::warning, "More than " + std::to_string(untaggedResponseLimit) +
                                           " untagged responses during one command; the rest are not kept");
      ++droppedUntagged_;
    }
  }
  // Done after the lock is released, since failing runs the completion callback.
  if (response.isBye()) {
    fail(IMAPError::connectionFailed("Server terminated connection: " +
                                     response.get<imap::UntaggedStatus>()->text.text));
    return true;
  }
  return false;
}

}  // namespace tarnwick
