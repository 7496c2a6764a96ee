/*
 * Turns responses that arrive during IDLE and NOOP into mailbox events. ServerEventAssembler
 * gathers the pieces of a FETCH across calls and translates other responses one by one.
 * IdleHandler hands each event on at once through yield_ and closes the stream through
 * finishStream(), whereas NoopHandler collects a bounded list and returns it with the tagged OK.
 * Responses must reach an assembler in the order they arrived, because a FETCH is complete only at
 * its FetchFinish.
 */
#include "mailproto/imapcmd/idle_noop.hpp"

#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

// Both carry a total, so the newer one makes the older redundant. Expunges and fetches each tell
// of a separate change and are not merged.
bool supersedesServerEvent(const IMAPServerEvent& earlier, const IMAPServerEvent& later) {
  using E = IMAPServerEvent;
  return (earlier.get<E::Exists>() && later.get<E::Exists>()) || (earlier.get<E::Recent>() && later.get<E::Recent>());
}

void ServerEventAssembler::debug(const std::string& text) const {
  if (logger_.admits(LogLevel::debug)) logger_.log(LogLevel::debug, prefix_ + text);
}

// Returns at most one event per call. FETCH pieces return nothing until FetchFinish, and
// currentSeq_ and currentUID_ are never both set.
std::vector<IMAPServerEvent> ServerEventAssembler::convert(const imap::Response& response) {
  using E = IMAPServerEvent;
  std::vector<E> events;
  if (const auto* start = response.get<imap::FetchStart>()) {
    currentSeq_ = SequenceNumber(start->sequenceNumber);
    currentUID_.reset();
    // Drops attributes left over from a FETCH that never finished, so they cannot be credited to
    // the next message.
    currentAttributes_.clear();
  } else if (const auto* startUID = response.get<imap::FetchStartUID>()) {
    currentUID_ = UID(startUID->uid);
    currentSeq_.reset();
    currentAttributes_.clear();
  } else if (const auto* attribute = response.get<imap::FetchAttribute>()) {
    currentAttributes_.push_back(*attribute);
  } else if (const auto* begin = response.get<imap::FetchBodyBegin>()) {
    ignoredPieces_ = 0;
    ignoredBytes_ = 0;
    debug("ignoring streaming FETCH begin (kind=" + begin->section.toWire() + ", bytes=" + std::to_string(begin->size) +
          ")" + suffix_);
  } else if (const auto* bytes = response.get<imap::FetchBodyBytes>()) {
    // A body arrives in as many pieces as reads: one line each would be thousands per megabyte.
    ++ignoredPieces_;
    ignoredBytes_ += bytes->bytes.size();
  } else if (response.is<imap::FetchBodyEnd>()) {
    debug("streaming FETCH ended; ignored " + std::to_string(ignoredBytes_) + " bytes in " +
          std::to_string(ignoredPieces_) + " pieces" + suffix_);
    ignoredPieces_ = 0;
    ignoredBytes_ = 0;
  } else if (response.is<imap::FetchFinish>()) {
    // With neither number set, a finish arrived without its start and yields no event.
    if (currentSeq_) {
      events.push_back(E{E::Fetch{*currentSeq_, std::move(currentAttributes_)}});
    } else if (currentUID_) {
      debug("UID FETCH finish for UID " + std::to_string(currentUID_->value) +
            ", attributes: " + std::to_string(currentAttributes_.size()));
      events.push_back(E{E::FetchUID{*currentUID_, std::move(currentAttributes_)}});
    }
    currentSeq_.reset();
    currentUID_.reset();
    // The vector may have been moved from, so it is cleared to give it a known state.
    currentAttributes_.clear();
  } else if (const auto* count = response.get<imap::MessageCountData>()) {
    switch (count->kind) {
      case imap::MessageCountData::Kind::exists:
        events.push_back(E{E::Exists{count->number}});
        break;
      case imap::MessageCountData::Kind::recent:
        events.push_back(E{E::Recent{count->number}});
        break;
      case imap::MessageCountData::Kind::expunge:
        events.push_back(E{E::Expunge{SequenceNumber(count->number)}});
        break;
    }
  } else if (const auto* flags = response.get<imap::FlagsData>()) {
    events.push_back(E{E::Flags{flagsFromWire(flags->flags)}});
  } else if (const auto* vanished = response.get<imap::VanishedData>()) {
    // The EARLIER form lists messages that were already gone before, not a change happening now,
    // so it produces no event.
    if (vanished->earlier)
      debug("ignoring VANISHED (EARLIER) for " + vanished->uids.toWire() + " UIDs");
    else
      events.push_back(E{E::Vanished{identifierSet<UID>(vanished->uids)}});
  } else if (const auto* capability = response.get<imap::CapabilityData>()) {
    // Capability and ENABLED lists share one response type; only the former describes what the
    // server offers.
    if (!capability->enabled) {
      events.push_back(E{E::Capability{capability->capabilities}});
    } else {
      std::string list = "[";
      // Produces a list such as ["CONDSTORE", "QRESYNC"], with the separator before every element
      // except the first.
      for (std::size_t i = 0; i < capability->capabilities.size(); ++i)
        list += (i ? ", \"" : "\"") + capability->capabilities[i] + "\"";
      debug("ignoring ENABLED response: " + list + "]");
    }
  } else if (const auto* status = response.get<imap::UntaggedStatus>()) {
    // Only BYE and an OK with the ALERT code become events. Other status lines are dropped without
    // a log entry.
    if (status->status == imap::Status::bye)
      events.push_back(E{E::Bye{status->text.text}});
    else if (status->status == imap::Status::ok && status->text.code && status->text.code->name == "ALERT")
      events.push_back(E{E::Alert{status->text.text}});
  } else if (response.is<imap::IDData>()) {
    debug("ignoring unsolicited ID response" + suffix_);
  } else if (response.is<imap::QuotaRootData>()) {
    debug("ignoring unsolicited QUOTAROOT" + suffix_);
  } else if (response.is<imap::QuotaData>()) {
    debug("ignoring unsolicited QUOTA" + suffix_);
  } else if (const auto* statusData = response.get<imap::StatusData>()) {
    // Tagged and continuation responses belong to the command handlers, so they pass without an
    // event or a log entry.
    debug("ignoring unsolicited STATUS for mailbox '" + repairedUTF8(statusData->mailbox) + "'");
  } else if (!response.is<imap::TaggedResponse>() && !response.is<imap::ContinuationRequest>()) {
    debug("ignoring unsolicited " + imap::describe(response) + " response" + suffix_);
  }
  return events;
}

