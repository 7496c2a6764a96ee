/*
 * Collects what a server reports about the selected mailbox while a NOOP or a CHANGEDSINCE fetch
 * runs, and delivers it with the command's result on the tagged OK. Untagged responses pass
 * through a collector under the handler's lock before they reach the inherited untagged step. The
 * fetch also feeds each response to an inner handler, whose finished outcome is parked in a member
 * until the tagged response joins it with the changes. Taking the changes empties the collector.
 */
#include "mailproto/imapcmd/changes_commands.hpp"

#include <algorithm>
#include <mutex>

#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"

namespace tarnwick {

namespace {

// A number above the mailbox limit counts as no code at all, so callers keep the value they
// already had.
std::optional<std::uint64_t> highestModSequenceCode(const imap::ResponseText& text) {
  if (!text.code || text.code->name != "HIGHESTMODSEQ" || !text.code->number) return std::nullopt;
  if (*text.code->number > static_cast<std::uint64_t>(Mailbox::maxModSequence)) return std::nullopt;
  return text.code->number;
}

IMAPError tooManyRanges() {
  return IMAPError::fetchFailed("The server named more than " + std::to_string(maximumVanishedRanges) +
                                " separate UID ranges as vanished");
}

/// The response given to the command's collector under the handler's lock: false when the
/// vanished ranges went past the cap (the command then fails).
bool observedWithinCap(std::recursive_mutex& lock, MailboxChangeCollector& collector, const imap::Response& response) {
  // The lock is released before the caller acts on false: failing runs the completion callback,
  // which must not run under it.
  std::lock_guard guard(lock);
  return collector.observe(response);
}

}  // namespace

// Order matters, because the two sides are not treated alike. With exists 12, expunges 2 and
// largest fetched 40, appending exists 10, expunges 1 and largest 35 gives 10, 3 and 40. An absent
// optional in `later` leaves the earlier value standing.
void MailboxChanges::append(const MailboxChanges& later) {
  vanished.indexSet.insertRanges(later.vanished.indexSet.ranges());
  if (later.exists) exists = later.exists;
  expunges += later.expunges;
  if (later.highestModSequence) highestModSequence = later.highestModSequence;
  if (later.largestFetchedModSequence)
    largestFetchedModSequence = std::max(largestFetchedModSequence.value_or(0), *later.largestFetchedModSequence);
  // Doubt is sticky: a later run without trouble does not restore trust in the earlier view.
  doubtful = doubtful || later.doubtful;
}

bool MailboxChangeCollector::observe(const imap::Response& response) {
  if (const auto* attribute = response.get<imap::FetchAttribute>()) {
    if (const auto* modSeq = std::get_if<imap::FetchAttribute::ModSeq>(&attribute->value))
      changes_.largestFetchedModSequence = std::max(changes_.largestFetchedModSequence.value_or(0), modSeq->value);
  } else if (const auto* vanished = response.get<imap::VanishedData>()) {
    vanished_.add(vanished->uids);
    // Checked after the add, so the ranges of this response count too: 100000 ranges pass, 100001
    // fail.
    if (vanished_.rangeCount() > maximumVanishedRanges) return false;
  } else if (const auto* count = response.get<imap::MessageCountData>()) {
    if (count->kind == imap::MessageCountData::Kind::exists) changes_.exists = count->number;
    if (count->kind == imap::MessageCountData::Kind::expunge) ++changes_.expunges;
  } else if (const auto* status = response.get<imap::UntaggedStatus>()) {
    if (status->status == imap::Status::no || status->status == imap::Status::bad) changes_.doubtful = true;
    // Codes are read from an untagged OK only; a NO or BAD merely raises the doubt.
    if (status->status == imap::Status::ok && status->text.code) {
      const std::string& name = status->text.code->name;
      // After either code the UIDs the client holds may no longer belong to the mailbox it thinks
      // is selected.
      if (name == "CLOSED" || name == "UIDVALIDITY") changes_.doubtful = true;
      if (auto modSeq = highestModSequenceCode(status->text)) changes_.highestModSequence = modSeq;
    }
  }
  return true;
}

// Called after the untagged responses, so its value wins: an untagged 715 followed by a tagged 720
// leaves 720. Without a usable code the 715 stays.
void MailboxChangeCollector::observeTagged(const imap::TaggedResponse& response) {
  if (auto modSeq = highestModSequenceCode(response.text)) changes_.highestModSequence = modSeq;
}

MailboxChanges MailboxChangeCollector::take() {
  MailboxChanges changes = std::move(changes_);
  // The vanished UIDs live in their own accumulator until here; the field in changes_ stays empty
  // while responses arrive.
  changes.vanished = vanished_.set();
  vanished_.clear();
  // Needed despite the move: moved-from optionals of integers stay engaged and plain counters keep
  // their values, so old numbers would leak into the next take.
  changes_ = {};
  return changes;
}

// ---- NOOP ----

bool ChangesNoopHandler::processResponse(const imap::Response& response) {
  // The own tagged response skips the collector here; the OK step hands it over itself. On NO or
  // BAD the command fails and the collected changes are not delivered.
  if (routeOwnTagged(response)) return true;
  if (!observedWithinCap(lock_, collector_, response)) {
    fail(tooManyRanges());
    return true;
  }
  return handleUntaggedResponse(response);
}

void ChangesNoopHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  MailboxChanges changes;
  {
    std::lock_guard guard(lock_);
    collector_.observeTagged(response);
    changes = collector_.take();
  }
  // Outside the guarded block, so the completion callback runs without the handler's lock.
  succeedWithResult(std::move(changes));
}

