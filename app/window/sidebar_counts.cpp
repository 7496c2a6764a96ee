/*
 * Reads the numbers beside the sidebar's rows from the store and puts them into the model. The
 * installed hook copies the model's lists, hands them to readSidebarCounts on the background
 * executor, and then continues in the coroutine the model spawned. The model's countsGeneration
 * ties the two ends together: it is noted before the read and compared after it.
 */
#include "app/window/sidebar_counts.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/model/app_model.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;

Counts readSidebarCounts(const quenvale::AppDatabase& db, const std::vector<quenvale::Account>& accounts,
                         const std::vector<quenvale::Mailbox>& mailboxes,
                         const std::vector<quenvale::SmartMailbox>& smartMailboxes) {
  Counts counts;
  counts.unread = db.unreadCounts();
  counts.flagColors = db.flagColorsInUse();
  // Both helpers write to the same map, so a scope has one number there, either its unread
  // messages or all of them. Counting a scope with both would leave the later result.
  auto unread = [&](const MailboxScope& scope) { counts.smart[scope] = db.count(scope, true); };
  auto total = [&](const MailboxScope& scope) { counts.smart[scope] = db.count(scope, false); };
  for (MailboxRole role : {MailboxRole::inbox, MailboxRole::sent, MailboxRole::junk, MailboxRole::trash})
    unread(MailboxScope::role(role));
  total(MailboxScope::role(MailboxRole::drafts));
  total(MailboxScope::flagged());
  for (const auto& account : accounts)
    if (account.id) total(MailboxScope::accountFlagged(*account.id));
  // Uses the colors read above, so flagColors has to be filled before this loop. Colors not in use
  // get no entry.
  for (auto color : counts.flagColors) total(MailboxScope::flagColor(color));
  for (const auto& scope : {MailboxScope::important(), MailboxScope::unread(), MailboxScope::today()}) unread(scope);
  for (const auto& smart : smartMailboxes)
    if (smart.id) unread(MailboxScope::smart(*smart.id));
  // A drafts folder shows every message in it, not only the unread ones.
  for (const auto& mailbox : mailboxes)
    if (mailbox.id && mailbox.role == MailboxRole::drafts) total(MailboxScope::mailbox(*mailbox.id));
  return counts;
}

void installSidebarCounts(AppModel& model) {
  // A hook that is already set stays, so a second call changes nothing.
  if (model.hooks.refreshCountsAndList) return;
  // The model owns the hook, so a shared pointer captured in it would keep the model alive for
  // good.
  std::weak_ptr<AppModel> weak = model.weak_from_this();
  model.hooks.refreshCountsAndList = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // This hook only reads the number. If it is 4 here and 5 once the read is over, the result is
    // dropped.
    const std::int64_t generation = self->countsGeneration;
    auto db = self->db();
    // Copies, so the background read doesn't touch the model's own lists while they change.
    auto accounts = self->accounts.peek();
    auto mailboxes = self->mailboxes.peek();
    auto smart = self->smartMailboxes.peek();
    auto background = self->environment().background;
    self->spawn([weak, generation, db, accounts, mailboxes, smart, background]() -> asio::awaitable<void> {
      Counts counts;
      try {
        counts = co_await asio::co_spawn(
            background,
            [&]() -> asio::awaitable<Counts> { co_return readSidebarCounts(*db, accounts, mailboxes, smart); },
            asio::use_awaitable);
      } catch (const std::exception&) {
        co_return;  // the next reload tries again; the counts shown stay as they were
      }
      // The model may have gone during the read, so it is locked anew. Nothing is awaited after
      // this check, so the three assignments below belong to the generation just compared.
      auto model = weak.lock();
      if (!model || model->countsGeneration != generation) co_return;
      model->unreadCounts = std::move(counts.unread);
      model->flagColorsInUse = std::move(counts.flagColors);
      model->smartCounts = std::move(counts.smart);
    });
  };
}

}  // namespace kestovar
