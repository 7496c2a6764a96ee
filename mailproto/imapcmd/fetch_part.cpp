/*
 * Assembles the body bytes of one FETCH from parsed response events and ends the command with a
 * single string or an error. processResponse passes FETCH events, under lock_, to rangedEvent when
 * partialRequest_ is set and to unrangedEvent otherwise. Both build up the current* fields between
 * a start event and FetchFinish, then fold a matching response into command-wide results such as
 * partData_ and matchedCount_. The tagged OK handler turns those results into the outcome, though
 * a ranged fetch can fail earlier through problem().
 */
#include "mailproto/imapcmd/fetch_part.hpp"

namespace tarnwick {

ByteRange partialFetchRange(std::int64_t start, std::int64_t count) {
  constexpr std::int64_t max = 4294967295LL;
  // The single bounds are tested first, so the sum below them stays far inside int64. Start 100
  // with count 50 gives 100 to 149; start 4294967295 accepts count 1 but not 2.
  if (start < 0 || start > max || count < 1 || count > max || start + count - 1 > max)
    throw PartialFetchError::invalidRange();
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + count - 1)};
}

FetchPartHandler::FetchPartHandler(std::string commandTag, PartialFetchIdentifier expected,
                                   std::vector<std::uint32_t> section, Completion completion)
    : BaseIMAPCommandHandler(std::move(commandTag), std::move(completion)),
      expected_(expected),
      section_(std::move(section)) {}

// A set partialRequest_ is what selects ranged mode everywhere else. It is initialised last, after
// identifier and section have been read, because the move empties request.
FetchPartHandler::FetchPartHandler(std::string commandTag, PartialFetchRequest request, Completion completion)
    : BaseIMAPCommandHandler(std::move(commandTag), std::move(completion)),
      expected_(request.identifier),
      section_(request.section),
      partialRequest_(std::move(request)) {}

// Undecided means the response has not yet carried the number that identifies it. Attributes may
// come in any order, so callers keep undecided data and settle the question at FetchFinish.
FetchPartHandler::Match FetchPartHandler::matchState() const {
  switch (expected_.kind) {
    case PartialFetchIdentifier::Kind::uid:
      if (!currentUID_) return Match::undecided;
      // With UID 41 followed by UID 42 in one response, currentUID_ stays 41, but the flag still
      // makes it a match for 42.
      return (*currentUID_ == expected_.value || currentIncludesExpectedUID_) ? Match::yes : Match::no;
    case PartialFetchIdentifier::Kind::sequenceNumber:
      if (!currentSequence_) return Match::undecided;
      return *currentSequence_ == expected_.value ? Match::yes : Match::no;
    // For the latest message the concrete number is unknown beforehand, so a response that carries
    // a number of the right kind matches.
    case PartialFetchIdentifier::Kind::latestUID:
      return currentUID_ ? Match::yes : Match::undecided;
    case PartialFetchIdentifier::Kind::latestSequenceNumber:
      return currentSequence_ ? Match::yes : Match::undecided;
  }
  return Match::undecided;
}

// Clears only what belongs to one response. partData_, matchedCount_, the saw* flags and
// validationError_ must survive until the tagged response.
void FetchPartHandler::resetResponseState() {
  currentSequence_.reset();
  currentUID_.reset();
  currentDeclaredCount_.reset();
  currentIncludesExpectedUID_ = false;
  collectingBody_ = false;
  currentBodyCount_ = 0;
  currentNil_ = false;
  currentError_.reset();
  currentData_.clear();
}

void FetchPartHandler::uidRule(std::uint32_t uid) {
  if (expected_.kind == PartialFetchIdentifier::Kind::uid && uid == expected_.value) currentIncludesExpectedUID_ = true;
  // The first UID is kept. A different second one is an error in ranged mode and tolerated in
  // unranged mode.
  if (!currentUID_)
    currentUID_ = uid;
  else if (*currentUID_ != uid && partialRequest_)
    currentError_ = PartialFetchError::invalidResponse("conflicting UID attributes");
}

bool FetchPartHandler::processResponse(const imap::Response& response) {
  if (response.isFetchEvent()) {
    std::lock_guard guard(lock_);
    if (partialRequest_) {
      rangedEvent(response);
      // problem() may already have failed the command in the middle of a response, so completion
      // is reported here instead of waiting for the tagged line.
      return isCompleted();
    }
    unrangedEvent(response);
    return false;
  }
  if (routeOwnTagged(response)) return true;
  return handleUntaggedResponse(response);
}