// ---- IDLE ----

const char* IdleHandler::rawValue(CompletionReason reason) {
  switch (reason) {
    case CompletionReason::taggedResponse:
      return "taggedResponse";
    case CompletionReason::serverTermination:
      return "serverTermination";
    case CompletionReason::channelInactive:
      return "channelInactive";
    case CompletionReason::error:
      return "error";
  }
  return "";
}

// Inverts rawValue() by trying each reason in the list. A new reason must be added here as well,
// or its text will not be recognised.
std::optional<IdleHandler::CompletionReason> IdleHandler::reasonFromRawValue(std::string_view text) {
  for (auto reason : {CompletionReason::taggedResponse, CompletionReason::serverTermination,
                      CompletionReason::channelInactive, CompletionReason::error})
    if (text == rawValue(reason)) return reason;
  return std::nullopt;
}

IdleHandler::IdleHandler(std::string commandTag, std::function<void(IMAPServerEvent)> yield,
                         std::function<void()> finish, Completion completion)
    : BaseIMAPCommandHandler(std::move(commandTag), std::move(completion)),
      yield_(std::move(yield)),
      finish_(std::move(finish)) {}

bool IdleHandler::didReceiveIdleStarted() const {
  std::lock_guard guard(lock_);
  return didReceiveIdleStarted_;
}

std::optional<IdleHandler::CompletionReason> IdleHandler::completionReason() const {
  std::lock_guard guard(lock_);
  return completionReasonStorage_;
}

// The first reason wins. A connection that drops after a BYE still counts as ended by the server.
void IdleHandler::record(CompletionReason reason) {
  std::lock_guard guard(lock_);
  if (!completionReasonStorage_) completionReasonStorage_ = reason;
}

// Several endings can follow one another, such as a BYE and then a closed channel. The flag lets
// finish_ run only once, and it runs without the lock so it may query this handler.
void IdleHandler::finishStream() {
  {
    std::lock_guard guard(lock_);
    if (finished_) return;
    finished_ = true;
  }
  if (finish_) finish_();
}

