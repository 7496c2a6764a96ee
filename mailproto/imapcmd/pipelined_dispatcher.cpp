/*
 * Routes the FETCH data of several commands in flight to the handler of the command it belongs to.
 * Untagged FETCH elements carry no tag, so the dispatcher holds the start of a group until body
 * data arrives, then picks a pending command by UID and section and replays what it held. group_
 * tracks the open group through idle, pending, bound and dropping. A handler gathers the bytes of
 * one part, and the tagged response of its command, or a failure of the connection or of routing,
 * settles its outcome once. The dispatcher's lock is taken before a handler's lock.
 */
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"

#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

// ---- part handler ----

void PipelinedFetchPartHandler::handleFetchPart(const imap::Response& element) {
  // Takes no lock itself: the dispatcher holds the handler's lock while calling. Once the part has
  // finished, data of later groups is ignored, so it cannot be appended to the finished part.
  if (isCompleted_ || didFinishPart_) return;
  if (element.is<imap::FetchStart>())
    partData_.clear();
  else if (const auto* bytes = element.get<imap::FetchBodyBytes>())
    partData_ += bytes->bytes;
  else if (element.is<imap::FetchBodyBegin>())
    receivedBody_ = true;
  else if (element.is<imap::FetchFinish>())
    didFinishPart_ = true;
}

void PipelinedFetchPartHandler::handleTaggedCompletion(const imap::TaggedResponse& response) {
  std::string bytes;
  bool received = false;
  {
    std::lock_guard guard(lock_);
    // Whichever of the tagged completion and fail sets isCompleted_ first decides the outcome; the
    // later call returns without effect.
    if (isCompleted_) return;
    isCompleted_ = true;
    // Moving the bytes out is harmless to the handler, because handleFetchPart ignores everything
    // after completion.
    bytes = std::move(partData_);
    received = receivedBody_;
  }
  // receivedBody_ rather than the byte count tells a missing message from an empty part: a body
  // that begins and brings no bytes succeeds with an empty string, while an OK without a body is
  // messageNotFound. Any status other than OK discards the bytes received so far.
  if (response.status != imap::Status::ok)
    complete(
        CommandOutcome<std::string>::failure(std::make_exception_ptr(IMAPError::fetchFailed(printedStatus(response)))));
  else if (!received)
    complete(CommandOutcome<std::string>::failure(std::make_exception_ptr(PartialFetchError::messageNotFound())));
  else
    complete(CommandOutcome<std::string>::success(std::move(bytes)));
}

void PipelinedFetchPartHandler::fail(std::exception_ptr error) {
  {
    std::lock_guard guard(lock_);
    if (isCompleted_) return;
    isCompleted_ = true;
  }
  complete(CommandOutcome<std::string>::failure(error));
}

void PipelinedFetchPartHandler::complete(CommandOutcome<std::string> outcome) {
  {
    std::lock_guard guard(lock_);
    // The outcome is stored before the callback runs, so a callback that calls outcome() finds it
    // set. The callback itself runs outside this guard.
    outcome_ = outcome;
  }
  if (completion_) completion_(outcome);
}

bool PipelinedFetchPartHandler::isCompleted() const {
  std::lock_guard guard(lock_);
  return isCompleted_;
}

std::optional<CommandOutcome<std::string>> PipelinedFetchPartHandler::outcome() const {
  std::lock_guard guard(lock_);
  return outcome_;
}

// ---- dispatcher ----

void PipelinedCommandDispatcher::addPendingCommand(PipelinedPendingCommand command) {
  std::lock_guard guard(lock_);
  // Insertion order matters: when UID and section do not decide, resolveTarget takes the earliest
  // unfinished command.
  entries_.push_back(std::move(command));
}

std::size_t PipelinedCommandDispatcher::pendingCount() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

// The caller must hold lock_. Dropped data is settled before the reset, since endDroppedResponse
// reads group_ and feeds the totals that tellDropped logs.
void PipelinedCommandDispatcher::failAllPending(std::exception_ptr error) {
  for (auto& entry : entries_) entry.handler->fail(error);
  entries_.clear();
  endDroppedResponse();
  tellDropped();
  group_ = Group{};
}

void PipelinedCommandDispatcher::connectionInactive() {
  std::lock_guard guard(lock_);
  failAllPending(std::make_exception_ptr(IMAPError::connectionFailed("Connection closed during pipelined fetch")));
}