bool FetchPartHandler::handleUntaggedResponse(const imap::Response& response) {
  // In ranged mode only a BYE reaches the base handling; other untagged data is left unhandled.
  if (partialRequest_ && !response.isBye()) return false;
  return IMAPCommandHandler::handleUntaggedResponse(response);
}

void FetchPartHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  // Only BAD on a ranged fetch becomes serverRejected. NO, and errors of an unranged fetch, stay
  // fetchFailed with the server's status text.
  if (partialRequest_ && response.status == imap::Status::bad)
    fail(PartialFetchError::serverRejected());
  else
    fail(IMAPError::fetchFailed(printedStatus(response)));
}

void FetchPartHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::optional<std::string> bytes;
  std::exception_ptr error;
  {
    // The outcome is chosen under the lock and delivered after its release, so the completion does
    // not run while lock_ is held here.
    std::lock_guard guard(lock_);
    if (!partialRequest_) {
      // The count decides, not the length of partData_, so a zero-length literal succeeds with an
      // empty string.
      if (matchedCount_ > 0)
        bytes = partData_;
      else if (sawNilSection_)
        error = std::make_exception_ptr(IMAPError::fetchFailed("requested body section was NIL"));
      else
        error = std::make_exception_ptr(PartialFetchError::messageNotFound());
    } else if (validationError_) {
      // Must precede the count test: a response with a faulty body also raises matchedCount_ to 1.
      error = std::make_exception_ptr(*validationError_);
    } else if (matchedCount_ == 1) {
      bytes = partData_;
    } else if (sawMatchingGroup_ || sawBodyGroup_) {
      // The message was reported but without a usable body, for example only UID 42 and its flags
      // when UID 42 was expected. That differs from a message that never appeared.
      error = std::make_exception_ptr(PartialFetchError::invalidResponse("missing or ambiguous requested body"));
    } else {
      error = std::make_exception_ptr(PartialFetchError::messageNotFound());
    }
  }
  if (bytes)
    succeedWithResult(std::move(*bytes));
  else
    failWithError(error);
}

// Unranged: the first literal of the requested section in a response of the expected message.
void FetchPartHandler::unrangedEvent(const imap::Response& response) {
  (void)IMAPCommandHandler::handleUntaggedResponse(response);
  // The first match is final; later responses cannot overwrite partData_.
  if (matchedCount_ > 0) return;
  if (const auto* start = response.get<imap::FetchStart>()) {
    resetResponseState();
    currentSequence_ = start->sequenceNumber;
  } else if (const auto* startUID = response.get<imap::FetchStartUID>()) {
    resetResponseState();
    uidRule(startUID->uid);
  } else if (const auto* attribute = response.get<imap::FetchAttribute>()) {
    if (const auto* uid = std::get_if<imap::FetchAttribute::UID>(&attribute->value)) {
      uidRule(uid->value);
    } else if (const auto* nil = std::get_if<imap::FetchAttribute::NilSection>(&attribute->value)) {
      if (nil->section.kind == imap::SectionKind::body && nil->section.text.empty() && nil->section.part == section_)
        currentNil_ = true;
    }
  } else if (const auto* begin = response.get<imap::FetchBodyBegin>()) {
    const auto& s = begin->section;
    // Collects while the message is still undecided, since the UID may follow the body. A literal
    // with an origin answers a partial fetch and is not the whole section.
    collectingBody_ = currentBodyCount_ == 0 && matchState() != Match::no && s.kind == imap::SectionKind::body &&
                      s.text.empty() && s.part == section_ && !begin->origin;
    if (collectingBody_) ++currentBodyCount_;
  } else if (const auto* bytes = response.get<imap::FetchBodyBytes>()) {
    if (collectingBody_) currentData_ += bytes->bytes;
  } else if (response.is<imap::FetchBodyEnd>()) {
    collectingBody_ = false;
  } else if (response.is<imap::FetchFinish>()) {
    // A response still undecided here is dropped along with its collected bytes.
    if (matchState() == Match::yes) {
      if (currentBodyCount_ > 0) {
        partData_ = std::move(currentData_);
        ++matchedCount_;
      } else if (currentNil_) {
        sawNilSection_ = true;
      }
    }
    resetResponseState();
  }
}

