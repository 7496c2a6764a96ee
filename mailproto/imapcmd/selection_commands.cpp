#include "mailproto/imapcmd/selection_commands.hpp"

#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"

namespace tarnwick {

std::vector<Flag> flagsFromWire(const std::vector<std::string>& texts) {
  std::vector<Flag> flags;
  flags.reserve(texts.size());
  for (const auto& text : texts) flags.push_back(Flag::fromKeyword(text));
  return flags;
}

void MailboxSelectionAccumulator::applyResponseCode(const imap::ResponseCode& code) {
  auto& s = selection;
  const auto number = code.number.value_or(0);
  if (code.name == "PERMANENTFLAGS") {
    s.permanentFlags.clear();
    for (const auto& text : code.list)
      s.permanentFlags.push_back(text == "\\*" ? Flag::custom("wildcard") : Flag::fromKeyword(text));
  } else if (code.name == "UIDNEXT" || code.name == "UIDVALIDITY") {
    // 32-bit values (RFC 3501 nz-number): a larger one is ignored rather than cut to its low
    // bits, which could turn a new UIDVALIDITY into the one the store already holds.
    if (!code.number || *code.number > 4294967295ULL) return;
    if (code.name == "UIDNEXT")
      s.uidNext = UID(static_cast<std::uint32_t>(number));
    else
      s.uidValidity = UIDValidity(static_cast<std::uint32_t>(number));
  } else if (code.name == "UNSEEN") {
    if (number <= 4294967295ULL) s.firstUnseen = static_cast<std::int64_t>(number);
  } else if (code.name == "HIGHESTMODSEQ") {
    if (number <= static_cast<std::uint64_t>(Mailbox::maxModSequence)) s.highestModSequence = number;
  } else if (code.name == "NOMODSEQ") {
    s.highestModSequence.reset();
  } else if (code.name == "READ-ONLY") {
    s.isReadOnly = true;
  } else if (code.name == "READ-WRITE") {
    s.isReadOnly = false;
  } else if (code.name == "CLOSED") {
    s = Mailbox::Selection{};
  }
}

void MailboxSelectionAccumulator::applyMailboxData(const imap::Response& response) {
  if (const auto* count = response.get<imap::MessageCountData>()) {
    if (count->kind == imap::MessageCountData::Kind::exists)
      selection.messageCount = count->number;
    else if (count->kind == imap::MessageCountData::Kind::recent)
      selection.recentCount = count->number;
  } else if (const auto* flags = response.get<imap::FlagsData>()) {
    selection.availableFlags = flagsFromWire(flags->flags);
  }
}

void MailboxSelectionAccumulator::removeVanished(std::int64_t count) {
  selection.messageCount = std::max<std::int64_t>(0, selection.messageCount - count);
}

namespace {

bool isMailboxData(const imap::Response& response) {
  if (response.is<imap::FlagsData>()) return true;
  const auto* count = response.get<imap::MessageCountData>();
  return count && count->kind != imap::MessageCountData::Kind::expunge;
}

const imap::ResponseCode* untaggedOKCode(const imap::Response& response) {
  const auto* status = response.get<imap::UntaggedStatus>();
  if (!status || status->status != imap::Status::ok || !status->text.code) return nullptr;
  return &*status->text.code;
}

}  // namespace

std::int64_t VanishedUIDs::add(const imap::SequenceSet& set) {
  std::int64_t added = 0;
  for (const auto& r : set.ranges) {
    const std::int64_t lower = std::min<std::int64_t>(r.first, r.last);
    const std::int64_t upper = std::max<std::int64_t>(r.first, r.last);
    // From the range before `lower` when it reaches it, through every range that touches.
    auto it = ranges_.upper_bound(lower);
    if (it != ranges_.begin() && std::prev(it)->second >= lower - 1) --it;
    std::int64_t present = 0, newLower = lower, newUpper = upper;
    while (it != ranges_.end() && it->first <= upper + 1) {
      const std::int64_t overlapLower = std::max(lower, it->first), overlapUpper = std::min(upper, it->second);
      if (overlapLower <= overlapUpper) present += overlapUpper - overlapLower + 1;
      newLower = std::min(newLower, it->first);
      newUpper = std::max(newUpper, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(newLower, newUpper);
    added += upper - lower + 1 - present;
  }
  return added;
}

MessageIdentifierSet<UID> VanishedUIDs::set() const {
  std::vector<IndexSet::Range> ranges;
  ranges.reserve(ranges_.size());
  for (const auto& [lower, upper] : ranges_) ranges.push_back({lower, upper});
  MessageIdentifierSet<UID> out;
  out.indexSet.insertRanges(std::move(ranges));
  return out;
}

// ---- SELECT / EXAMINE ----

bool SelectHandler::handleUntaggedResponse(const imap::Response& response) {
  std::lock_guard guard(lock_);
  if (const auto* code = untaggedOKCode(response)) {
    accumulator_.applyResponseCode(*code);
    if (code->name == "CLOSED") vanished_.clear();
  } else if (isMailboxData(response)) {
    accumulator_.applyMailboxData(response);
  } else if (const auto* vanished = response.get<imap::VanishedData>(); vanished && !vanished->earlier) {
    accumulator_.removeVanished(vanished_.add(vanished->uids));
  }
  return false;
}

void SelectHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  Mailbox::Selection result;
  {
    std::lock_guard guard(lock_);
    if (response.text.code) accumulator_.applyResponseCode(*response.text.code);
    result = accumulator_.selection;
  }
  warnOnClientBug(response);
  succeedWithResult(std::move(result));
}

void SelectHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::selectFailed(printedStatus(response)));
}