void PipelinedCommandDispatcher::errorReceived(std::exception_ptr error) {
  std::lock_guard guard(lock_);
  failAllPending(error);
}

// The pointer refers into entries_ and is valid only until that container changes, which is why
// group_ remembers tags instead of pointers.
PipelinedPendingCommand* PipelinedCommandDispatcher::find(const std::string& tag) {
  for (auto& entry : entries_)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

void PipelinedCommandDispatcher::deliver(const imap::Response& element, const std::string& tag) {
  // A tag whose command has already completed is no longer found, and its element is silently
  // ignored.
  if (auto* entry = find(tag)) {
    std::lock_guard guard(entry->handler->lock());
    entry->handler->handleFetchPart(element);
  }
}

void PipelinedCommandDispatcher::responseReceived(const imap::Response& response) {
  std::lock_guard guard(lock_);
  if (response.isBye()) {
    failAllPending(std::make_exception_ptr(IMAPError::connectionFailed(
        "Server terminated connection: " + response.get<imap::UntaggedStatus>()->text.text)));
  } else if (const auto* tagged = response.get<imap::TaggedResponse>()) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->tag == tagged->tag) {
        // The handler is taken out before erase destroys the entry. The loop must then end, as
        // erase has invalidated the iterator.
        auto handler = it->handler;
        entries_.erase(it);
        handler->handleTaggedCompletion(*tagged);
        if (entries_.empty()) tellDropped();
        break;
      }
  } else if (response.isFetchEvent()) {
    fetchElement(response);
  }
}

// Narrows the unfinished commands by UID, then by section. With A1 wanting UID 5 part 1 and A2
// wanting UID 5 part 2, a body for UID 5 section 2 goes to A2, section 3 is a violation, and UID 9
// matches nothing. On entry only target is written, on violation only the text.
PipelinedCommandDispatcher::Resolution PipelinedCommandDispatcher::resolveTarget(
    std::optional<UID> uid, const std::optional<imap::SectionSpec>& section, PipelinedPendingCommand** target,
    std::string* violation) {
  std::vector<PipelinedPendingCommand*> candidates;
  for (auto& entry : entries_)
    if (!entry.finishedUntagged) candidates.push_back(&entry);
  if (candidates.empty()) return Resolution::noMatch;
  if (uid) {
    std::vector<PipelinedPendingCommand*> withUID;
    for (auto* c : candidates)
      if (c->uid) withUID.push_back(c);
    // As soon as one candidate names a UID, those without one are out of the running. If no
    // candidate names a UID, the reported UID does not narrow the choice.
    if (!withUID.empty()) {
      candidates.clear();
      for (auto* c : withUID)
        if (*c->uid == *uid) candidates.push_back(c);
      if (candidates.empty()) return Resolution::noMatch;
    }
  }
  if (!section) {
    *target = candidates.front();
    return Resolution::entry;
  }
  std::vector<PipelinedPendingCommand*> expecting;
  for (auto* c : candidates)
    if (c->expectedSection) expecting.push_back(c);
  // Without an expected section there is nothing to compare, so the earliest candidate takes the
  // data.
  if (expecting.empty()) {
    *target = candidates.front();
    return Resolution::entry;
  }
  for (auto* c : expecting)
    if (c->expectedSection->part == section->part && c->expectedSection->text == section->text) {
      *target = c;
      return Resolution::entry;
    }
  *violation = "FETCH " + (uid ? "UID " + std::to_string(uid->value) + " " : std::string()) + "section " +
               section->toWire() + " matches no pending pipelined request";
  return Resolution::violation;
}

void PipelinedCommandDispatcher::failRoutingViolation(const std::string& text) {
  logger_.log(LogLevel::error, text);
  // Data that fits no expected section leaves the assignment of bytes in doubt, so all pending
  // commands fail, not just one.
  failAllPending(std::make_exception_ptr(PipelinedFetchRoutingError(text)));
}

void PipelinedCommandDispatcher::dropUnmatchedBodyData(const imap::Response& element) {
  // A fresh group sets the byte count back to zero; unmatched makes the following body bytes count
  // as dropped.
  group_ = Group{};
  group_.kind = Group::Kind::dropping;
  group_.unmatched = true;
  countDropped(element);
}

void PipelinedCommandDispatcher::countDropped(const imap::Response& element) {
  if (const auto* bytes = element.get<imap::FetchBodyBytes>()) group_.droppedBytes += bytes->bytes.size();
}