bool IdleHandler::handleUntaggedResponse(const imap::Response& response) {
  if (response.is<imap::ContinuationRequest>()) {
    std::lock_guard guard(lock_);
    // The continuation request is the server's sign that IDLE has begun. The handler stays
    // installed for the events that follow.
    didReceiveIdleStarted_ = true;
    return false;
  }
  if (response.isBye()) {
    // The order matters: the event goes out while the stream is open, the reason is stored before
    // the completion can ask for it, and the stream closes last.
    if (yield_) yield_(IMAPServerEvent{IMAPServerEvent::Bye{response.get<imap::UntaggedStatus>()->text.text}});
    record(CompletionReason::serverTermination);
    succeedWithResult(Empty{});
    finishStream();
    return true;
  }
  if (response.is<imap::TaggedResponse>()) {
    if (idleLogger_.admits(LogLevel::debug))
      idleLogger_.log(LogLevel::debug, "IdleHandler: unhandled Response case: " + imap::describe(response));
    return false;
  }
  // Returns false afterwards, because events do not end IDLE.
  for (auto& event : assembler_.convert(response))
    if (yield_) yield_(std::move(event));
  return false;
}

void IdleHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  // Recorded before the base class completes the command, so the completion can already read the
  // reason.
  record(CompletionReason::taggedResponse);
  BaseIMAPCommandHandler::handleTaggedOKResponse(response);
  finishStream();
}

void IdleHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  record(CompletionReason::taggedResponse);
  fail(IMAPError::commandFailed(printedStatus(response)));
  finishStream();
}

void IdleHandler::connectionInactive() {
  // After completion, a lost connection must not add a reason or finish anything again.
  // errorReceived() has the same guard.
  if (isRemoved()) return;
  record(CompletionReason::channelInactive);
  BaseIMAPCommandHandler::connectionInactive();
  finishStream();
}

void IdleHandler::errorReceived(std::exception_ptr error) {
  if (isRemoved()) return;
  record(CompletionReason::error);
  failWithError(error);
  finishStream();
}

// ---- NOOP ----

bool NoopHandler::processResponse(const imap::Response& response) {
  // The handler's own tagged line comes first, as it decides the result. Tagged lines of other
  // commands and continuations go to the base handling and never to the assembler.
  if (routeOwnTagged(response)) return true;
  if (response.is<imap::TaggedResponse>() || response.is<imap::ContinuationRequest>()) {
    IMAPCommandHandler::handleUntaggedResponse(response);
    return false;
  }
  // A BYE becomes an event; NOOP goes on waiting for its tagged response.
  auto events = assembler_.convert(response);
  {
    std::lock_guard guard(lock_);
    for (auto& event : events) {
      // Only the last event is compared, which keeps the order meaningful: EXISTS 5, EXISTS 6
      // becomes EXISTS 6, but EXISTS 5, EXPUNGE 2, EXISTS 5 stays three events.
      if (!events_.empty() && supersedesServerEvent(events_.back(), event)) {
        events_.back() = std::move(event);
      } else if (events_.size() < maximumCollectedServerEvents) {
        events_.push_back(std::move(event));
      } else {
        // A truncated list would hide changes from the caller, so the command fails as a
        // connection error instead. A superseding event is still accepted when the list is full,
        // since it does not grow.
        events_.clear();
        fail(IMAPError::connectionFailed("The server sent more than " + std::to_string(maximumCollectedServerEvents) +
                                         " mailbox events during NOOP"));
        return true;
      }
    }
  }
  return false;
}

void NoopHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::vector<IMAPServerEvent> result;
  {
    std::lock_guard guard(lock_);
    // Copied under the lock, then delivered after its release.
    result = events_;
  }
  succeedWithResult(std::move(result));
}

void NoopHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  // NOOP has no ordinary reason to be refused, so NO or BAD is reported as a protocol error and
  // the collected events are not delivered.
  fail(IMAPProtocolError::unexpectedTaggedResponse(printedStatus(response)));
}

imap::EncodedCommand NoopCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder) const {
  return imap::CommandBuilder(tag, encoder).word("NOOP").finish();
}

}  // namespace tarnwick