// ---- SELECT (QRESYNC) ----

bool ResyncSelectHandler::processResponse(const imap::Response& response) {
  if (response.isFetchEvent()) {
    std::lock_guard guard(lock_);
    handleFetchEvent(response);
    return false;
  }
  if (routeOwnTagged(response)) return true;
  return handleUntaggedResponse(response);
}

void ResyncSelectHandler::handleFetchEvent(const imap::Response& response) {
  if (const auto* start = response.get<imap::FetchStart>()) {
    (void)start;
    pendingFetch_ = ResyncFetchRecord{};
  } else if (const auto* startUID = response.get<imap::FetchStartUID>()) {
    pendingFetch_ = ResyncFetchRecord{UID(startUID->uid), std::nullopt};
  } else if (const auto* attribute = response.get<imap::FetchAttribute>()) {
    if (!pendingFetch_) return;
    if (const auto* flags = std::get_if<imap::FetchAttribute::Flags>(&attribute->value))
      pendingFetch_->flags = flagsFromWire(flags->flags);
    else if (const auto* uid = std::get_if<imap::FetchAttribute::UID>(&attribute->value))
      pendingFetch_->uid = UID(uid->value);
  } else if (response.is<imap::FetchFinish>()) {
    if (pendingFetch_ && pendingFetch_->uid && pendingFetch_->flags)
      changedFlags_[*pendingFetch_->uid] = *pendingFetch_->flags;
    pendingFetch_.reset();
  }
}

bool ResyncSelectHandler::handleUntaggedResponse(const imap::Response& response) {
  if (response.isBye()) return IMAPCommandHandler::handleUntaggedResponse(response);
  std::lock_guard guard(lock_);
  if (const auto* code = untaggedOKCode(response)) {
    accumulator_.applyResponseCode(*code);
    if (code->name == "CLOSED") {
      vanishedEarlier_ = {};
      vanished_.clear();
      changedFlags_.clear();
      pendingFetch_.reset();
    }
  } else if (isMailboxData(response)) {
    accumulator_.applyMailboxData(response);
  } else if (const auto* vanished = response.get<imap::VanishedData>()) {
    if (vanished->earlier) {
      for (const auto& r : vanished->uids.ranges)
        vanishedEarlier_.push_back({std::min<std::int64_t>(r.first, r.last), std::max<std::int64_t>(r.first, r.last)});
    } else {
      accumulator_.removeVanished(vanished_.add(vanished->uids));
    }
  }
  return false;
}

void ResyncSelectHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  std::optional<Mailbox::ResyncSelection> result;
  {
    std::lock_guard guard(lock_);
    if (response.text.code) accumulator_.applyResponseCode(*response.text.code);
    MessageIdentifierSet<UID> vanishedEarlier;
    vanishedEarlier.indexSet.insertRanges(std::move(vanishedEarlier_));
    vanishedEarlier_.clear();
    // A vanished message has no flags to report, whether its FETCH came before or after.
    MessageIdentifierSet<UID> vanished = vanished_.set();
    std::erase_if(changedFlags_, [&](const auto& entry) {
      return vanishedEarlier.contains(entry.first) || vanished.contains(entry.first);
    });
    result.emplace(accumulator_.selection, std::move(vanishedEarlier), changedFlags_, std::move(vanished));
  }
  warnOnClientBug(response);
  succeedWithResult(std::move(*result));
}

void ResyncSelectHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::selectFailed(printedStatus(response)));
}

// ---- commands ----

void SelectMailboxCommand::validate() const { refuseIf(mailboxName.empty(), "Mailbox name cannot be empty"); }
void ExamineMailboxCommand::validate() const { refuseIf(mailboxName.empty(), "Mailbox name cannot be empty"); }

void ResyncSelectMailboxCommand::validate() const {
  refuseIf(mailboxName.empty(), "Mailbox name cannot be empty");
  refuseIf(uidValidity.value == 0, "UIDVALIDITY must be nonzero");
  refuseIf(modificationSequence == 0 || modificationSequence > Mailbox::maxModSequence,
           "Modification sequence must be in 1...Int64.max");
}

imap::EncodedCommand SelectMailboxCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("SELECT").mailbox(mailboxName);
  return builder.finish();
}

imap::EncodedCommand ExamineMailboxCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("EXAMINE").mailbox(mailboxName);
  return builder.finish();
}

imap::EncodedCommand ResyncSelectMailboxCommand::toTaggedCommand(std::string_view tag,
                                                                 imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("SELECT").mailbox(mailboxName).openList().word("QRESYNC").openList();
  builder.number(uidValidity.value).number(modificationSequence);
  return builder.closeList().closeList().finish();
}

}  // namespace tarnwick