void PipelinedCommandDispatcher::endDroppedResponse() {
  // Clearing unmatched keeps one response from being counted twice. The first dropped response is
  // logged at once and later ones are only summed: with 100, 200 and 300 bytes, the first warning
  // says 100 and tellDropped later reports 2 more responses with 500 bytes.
  if (!group_.unmatched) return;
  group_.unmatched = false;
  if (!toldDropping_) {
    toldDropping_ = true;
    logger_.log(LogLevel::warning, "Dropping untagged FETCH body data that matches no pipelined command (" +
                                       std::to_string(group_.droppedBytes) + " bytes)");
    return;
  }
  ++untoldResponses_;
  untoldBytes_ += group_.droppedBytes;
}

void PipelinedCommandDispatcher::tellDropped() {
  if (untoldResponses_ == 0) return;
  logger_.log(LogLevel::warning, "Dropped untagged FETCH body data of " + std::to_string(untoldResponses_) +
                                     " more responses that matched no pipelined command (" +
                                     std::to_string(untoldBytes_) + " bytes)");
  untoldResponses_ = 0;
  untoldBytes_ = 0;
}

void PipelinedCommandDispatcher::closeOut(const imap::Response& finish) {
  // The finish goes only to the command currently receiving data, but each command the group
  // touched is marked, so that resolveTarget passes it over while its tagged response is
  // outstanding.
  deliver(finish, group_.currentTag);
  for (auto& entry : entries_)
    if (group_.touchedTags.count(entry.tag)) entry.finishedUntagged = true;
}

void PipelinedCommandDispatcher::abandonOpenGroup() {
  if (group_.kind == Group::Kind::pending) {
    if (logger_.admits(LogLevel::debug))
      logger_.log(LogLevel::debug, "Discarding unterminated attribute-only FETCH group");
  } else if (group_.kind == Group::Kind::bound) {
    logger_.log(LogLevel::warning,
                "FETCH group for tag " + group_.currentTag + " ended without .finish; closing it out");
    // A made-up finish element ends the part in the handler just as a real one would, before the
    // next group starts.
    closeOut(imap::Response{imap::FetchFinish{}});
  }
  endDroppedResponse();
  group_ = Group{};
}

void PipelinedCommandDispatcher::finishGroup(const imap::Response& element) {
  // A group that is still pending never carried body data, for example a plain flag update. It
  // touches no command, so the requests stay open for their own data.
  if (group_.kind == Group::Kind::pending) {
    if (logger_.admits(LogLevel::debug))
      logger_.log(LogLevel::debug, "Ignoring unsolicited attribute-only FETCH group (" +
                                       std::to_string(group_.held.size()) + " responses)");
  } else if (group_.kind == Group::Kind::bound) {
    closeOut(element);
  }
  endDroppedResponse();
  group_ = Group{};
}

namespace {
// The plain part path of a body literal's section: BODY[1.2] as written, BINARY[1.2] as 1.2.
std::optional<imap::SectionSpec> routingSection(const imap::FetchBodyBegin& begin) {
  // Other section kinds yield no section, which leaves the choice to the UID and the order of the
  // commands.
  if (begin.section.kind == imap::SectionKind::body) return begin.section;
  if (begin.section.kind == imap::SectionKind::binary) {
    imap::SectionSpec plain;
    plain.part = begin.section.part;
    return plain;
  }
  return std::nullopt;
}
}  // namespace

void PipelinedCommandDispatcher::bind(const imap::Response& element, const std::optional<imap::SectionSpec>& section) {
  PipelinedPendingCommand* target = nullptr;
  std::string violation;
  switch (resolveTarget(group_.uid, section, &target, &violation)) {
    case Resolution::entry: {
      // The held elements and the UID are saved first because the next reset of group_ would lose
      // them.
      auto held = std::move(group_.held);
      const auto uid = group_.uid;
      group_ = Group{};
      group_.kind = Group::Kind::bound;
      group_.currentTag = target->tag;
      group_.touchedTags.insert(target->tag);
      group_.uid = uid;
      {
        std::lock_guard guard(target->handler->lock());
        // The handler gets the held elements in their original order and before the body element:
        // a FetchStart clears its buffer, so it must not come after bytes.
        for (const auto& h : held) target->handler->handleFetchPart(h);
      }
      deliver(element, target->tag);
      break;
    }
    case Resolution::violation:
      failRoutingViolation(violation);
      // Set after failRoutingViolation, whose reset of group_ would undo it. unmatched stays
      // false, so the rest of this group is skipped without being counted as dropped.
      group_.kind = Group::Kind::dropping;
      break;
    case Resolution::noMatch:
      dropUnmatchedBodyData(element);
      break;
  }
}

