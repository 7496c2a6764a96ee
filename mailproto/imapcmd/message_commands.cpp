/*
 * Encodes message-level commands and interprets their tagged answers, above all the UID mappings a
 * server reports. COPY reads COPYUID from its tagged OK; MOVE also collects it from untagged OKs
 * under lock_ and settles any disagreement at the tagged response. APPEND turns APPENDUID into a
 * list of UIDs. For moves done without the MOVE command, MoveFallbackPlan gives the replacement
 * steps and the error to report when one fails after the copy.
 */
#include "mailproto/imapcmd/message_commands.hpp"

#include <algorithm>

#include "mailproto/types/search_criteria.hpp"

namespace tarnwick {

std::string wireFlag(const Flag& flag) {
  switch (flag.kind()) {
    case Flag::Kind::seen:
      return "\\Seen";
    case Flag::Kind::answered:
      return "\\Answered";
    case Flag::Kind::flagged:
      return "\\Flagged";
    case Flag::Kind::deleted:
      return "\\Deleted";
    case Flag::Kind::draft:
      return "\\Draft";
    case Flag::Kind::custom:
      break;
  }
  // Keywords go out unquoted, so one holding a space or a parenthesis would break the command's
  // syntax.
  refuseIf(!isValidFlagKeyword(flag.customText()), "Flag keyword must be a valid IMAP atom");
  return flag.customText();
}

std::vector<std::string> wireFlags(const std::vector<Flag>& flags) {
  std::vector<std::string> out;
  out.reserve(flags.size());
  for (const auto& flag : flags) out.push_back(wireFlag(flag));
  return out;
}

// Fills in either problem, with the reason, or copyUID, once both sets pass validateCopyUID().
// Callers depend on this and test problem before using copyUID. Only IMAPError becomes a problem;
// other exceptions pass through.
CopyUIDReading readCopyUID(const imap::ResponseCode& code) {
  CopyUIDReading reading;
  // The range test must precede the cast, which would cut 4294967296 to 0.
  if (!code.number || !code.set || !code.set2 || *code.number > 4294967295ULL) {
    reading.problem = "COPYUID response code is incomplete";
    return reading;
  }
  try {
    reading.copyUID = validateCopyUID(UIDValidity(static_cast<std::uint32_t>(*code.number)), *code.set, *code.set2);
  } catch (const IMAPError& error) {
    reading.problem = error.description();
  }
  return reading;
}

void StoreHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::storeFailed(printedStatus(response)));
}

void ExpungeHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::expungeFailed(printedStatus(response)));
}

void CopyHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  if (response.text.code && response.text.code->name == "COPYUID") {
    auto reading = readCopyUID(*response.text.code);
    if (reading.problem)
      fail(IMAPError::malformedCopyUIDAfterTaggedOK(*reading.problem));
    else
      succeedWithResult(reading.copyUID);
    return;
  }
  // Without a COPYUID code the copy still succeeded; only the new UIDs are unknown.
  succeedWithResult(std::nullopt);
}

void CopyHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::copyFailed(printedStatus(response)));
}

bool MoveHandler::handleUntaggedResponse(const imap::Response& response) {
  if (IMAPCommandHandler::handleUntaggedResponse(response)) return true;
  const auto* status = response.get<imap::UntaggedStatus>();
  if (!status || status->status != imap::Status::ok || !status->text.code || status->text.code->name != "COPYUID")
    return false;
  auto reading = readCopyUID(*status->text.code);
  std::lock_guard guard(lock_);
  // Identical repeats of a mapping are accepted. A differing one, say 1:2 to 10:11 and then 1:2 to
  // 20:21, records a conflict. Once a reason is set, the retained mapping is no longer reported,
  // whatever the tagged response says.
  if (reading.problem) {
    if (!malformedCopyUIDReason_) malformedCopyUIDReason_ = reading.problem;
  } else if (!retainedCopyUID_) {
    retainedCopyUID_ = reading.copyUID;
  } else if (!(*retainedCopyUID_ == *reading.copyUID)) {
    malformedCopyUIDReason_ = "Conflicting COPYUID mappings in multiple untagged OK responses";
  }
  return false;
}

void MoveHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  CopyUIDReading tagged;
  if (response.text.code && response.text.code->name == "COPYUID") tagged = readCopyUID(*response.text.code);
  std::optional<std::string> reason;
  std::optional<CopyUID> result;
  {
    std::lock_guard guard(lock_);
    // Problems outrank mappings: first one from the untagged responses, then a malformed tagged
    // code, then disagreement between the two. Otherwise the tagged mapping is preferred and the
    // untagged one fills in; with neither, the move succeeds without a mapping.
    if (malformedCopyUIDReason_)
      reason = malformedCopyUIDReason_;
    else if (tagged.problem)
      reason = tagged.problem;
    else if (retainedCopyUID_ && tagged.copyUID && !(*retainedCopyUID_ == *tagged.copyUID))
      reason = "Conflicting COPYUID mappings in untagged and tagged OK responses";
    else
      result = tagged.copyUID ? tagged.copyUID : retainedCopyUID_;
  }
  if (reason)
    fail(IMAPError::malformedCopyUIDAfterTaggedOK(*reason));
  else
    succeedWithResult(result);
}

void MoveHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  const auto reason = printedStatus(response);
  std::optional<CopyUID> retained;
  {
    std::lock_guard guard(lock_);
    // A MOVE can fail after some messages have moved. A consistent retained mapping shows which,
    // so the error carries it; after a malformed or conflicting one, only the possibility is
    // reported.
    if (!malformedCopyUIDReason_) retained = retainedCopyUID_;
  }
  if (retained)
    fail(IMAPError::moveFailedAfterPartialCompletion(*retained, reason));
  else
    fail(IMAPError::moveFailedAfterPossiblePartialCompletion(reason));
}

void AppendHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  AppendResult result;
  // A missing, incomplete or out-of-range APPENDUID is no failure: the append succeeds with the
  // result left at its defaults.
  if (response.text.code && response.text.code->name == "APPENDUID" && response.text.code->number &&
      response.text.code->set && *response.text.code->number <= 4294967295ULL) {
    const auto set = identifierSet<UID>(*response.text.code->set);
    // Counted before toArray(), because a short range such as 1:4000000000 would expand to four
    // billion entries. A set of exactly expansionLimit UIDs still passes.
    if (set.count() > AppendResult::expansionLimit) {
      fail(IMAPError::commandFailed("APPEND completed, but its APPENDUID set holds " + std::to_string(set.count()) +
                                    " UIDs, more than " + std::to_string(AppendResult::expansionLimit)));
      return;
    }
    result.uidValidity = UIDValidity(static_cast<std::uint32_t>(*response.text.code->number));
    result.uids = set.toArray();
  }
  succeedWithResult(std::move(result));
}

void AppendHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::commandFailed(printedStatus(response)));
}

imap::EncodedCommand ExpungeCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder) const {
  return imap::CommandBuilder(tag, encoder).word("EXPUNGE").finish();
}

imap::EncodedCommand UIDExpungeCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder) const {
  return imap::CommandBuilder(tag, encoder)
      .word("UID")
      .word("EXPUNGE")
      .sequenceSet(*protocolSet(identifierSet))
      .finish();
}

void AppendCommand::validate() const {
  refuseIf(mailboxName.empty(), "Mailbox name must not be empty");
  refuseIf(message.find('\0') != std::string::npos, "Message must not contain NUL bytes");
  // Called for its refusal of invalid keywords; the list is discarded here and built again when
  // the command is encoded.
  wireFlags(flags);
}

imap::EncodedCommand AppendCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder) const {
  return imap::encodeAppend(tag, mailboxName, wireFlags(flags), internalDate, message, encoder);
}

namespace {
bool hasCapability(const std::vector<Capability>& capabilities, std::string_view name) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    return c.size() == name.size() && std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == b;
           });
  });
}
}  // namespace

// A move by UID asks for UIDPLUS as well: with MOVE alone, the answer is true for uid false and
// false for uid true.
bool MoveFallbackPlan::usesMove(const std::vector<Capability>& capabilities, bool uid) {
  return hasCapability(capabilities, "MOVE") && (!uid || hasCapability(capabilities, "UIDPLUS"));
}

std::vector<MoveFallbackPlan::Step> MoveFallbackPlan::steps(const std::vector<Capability>& capabilities, bool uid) {
  const bool exact = uid && hasCapability(capabilities, "UIDPLUS");
  // The order matters: the copy must exist before the originals are flagged and removed. UID
  // EXPUNGE comes with UIDPLUS and is limited to the UIDs given, whereas plain EXPUNGE removes
  // every message marked \Deleted in the mailbox.
  return {Step::copy, Step::storeDeleted, exact ? Step::uidExpunge : Step::expunge};
}

IMAPError MoveFallbackPlan::failureAfterCopy(const std::optional<CopyUID>& copyUID,
                                             const std::exception_ptr& stepError) {
  std::string description = "unknown error";
  try {
    // Rethrowing gives access to the stored exception's text. A null pointer must not be rethrown,
    // so it keeps "unknown error", as does an exception of a type not named below.
    if (stepError) std::rethrow_exception(stepError);
  } catch (const IMAPError& error) {
    description = error.description();
  } catch (const std::exception& error) {
    description = error.what();
  } catch (...) {
  }
  const std::string reason = "COPY completed before fallback failed: " + description;
  if (copyUID) return IMAPError::moveFallbackFailedAfterCopy(*copyUID, reason);
  return IMAPError::moveFailedAfterPossiblePartialCompletion(reason);
}

}  // namespace tarnwick
