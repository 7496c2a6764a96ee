/*
 * Turns filter plans into store changes and queued server actions. Both entry points load settings
 * and message inputs, ask FilterPlanner for a plan per message and pass its steps to
 * applyFilterSteps. filterNewMail works on inbox copies with all settings, swallows failures and
 * starts the queue replay without waiting; applyRules uses the rules alone, lets errors through
 * and waits for the replay before calling the change handler.
 */
#include "core/mailrules/new_mail_filter.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

#include "core/support/logger.hpp"

namespace quenvale {
namespace {

const Logger& filtersLog() {
  static const Logger log("com.brennacott.kestovar", "filters");
  return log;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

NewMailFilter::NewMailFilter(std::shared_ptr<AppDatabase> db, std::shared_ptr<ServerActionQueue> queue,
                             asio::any_io_executor executor)
    : db_(std::move(db)), queue_(std::move(queue)), executor_(std::move(executor)) {}

asio::awaitable<std::set<std::int64_t>> NewMailFilter::filterNewMail(std::vector<std::int64_t> messageIds,
                                                                     std::set<std::int64_t> spamIds) {
  std::set<std::int64_t> moved;
  if (messageIds.empty()) co_return moved;
  std::exception_ptr failure;
  try {
    const std::vector<MailRule> rules = db_->mailRules();
    const JunkSettings junk = db_->junkSettings();
    const BlockedSettings blocked = db_->blockedSettings();
    bool anyActiveRule = false;
    for (const MailRule& rule : rules) anyActiveRule = anyActiveRule || rule.isActive;
    // Leaves before contacts, recipients and inputs are read when no setting can act; blocking
    // counts as active only with at least one sender listed.
    if (!anyActiveRule && !junk.isEnabled && (!blocked.isEnabled || blocked.senders.empty())) co_return moved;

    FilterContext context;
    // Without a provider the contact set stays empty; calling an empty std::function would throw.
    if (junk.isEnabled && junk.exemptContacts && contactAddresses_)
      context.contactAddresses = co_await contactAddresses_();
    if (junk.isEnabled && junk.exemptPreviousRecipients) context.previousRecipients = db_->previousRecipients();
    for (const Account& account : db_->accounts()) {
      if (account.id) context.fullNames[*account.id] = account.fullName;
    }
    context.learnedSenders = db_->learnedSenders();

    for (const FilterInput& input : db_->filterInputs(messageIds, spamIds)) {
      const FilterPlan plan = FilterPlanner::plan(input, rules, junk, blocked, context);
      if (plan.steps.empty()) continue;
      filtersLog().info("message {}: {}", {pub(input.messageId), pub(joined(plan.reasons, ", "))});
      // False also covers a plan that only flagged the message or marked it read: it is still in
      // the inbox and must not be reported as moved.
      if (applyFilterSteps(plan.steps, input.messageId, true)) moved.insert(input.messageId);
    }
  } catch (const std::exception& error) {
    filtersLog().error("filters failed: {}", {pub(error.what())});
    failure = std::current_exception();
  }
  // The messages moved before the failure have left the inbox all the same: reporting them keeps
  // the caller from announcing them as new mail.
  if (failure) co_return moved;
  asio::co_spawn(executor_, queue_->drainQueue(), asio::detached);
  co_return moved;
}

asio::awaitable<std::int64_t> NewMailFilter::applyRules(std::vector<std::int64_t> messageIds) {
  const std::vector<MailRule> rules = db_->mailRules();
  const std::vector<FilterInput> inputs = db_->filterInputs(messageIds, {});
  if (inputs.empty()) co_return 0;
  std::int64_t count = 0;
  for (const FilterInput& input : inputs) {
    const FilterPlan plan = FilterPlanner::planRules(input, rules);
    if (plan.steps.empty()) continue;
    applyFilterSteps(plan.steps, input.messageId, false);
    ++count;
  }
  if (count == 0) co_return 0;
  co_await queue_->drainQueue();
  if (onChange_) co_await onChange_();
  co_return count;
}

// Runs the steps in order until a move takes effect; steps after that are dropped. For mark read,
// move to an unknown folder, move to junk: the message is marked read, the second step is skipped,
// and the third moves it and returns true.
bool NewMailFilter::applyFilterSteps(const std::vector<FilterStep>& steps, std::int64_t messageId, bool inboxOnly) {
  for (const FilterStep& step : steps) {
    // Read anew for each step, so a step sees the copies as the previous one left them. No copies
    // left ends the plan.
    const std::vector<std::int64_t> locationIds = db_->filterLocationIds(messageId, inboxOnly);
    if (locationIds.empty()) return false;
    const std::vector<ServerLocation> places = db_->serverLocations(locationIds);
    auto queue = [&](ServerAction action) {
      // Without a place on the server the change stays local.
      if (!places.empty()) queue_->enqueue(action, places);
    };
    if (const auto* flag = std::get_if<FilterStep::Flag>(&step.value)) {
      db_->setFlagColor(flag->color, locationIds);
      queue({ServerAction::FlagColorChange{flag->color}});
    } else if (std::holds_alternative<FilterStep::MarkRead>(step.value)) {
      db_->setSeen(true, locationIds);
      queue({ServerAction::Seen{true}});
    } else if (const auto* move = std::get_if<FilterStep::MoveToRole>(&step.value)) {
      // A move that changed nothing queues no action, and the next step gets its turn.
      if (db_->move(locationIds, move->role) == 0) continue;
      queue({ServerAction::Move{move->role}});
      return true;
    } else if (const auto* target = std::get_if<FilterStep::MoveToMailbox>(&step.value)) {
      // The step names its folder by account and path, so the id is looked up at the time of use.
      const auto mailboxId = db_->mailboxId(target->accountId, target->path);
      if (!mailboxId) continue;
      if (db_->move(locationIds, *mailboxId) == 0) continue;
      queue({ServerAction::MoveToMailbox{*mailboxId}});
      return true;
    }
  }
  return false;
}

}  // namespace quenvale