void PipelinedCommandDispatcher::switchTarget(const imap::Response& element, const imap::SectionSpec& section) {
  PipelinedPendingCommand* target = nullptr;
  std::string violation;
  switch (resolveTarget(group_.uid, section, &target, &violation)) {
    case Resolution::entry:
      // One FETCH group may answer several commands for the same message. Each is recorded here so
      // that closeOut marks all of them.
      group_.touchedTags.insert(target->tag);
      group_.currentTag = target->tag;
      deliver(element, target->tag);
      break;
    case Resolution::violation:
      failRoutingViolation(violation);
      group_.kind = Group::Kind::dropping;
      break;
    case Resolution::noMatch:
      dropUnmatchedBodyData(element);
      break;
  }
}

void PipelinedCommandDispatcher::lateUIDCheck(const imap::Response& element, UID uid) {
  std::string mismatched;
  // Commands that name no UID cannot conflict. If A3 wants UID 10 and has been touched, a late UID
  // 12 gives the text "A3=UID 10" and fails the pending commands, since the bytes have already
  // been handed over.
  for (const auto& entry : entries_)
    if (group_.touchedTags.count(entry.tag) && entry.uid && *entry.uid != uid)
      mismatched += (mismatched.empty() ? "" : ", ") + entry.tag + "=UID " + std::to_string(entry.uid->value);
  if (mismatched.empty()) {
    // The UID is kept so that later sections of this group are matched against it too.
    group_.uid = uid;
    deliver(element, group_.currentTag);
    return;
  }
  failRoutingViolation("FETCH group reported late UID " + std::to_string(uid.value) +
                       " after delivering body bytes to " + mismatched);
  group_.kind = Group::Kind::dropping;
}

void PipelinedCommandDispatcher::fetchElement(const imap::Response& element) {
  using K = Group::Kind;
  if (const auto* start = element.get<imap::FetchStart>()) {
    (void)start;
    // A new start while a group is open means that its finish never came; the old group must be
    // settled before group_ is reused.
    abandonOpenGroup();
    group_.kind = K::pending;
    group_.held.push_back(element);
    return;
  }
  if (const auto* startUID = element.get<imap::FetchStartUID>()) {
    abandonOpenGroup();
    group_.kind = K::pending;
    group_.held.push_back(element);
    group_.uid = UID(startUID->uid);
    return;
  }
  if (element.is<imap::FetchFinish>()) {
    finishGroup(element);
    return;
  }
  if (const auto* attribute = element.get<imap::FetchAttribute>()) {
    const auto* uid = std::get_if<imap::FetchAttribute::UID>(&attribute->value);
    if (group_.kind == K::pending) {
      // Attributes wait here because the command is not known yet, and a UID among them helps to
      // find it.
      group_.held.push_back(element);
      if (uid) group_.uid = UID(uid->value);
    } else if (group_.kind == K::bound) {
      if (uid)
        lateUIDCheck(element, UID(uid->value));
      else
        deliver(element, group_.currentTag);
    }
    return;
  }
  if (const auto* begin = element.get<imap::FetchBodyBegin>()) {
    // A body without a preceding start is treated as a group with nothing held, so that it can be
    // bound right away.
    if (group_.kind == K::idle) group_ = Group{K::pending, {}, std::nullopt, {}, {}};
    const auto section = routingSection(*begin);
    if (group_.kind == K::pending) {
      bind(element, section);
    } else if (group_.kind == K::bound) {
      if (section) {
        switchTarget(element, *section);
      } else {
        group_.touchedTags.insert(group_.currentTag);
        deliver(element, group_.currentTag);
      }
    }
    return;
  }
  // body bytes and body end
  if (group_.kind == K::pending)
    bind(element, std::nullopt);
  else if (group_.kind == K::bound)
    deliver(element, group_.currentTag);
  else if (group_.kind == K::dropping && group_.unmatched)
    countDropped(element);
}

}  // namespace tarnwick
