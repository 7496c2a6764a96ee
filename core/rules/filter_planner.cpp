/*
 * Decides what should happen to an arrived message and returns it as a plan of steps with their
 * reasons; nothing is carried out here. The blocked list is asked first, then the junk verdict and
 * the user's rules in the order the junk settings choose. The helpers append to one shared plan,
 * and leavesInbox tells whether a move has been planned, which ends the planning. Separate
 * functions judge raw mail headers for spam marks; isJunk itself sees only the flag in the input.
 */
#include "core/rules/filter_planner.hpp"

#include <charconv>

#include "core/rules/rule_text.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

// With the mark-read setting the message stays in the inbox, so rules that come after this step
// still run.
void addJunkStep(FilterPlan& plan, const JunkSettings& junk) {
  plan.reasons.emplace_back(FilterPlanner::junkReason);
  plan.steps.push_back(junk.arrival == JunkSettings::Arrival::moveToJunk ? FilterStep::moveToRole(MailboxRole::junk)
                                                                         : FilterStep::markRead());
}

/// Appends the steps of the matching rules to `plan`, stopping at the first move or at a
/// `stopEvaluating` action.
void addRuleSteps(FilterPlan& plan, const FilterInput& input, const std::vector<MailRule>& rules) {
  for (const MailRule& rule : rules) {
    // A rule without conditions is skipped here whatever `matches` would say about it.
    if (!rule.isActive || rule.conditions.empty() || !rule.matches(input)) continue;
    // Recorded before the actions are looked at, so a matching rule leaves its reason even when
    // none of its actions adds a step.
    plan.reasons.push_back(FilterPlanner::ruleReason(rule.name));
    for (const RuleAction& action : rule.actions) {
      switch (action.kind) {
        case RuleAction::Kind::moveToMailbox:
          // A mailbox belongs to one account. For a message of another account the action is
          // dropped without ending the evaluation, and the following actions and rules still
          // apply.
          if (action.mailboxPath && action.accountId && *action.accountId == input.accountId) {
            plan.steps.push_back(FilterStep::moveToMailbox(*action.accountId, *action.mailboxPath));
          }
          break;
        case RuleAction::Kind::markRead:
          plan.steps.push_back(FilterStep::markRead());
          break;
        case RuleAction::Kind::flag:
          plan.steps.push_back(FilterStep::flag(action.flagColor.value_or(FlagColor::red)));
          break;
        case RuleAction::Kind::moveToTrash:
          plan.steps.push_back(FilterStep::moveToRole(MailboxRole::trash));
          break;
        case RuleAction::Kind::archive:
          plan.steps.push_back(FilterStep::moveToRole(MailboxRole::archive));
          break;
        case RuleAction::Kind::moveToJunk:
          plan.steps.push_back(FilterStep::moveToRole(MailboxRole::junk));
          break;
        case RuleAction::Kind::stopEvaluating:
          // Leaves the function, not just this rule: later rules are skipped too, while the steps
          // planned so far stay.
          return;
      }
      // Checked after each action, so the actions markRead, archive, flag yield only the first two
      // steps. This looks at the whole plan; callers therefore pass one that holds no move yet.
      if (plan.leavesInbox()) return;
    }
  }
}

enum class SpamHeader { none, flag, status, exchangeLevel };

SpamHeader spamHeaderKind(std::string_view name) {
  if (unicode::isLoweredASCIIName(name, "x-spam-flag") || unicode::isLoweredASCIIName(name, "x-spam"))
    return SpamHeader::flag;
  if (unicode::isLoweredASCIIName(name, "x-spam-status")) return SpamHeader::status;
  if (unicode::isLoweredASCIIName(name, "x-ms-exchange-organization-scl")) return SpamHeader::exchangeLevel;
  return SpamHeader::none;
}

bool headerShowsSpam(std::string_view name, std::string_view rawValue) {
  // The name first: a message carries dozens of fields (signatures, Received lines), and only the
  // value of one of these few is worth a lowered copy.
  const SpamHeader kind = spamHeaderKind(name);
  if (kind == SpamHeader::none) return false;
  const std::string lowered = unicode::lowercased(rawValue);
  const std::string_view value = ruletext::trimSpacesTabs(lowered);
  switch (kind) {
    case SpamHeader::flag:
      // Only the start of the lowered value counts, so "Yes, score=7.1" is enough.
      return ruletext::startsWith(value, "yes") || ruletext::startsWith(value, "true");
    case SpamHeader::status:
      return ruletext::startsWith(value, "yes");
    case SpamHeader::exchangeLevel: {
      auto level = ruletext::decimalInteger(value);
      // A level of 5 or more means spam: "5" does, "4" does not, and a value that yields no
      // integer is no verdict.
      return level && *level >= 5;
    }
    case SpamHeader::none:
      break;
  }
  return false;
}

}  // namespace

