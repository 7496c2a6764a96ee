#pragma once
// The filter planner: what the user's blocked senders, junk settings and rules want done with
// one message, as an ordered list of steps with the reasons behind them. Pure functions; the
// caller gathers everything about the user's world into a FilterContext once per batch.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/mailbox.hpp"
#include "core/model/message_location.hpp"
#include "core/rules/filter_input.hpp"
#include "core/rules/mail_rule.hpp"

namespace quenvale {

struct FilterContext {
  /// The user's contact addresses, lower case.
  std::set<std::string> contactAddresses;
  /// Addresses the user has written to, lower case.
  std::set<std::string> previousRecipients;
  /// Account id to the account's full name.
  std::map<std::int64_t, std::string> fullNames;
  /// Lower-case sender address to the user's own verdict: true junk, false not junk.
  std::map<std::string, bool> learnedSenders;
};

/// One step of a plan.
struct FilterStep {
  struct Flag {
    FlagColor color;
    bool operator==(const Flag&) const = default;
  };
  struct MoveToRole {
    MailboxRole role;
    bool operator==(const MoveToRole&) const = default;
  };
  struct MoveToMailbox {
    std::int64_t accountId;
    std::string path;
    bool operator==(const MoveToMailbox&) const = default;
  };
  struct MarkRead {
    bool operator==(const MarkRead&) const = default;
  };

  std::variant<Flag, MoveToRole, MoveToMailbox, MarkRead> value;

  static FilterStep flag(FlagColor color) { return {Flag{color}}; }
  static FilterStep moveToRole(MailboxRole role) { return {MoveToRole{role}}; }
  static FilterStep moveToMailbox(std::int64_t accountId, std::string path) {
    return {MoveToMailbox{accountId, std::move(path)}};
  }
  static FilterStep markRead() { return {MarkRead{}}; }

  bool isMove() const {
    return std::holds_alternative<MoveToRole>(value) || std::holds_alternative<MoveToMailbox>(value);
  }
  bool operator==(const FilterStep&) const = default;
};

struct FilterPlan {
  std::vector<FilterStep> steps;
  /// Why, one text per cause, in the order the causes were found.
  std::vector<std::string> reasons;

  /// True when a step moves the message; nothing is added to a plan after a move.
  bool leavesInbox() const;
  bool operator==(const FilterPlan&) const = default;
};

struct FilterPlanner {
  /// "Blocked sender", "Junk", and "Rule “" + name + "”".
  static constexpr std::string_view blockedReason = "Blocked sender";
  static constexpr std::string_view junkReason = "Junk";
  static std::string ruleReason(std::string_view name);

  /// The whole plan: blocked sender first, then junk and rules in the order the junk settings
  /// ask for.
  static FilterPlan plan(const FilterInput& input, const std::vector<MailRule>& rules, const JunkSettings& junk,
                         const BlockedSettings& blocked, const FilterContext& context);
  /// The steps of the rules alone, from an empty plan.
  static FilterPlan planRules(const FilterInput& input, const std::vector<MailRule>& rules);
  /// The junk verdict with its exemptions; does not look at `junk.isEnabled`.
  static bool isJunk(const FilterInput& input, const JunkSettings& junk, const FilterContext& context);
  /// Whether a header field of this name (any letter case) can mark a message as spam.
  static bool isSpamHeaderName(std::string_view name);
  /// Whether one of the headers (name to value) carries a spam verdict: X-Spam-Flag or X-Spam
  /// starting "yes"/"true", X-Spam-Status starting "yes", or an Exchange SCL of 5 or more.
  static bool hasSpamHeader(const std::map<std::string, std::string>& headers);
  static bool hasSpamHeader(const std::vector<std::pair<std::string, std::string>>& headers);
};

}  // namespace quenvale
