/*
 * Keeps a mutex-guarded record of the mailbox selected on one channel and moves its message count
 * as responses arrive. Selection changes write the record, and readers get a copy only if they
 * name the channel it was made on. A separate note, with its own channel, says which mailbox may
 * be open. Channels are held weakly, so the record never keeps one alive.
 */
#include "mailproto/server/imap_selected_mailbox.hpp"

#include <algorithm>

#include "mailproto/types/protocol_conversions.hpp"

namespace tarnwick {

void SelectedMailboxRecord::selected(SelectedMailbox mailbox, const std::shared_ptr<net::Channel>& channel) {
  std::lock_guard guard(lock_);
  mailbox_ = std::move(mailbox);
  channel_ = channel;
}

void SelectedMailboxRecord::clear() {
  std::lock_guard guard(lock_);
  mailbox_.reset();
  channel_.reset();
}

void SelectedMailboxRecord::responseReceived(const imap::Response& response) {
  // Most responses are FETCH items: look at the kind before taking the lock.
  const auto* count = response.get<imap::MessageCountData>();
  const auto* vanished = response.get<imap::VanishedData>();
  // RECENT tells nothing about the total, and VANISHED (EARLIER) lists messages removed before the
  // count was taken, so neither may move it.
  if (count && count->kind == imap::MessageCountData::Kind::recent) return;
  if (vanished && vanished->earlier) return;
  if (!count && !vanished) return;
  // VANISHED for UIDs 5:7 removes 3, an EXPUNGE removes 1. The clamp below turns a count of 2 less
  // 3 into 0.
  const std::int64_t removed = vanished ? identifierSet<UID>(vanished->uids).count() : 1;
  std::lock_guard guard(lock_);
  if (!mailbox_) return;
  if (count && count->kind == imap::MessageCountData::Kind::exists)
    mailbox_->messageCount = count->number;
  else
    mailbox_->messageCount = std::max<std::int64_t>(0, mailbox_->messageCount - removed);
}

void SelectedMailboxRecord::qresyncEnabled(const std::shared_ptr<net::Channel>& channel) {
  std::lock_guard guard(lock_);
  qresyncChannel_ = channel;
}

std::optional<SelectedMailbox> SelectedMailboxRecord::current(const std::shared_ptr<net::Channel>& channel) const {
  std::lock_guard guard(lock_);
  if (!mailbox_ || !same(channel_, channel)) return std::nullopt;
  SelectedMailbox mailbox = *mailbox_;
  // Worked out at each read, replacing whatever value was passed to selected().
  mailbox.qresync = same(qresyncChannel_, channel);
  return mailbox;
}

void SelectedMailboxRecord::opening(std::string name, const std::shared_ptr<net::Channel>& channel) {
  std::lock_guard guard(lock_);
  open_ = std::move(name);
  openChannel_ = channel;
}

void SelectedMailboxRecord::closed() {
  std::lock_guard guard(lock_);
  open_.reset();
  openChannel_.reset();
}

bool SelectedMailboxRecord::mayBeOpen(const std::string& name, const std::shared_ptr<net::Channel>& channel) const {
  std::lock_guard guard(lock_);
  return open_ && *open_ == name && same(openChannel_, channel);
}

// A null channel matches nothing, not even an empty record.
bool SelectedMailboxRecord::same(const std::weak_ptr<net::Channel>& kept,
                                 const std::shared_ptr<net::Channel>& channel) {
  // Owner comparison: a channel made later at the same address is still another channel.
  return channel && !kept.owner_before(channel) && !channel.owner_before(kept);
}

}  // namespace tarnwick