bool FilterPlan::leavesInbox() const {
  for (const FilterStep& step : steps) {
    if (step.isMove()) return true;
  }
  return false;
}

std::string FilterPlanner::ruleReason(std::string_view name) { return "Rule \u201C" + std::string(name) + "\u201D"; }

FilterPlan FilterPlanner::plan(const FilterInput& input, const std::vector<MailRule>& rules, const JunkSettings& junk,
                               const BlockedSettings& blocked, const FilterContext& context) {
  FilterPlan plan;
  if (blocked.blocks(input.fromAddress)) {
    plan.reasons.emplace_back(blockedReason);
    plan.steps.push_back(blocked.arrival == BlockedSettings::Arrival::moveToTrash
                             ? FilterStep::moveToRole(MailboxRole::trash)
                             : FilterStep::markRead());
    // A blocked sender whose mail is only marked read goes on through junk and rules, which may
    // still move it. Steps are not merged, so markRead can appear twice.
    if (plan.leavesInbox()) return plan;
  }
  // Worked out once for both orders below; isJunk is not called when the junk filter is off.
  const bool junkVerdict = junk.isEnabled && isJunk(input, junk, context);
  if (junk.filterBeforeRules) {
    if (junkVerdict) addJunkStep(plan, junk);
    if (plan.leavesInbox()) return plan;
    addRuleSteps(plan, input, rules);
  } else {
    addRuleSteps(plan, input, rules);
    // When rules go first, a move by a rule wins and the junk reason is not added either. A
    // stopEvaluating action ends only the rules: the junk step still follows.
    if (!plan.leavesInbox() && junkVerdict) addJunkStep(plan, junk);
  }
  return plan;
}

FilterPlan FilterPlanner::planRules(const FilterInput& input, const std::vector<MailRule>& rules) {
  FilterPlan plan;
  addRuleSteps(plan, input, rules);
  return plan;
}

// The order decides: the exemptions first, then what was learned about the sender, and the header
// flag last. A sender learned as not junk therefore stays out of junk despite a spam header.
bool FilterPlanner::isJunk(const FilterInput& input, const JunkSettings& junk, const FilterContext& context) {
  // The sets and the map of senders are searched with the lowered address, so their keys must be
  // lower case.
  const std::string sender = unicode::lowercased(input.fromAddress);
  if (junk.exemptContacts && context.contactAddresses.contains(sender)) return false;
  if (junk.exemptPreviousRecipients && context.previousRecipients.contains(sender)) return false;
  if (junk.exemptFullName) {
    if (auto it = context.fullNames.find(input.accountId); it != context.fullNames.end()) {
      const std::string_view fullName = ruletext::trimSpacesTabs(it->second);
      // A blank full name exempts nobody; otherwise it could equal a recipient's empty name.
      if (!fullName.empty()) {
        const std::string wanted = ruletext::foldedCaseAndDiacritics(fullName);
        for (const auto* list : {&input.to, &input.cc}) {
          for (const EmailAddress& recipient : *list) {
            if (recipient.name && ruletext::foldedCaseAndDiacritics(*recipient.name) == wanted) return false;
          }
        }
      }
    }
  }
  if (auto it = context.learnedSenders.find(sender); it != context.learnedSenders.end()) return it->second;
  return junk.trustHeaders && input.hasSpamHeader;
}

// Shares spamHeaderKind with headerShowsSpam, so a name refused here can never yield a verdict
// there.
bool FilterPlanner::isSpamHeaderName(std::string_view name) { return spamHeaderKind(name) != SpamHeader::none; }

bool FilterPlanner::hasSpamHeader(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (headerShowsSpam(name, value)) return true;
  }
  return false;
}

// Unlike the map, this list can hold the same field several times; one value that shows spam is
// enough, whatever the others say.
bool FilterPlanner::hasSpamHeader(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (headerShowsSpam(name, value)) return true;
  }
  return false;
}

}  // namespace quenvale