imap::EncodedCommand ChangesNoopCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder) const {
  return imap::CommandBuilder(tag, encoder).word("NOOP").finish();
}

// ---- UID FETCH ... (CHANGEDSINCE n VANISHED) ----

FetchChangedMessageInfosHandler::FetchChangedMessageInfosHandler(std::string commandTag, Completion completion)
    : BaseIMAPCommandHandler(commandTag, std::move(completion)) {
  // The infos are assembled by the plain fetch's handler, fed the same responses; its outcome
  // is moved here when it completes (on the tagged response, or on a BYE).
  infos_ = std::make_shared<FetchMessageInfoHandler>(std::move(commandTag), [this](CommandOutcome<Infos>& outcome) {
    // Runs inside the inner handler's responseReceived, at a point where this handler does not
    // hold its own lock.
    std::lock_guard guard(lock_);
    infosOutcome_.emplace(std::move(outcome));
  });
}

bool FetchChangedMessageInfosHandler::processResponse(const imap::Response& response) {
  if (!observedWithinCap(lock_, collector_, response)) {
    fail(tooManyRanges());
    return true;
  }
  // Must come before infosOutcome_ is read below: the inner handler shares the tag and completes
  // during this call, which fills that member.
  infos_->responseReceived(response);
  if (!isOwnTagged(response)) return handleUntaggedResponse(response);

  const auto& tagged = *response.get<imap::TaggedResponse>();
  std::optional<CommandOutcome<Infos>> outcome;
  MailboxChanges changes;
  {
    std::lock_guard guard(lock_);
    outcome = std::move(infosOutcome_);
    // Moving from an optional leaves it engaged, so it is emptied explicitly.
    infosOutcome_.reset();
    collector_.observeTagged(tagged);
    changes = collector_.take();
  }
  if (!outcome) {
    fail(IMAPError::fetchFailed("The fetch ended without an answer"));
    return true;
  }
  // The inner handler's error is passed on unchanged, and the changes taken above are dropped with
  // it.
  if (!outcome->isSuccess()) {
    failWithError(outcome->error());
    return true;
  }
  warnOnClientBug(tagged);
  ChangedMessageInfos result;
  result.infos = std::move(*outcome).takeValue();
  // A vanished message has no flags to report, whether its FETCH came before or after.
  if (!changes.vanished.isEmpty())
    std::erase_if(result.infos,
                  [&](const MessageInfo& info) { return info.uid && changes.vanished.contains(*info.uid); });
  // Moved only after the filter, which still reads the vanished set. Infos without a UID pass the
  // filter, as they cannot be matched against it.
  result.changes = std::move(changes);
  succeedWithResult(std::move(result));
  return true;
}

void FetchChangedMessageInfosCommand::validate() const {
  // Has to be refused before rendering: toTaggedCommand does no check of its own and dereferences
  // what protocolSet returns.
  if (identifierSet.isEmpty()) throw IMAPError::emptyIdentifierSet();
  // The limit itself is accepted; 9223372036854775808 is the first value refused.
  refuseIf(changedSince > 9223372036854775807ULL, "CHANGEDSINCE must be in 0...Int64.max");
}

imap::EncodedCommand FetchChangedMessageInfosCommand::toTaggedCommand(std::string_view tag,
                                                                      imap::EncoderOptions encoder) const {
  imap::CommandBuilder builder(tag, encoder);
  fetchwire::prefix(builder, true, *protocolSet(identifierSet));
  builder.token(detail::messageInfoItems(options, std::nullopt));
  // The modifier follows the item list; changedSince 715 gives "(CHANGEDSINCE 715 VANISHED)".
  builder.token("(CHANGEDSINCE " + std::to_string(changedSince) + " VANISHED)");
  return builder.finish();
}

}  // namespace tarnwick
