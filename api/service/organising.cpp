// Classifying, marking and moving messages for tools.

#include <unordered_set>
#include "api/service/mail_service.hpp"

#include "core/mailrules/duplicates.hpp"
#include "core/offline/pending_action.hpp"
#include "core/store/app_database.hpp"

namespace mailapi {

using quenvale::MailboxRole;

// The match is exact and case-sensitive: "Read" or an empty text gives nullopt. These four words
// are the ones rawValue returns, so a new mark has to be added in both places.
std::optional<MailService::Mark> MailService::markFromRawValue(std::string_view text) {
  if (text == "read") return Mark::read;
  if (text == "unread") return Mark::unread;
  if (text == "flag") return Mark::flag;
  if (text == "unflag") return Mark::unflag;
  return std::nullopt;
}

// The inverse of markFromRawValue. The switch has no default, and the return after it serves only
// a value outside the four enumerators.
std::string_view MailService::rawValue(Mark mark) {
  switch (mark) {
    case Mark::read:
      return "read";
    case Mark::unread:
      return "unread";
    case Mark::flag:
      return "flag";
    case Mark::unflag:
      return "unflag";
  }
  return "read";
}

// Works in the store alone and queues nothing for the server. An id without a message is skipped
// and not counted, while an id listed twice is saved and counted twice.
std::int64_t MailService::setClassification(const std::vector<std::int64_t>& messageIds,
                                            std::optional<quenvale::MailCategory> category,
                                            std::optional<quenvale::MailPriority> priority,
                                            const std::optional<std::string>& reason, bool forSender) const {
  std::int64_t count = 0;
  for (const auto id : messageIds) {
    const auto message = db_->message(id);
    if (!message) continue;
    // The sender's category changes only when a category is given: a call with just a priority
    // leaves it alone even when forSender is true.
    if (category && forSender) db_->setSenderCategory(*category, message->fromAddress);
    const auto stored = db_->classification(id);
    // Category and priority fall back separately, first to the stored value and then to the
    // default. With only a priority given for a message that has no stored classification, the
    // result is primary with that priority. The reason does not fall back to the stored one:
    // without a new reason, the fixed text replaces it.
    quenvale::Classification classification{category ? *category
                                            : stored ? stored->category
                                                     : quenvale::MailCategory::primary,
                                            priority ? *priority
                                            : stored ? stored->priority
                                                     : quenvale::MailPriority::normal,
                                            reason ? *reason : std::string("Set by an AI tool"),
                                            quenvale::Classification::Source::api, false};
    db_->saveClassifications({{id, classification}});
    ++count;
  }
  return count;
}

// Changes the store first, then queues the same change for the server. The count is of messages
// with a copy to mark, even if they already had that state. `color` matters only for Mark::flag.
// An asio awaitable starts when it is awaited, so `messageIds`, held by reference, has to live
// until then.
asio::awaitable<std::int64_t> MailService::mark(const std::vector<std::int64_t>& messageIds, Mark mark,
                                                quenvale::FlagColor color) const {
  std::int64_t count = 0;
  for (const auto id : messageIds) {
    std::vector<std::int64_t> kept;
    // Copies in a mailbox with the role "all" are left out. A mailbox without a role passes the
    // test, so its copies are marked too.
    for (const auto& row : locationRows(id))
      if (row.role != "all") kept.push_back(row.id);
    if (kept.empty()) continue;
    const auto server = db_->serverLocations(kept);
    switch (mark) {
      case Mark::read:
        db_->setSeen(true, kept);
        db_->enqueue(quenvale::PendingAction::seen(true), server);
        break;
      case Mark::unread:
        db_->setSeen(false, kept);
        db_->enqueue(quenvale::PendingAction::seen(false), server);
        break;
      case Mark::flag:
        db_->setFlagColor(color, kept);
        db_->enqueue(quenvale::PendingAction::flagColor(color), server);
        break;
      case Mark::unflag:
        db_->setFlagged(false, kept);
        db_->enqueue(quenvale::PendingAction::flagged(false), server);
        break;
    }
    ++count;
  }
  // One drain after the loop serves the actions of all the messages. Without an engine they are
  // queued but not sent from here, and the count is the same.
  if (engine_) co_await engine_->drainQueue();
  co_return count;
}

// Copies already in a mailbox of the target role stay where they are. Moving to trash a message
// with one copy there and one in a mailbox without a role moves only the second; if both were in
// trash, the message would be skipped and not counted.
asio::awaitable<std::int64_t> MailService::move(const std::vector<std::int64_t>& messageIds, MailboxRole role) const {
  const std::string target(quenvale::rawValue(role));
  std::int64_t count = 0;
  for (const auto id : messageIds) {
    std::vector<std::int64_t> kept;
    for (const auto& row : locationRows(id))
      if (row.role != "all" && row.role != target) kept.push_back(row.id);
    if (kept.empty()) continue;
    // Read before the move: a moved copy loses its UID.
    const auto server = db_->serverLocations(kept);
    // When the store moves no copy, nothing is queued, so the server is not asked for a move that
    // did not happen locally.
    if (db_->move(kept, role) > 0) {
      db_->enqueue(quenvale::PendingAction::move(role), server);
      ++count;
    }
  }
  if (engine_) co_await engine_->drainQueue();
  co_return count;
}

// Only lists the groups and changes nothing. The id put in `group` is what cleanDuplicates accepts
// to pick that group.
std::vector<DuplicateInfo> MailService::duplicates(bool includeOtherMailboxes) const {
  const auto emails = accountEmails();
  std::vector<DuplicateInfo> infos;
  for (const auto& group : quenvale::findDuplicates(*db_)) {
    if (group.kind == quenvale::DuplicateGroup::Kind::otherMailboxes && !includeOtherMailboxes) continue;
    DuplicateInfo info;
    info.group = group.id;
    info.kind = std::string(quenvale::rawValue(group.kind));
    info.subject = group.subject;
    info.from = group.from;
    info.date = group.date;
    if (auto it = emails.find(group.accountId); it != emails.end()) info.account = it->second;
    info.keeps = group.keep.mailboxName;
    for (const auto& extra : group.extras) info.moves.push_back(extra.mailboxName);
    infos.push_back(std::move(info));
  }
  return infos;
}

// Groups are searched for afresh, so an id that no longer matches one is ignored. An absent
// `groups` selects by kind, but a list that is present and empty selects nothing and gives 0. When
// ids are given, includeOtherMailboxes has no effect.
asio::awaitable<std::int64_t> MailService::cleanDuplicates(const std::optional<std::vector<std::string>>& groups,
                                                           bool includeOtherMailboxes) const {
  std::vector<quenvale::DuplicateGroup> selected;
  const std::unordered_set<std::string> ids =
      groups ? std::unordered_set<std::string>(groups->begin(), groups->end()) : std::unordered_set<std::string>();
  for (auto& group : quenvale::findDuplicates(*db_)) {
    const bool chosen = groups ? ids.contains(group.id)
                               : group.kind == quenvale::DuplicateGroup::Kind::sameMailbox || includeOtherMailboxes;
    if (chosen) selected.push_back(std::move(group));
  }
  if (selected.empty()) co_return 0;
  const auto resolution = quenvale::resolveDuplicates(*db_, selected);
  // The resolution supplies a separate list for each action, and the flag and seen actions are
  // queued ahead of the move to trash.
  db_->enqueue(quenvale::PendingAction::flagged(true), resolution.flagged);
  db_->enqueue(quenvale::PendingAction::seen(true), resolution.seen);
  db_->enqueue(quenvale::PendingAction::move(MailboxRole::trash), resolution.server);
  if (engine_) co_await engine_->drainQueue();
  co_return resolution.moved;
}

}  // namespace mailapi