void FetchPartHandler::problem(const std::string& text) {
  currentError_ = PartialFetchError::invalidResponse(text);
  collectingBody_ = false;
  // If the message is not identified yet, the error waits in currentError_ until endOfResponse()
  // knows whether it concerns this command.
  if (matchState() == Match::yes) fail(*currentError_);
}

void FetchPartHandler::literalCheck(const imap::SectionSpec& section, std::optional<std::uint32_t> origin,
                                    std::uint64_t size, bool nil) {
  // Literals of other messages are neither counted nor checked.
  if (matchState() == Match::no) return;
  ++currentBodyCount_;
  const auto& request = *partialRequest_;
  if (currentBodyCount_ > 1) {
    problem("multiple body literals");
  } else if (section.kind != imap::SectionKind::body || !origin || !section.text.empty() ||
             section.part != request.section || static_cast<std::int64_t>(*origin) != request.offset) {
    problem("section or partial origin did not match request");
  } else if (static_cast<std::int64_t>(size) > request.count) {
    // Only an excess is an error, as a section may end inside the window: with count 100, a
    // literal of 40 passes and one of 101 fails.
    problem("literal exceeded requested count");
  } else if (!nil) {
    currentDeclaredCount_ = size;
    collectingBody_ = true;
  }
}

void FetchPartHandler::rangedEvent(const imap::Response& response) {
  if (const auto* start = response.get<imap::FetchStart>()) {
    resetResponseState();
    currentSequence_ = start->sequenceNumber;
  } else if (const auto* startUID = response.get<imap::FetchStartUID>()) {
    resetResponseState();
    uidRule(startUID->uid);
  } else if (const auto* attribute = response.get<imap::FetchAttribute>()) {
    if (const auto* uid = std::get_if<imap::FetchAttribute::UID>(&attribute->value)) {
      uidRule(uid->value);
    } else if (const auto* nil = std::get_if<imap::FetchAttribute::NilSection>(&attribute->value)) {
      const int before = currentBodyCount_;
      literalCheck(nil->section, nil->origin, 0, true);
      // A raised count shows that literalCheck did not rule the message out. The NIL error then
      // replaces whatever currentError_ held.
      if (currentBodyCount_ > before)
        currentError_ = PartialFetchError::invalidResponse("requested body section was NIL");
    }
  } else if (const auto* begin = response.get<imap::FetchBodyBegin>()) {
    literalCheck(begin->section, begin->origin, begin->size, false);
  } else if (const auto* bytes = response.get<imap::FetchBodyBytes>()) {
    if (!collectingBody_) return;
    // Checks the bytes that really arrive, independently of the declared size. With count 100 and
    // 60 collected, a piece of 41 exceeds the remaining 40.
    if (static_cast<std::int64_t>(bytes->bytes.size()) >
        partialRequest_->count - static_cast<std::int64_t>(currentData_.size()))
      problem("literal exceeded requested count");
    else
      currentData_ += bytes->bytes;
  } else if (response.is<imap::FetchBodyEnd>()) {
    collectingBody_ = false;
  } else if (response.is<imap::FetchFinish>()) {
    endOfResponse();
    resetResponseState();
  }
}

void FetchPartHandler::endOfResponse() {
  if (matchState() != Match::yes) return;
  sawMatchingGroup_ = true;
  // Reached when the match came only after the body was skipped: UID 41, body, UID 42 leaves a
  // count of 0 and a conflict error.
  if (currentError_ && currentBodyCount_ == 0) validationError_ = currentError_;
  if (currentBodyCount_ == 0) return;
  sawBodyGroup_ = true;
  // Two bodies for the requested message are ambiguous, even if both are well formed.
  if (++matchedCount_ > 1) {
    validationError_ = PartialFetchError::invalidResponse("multiple matching FETCH responses");
    return;
  }
  // Catches a short literal, such as 98 bytes after a declared 100. An earlier error is kept
  // because it is more specific.
  if (!currentError_ && (!currentDeclaredCount_ || *currentDeclaredCount_ != currentData_.size()))
    currentError_ = PartialFetchError::invalidResponse("literal length did not match declaration");
  partData_ = currentData_;
  // Assigned even when empty, so the response with the body replaces the verdict of an earlier one
  // without a body.
  validationError_ = currentError_;
}

}  // namespace tarnwick
