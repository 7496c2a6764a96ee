#pragma once
// The user's mail filter settings: rules with their conditions and actions, the junk-mail
// settings and the blocked senders. Plain values; the store keeps them as JSON documents
// (filter_settings_json.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/message_location.hpp"
#include "core/rules/filter_input.hpp"

namespace quenvale {

struct RuleCondition {
  enum class Field { from, to, cc, anyRecipient, subject, content, account, hasAttachments, everyMessage };
  enum class Comparison { contains, doesNotContain, beginsWith, endsWith, isEqualTo };

  std::string id;  ///< UUID, canonical upper-case text
  Field field = Field::from;
  Comparison comparison = Comparison::contains;
  std::string value;
  /// The local account the condition refers to (field `account`).
  std::optional<std::int64_t> accountId;
  /// That account's `syncId`, stamped when the rules are saved so that other devices can find
  /// their own account.
  std::optional<std::string> accountSyncId;

  /// False for `account`, `hasAttachments` and `everyMessage`, which read no text.
  static bool needsValue(Field field);

  /// Whether the message meets this condition. The value is trimmed of spaces and tabs; an
  /// empty value never matches (not even with `doesNotContain`). `contains` and
  /// `doesNotContain` ignore case and diacritics; the other comparisons ignore case only.
  bool matches(const FilterInput& input) const;

  bool operator==(const RuleCondition&) const = default;
};

struct RuleAction {
  enum class Kind { moveToMailbox, markRead, flag, moveToTrash, archive, moveToJunk, stopEvaluating };

  std::string id;  ///< UUID, canonical upper-case text
  Kind kind = Kind::markRead;
  /// The account owning the target mailbox (`moveToMailbox`).
  std::optional<std::int64_t> accountId;
  std::optional<std::string> accountSyncId;
  std::optional<std::string> mailboxPath;
  /// The colour of `flag`; absent means red.
  std::optional<FlagColor> flagColor;

  bool operator==(const RuleAction&) const = default;
};

struct MailRule {
  std::string id;  ///< UUID, canonical upper-case text
  std::string name;
  bool isActive = true;
  bool matchesAll = true;
  std::vector<RuleCondition> conditions;
  std::vector<RuleAction> actions;

  /// Whether the conditions match (all of them, or one, by `matchesAll`); a rule without
  /// conditions never matches. `isActive` is not looked at here.
  bool matches(const FilterInput& input) const;

  bool operator==(const MailRule&) const = default;
};

struct JunkSettings {
  enum class Arrival { markRead, moveToJunk };

  bool isEnabled = true;
  Arrival arrival = Arrival::moveToJunk;
  bool exemptContacts = true;
  bool exemptPreviousRecipients = true;
  bool exemptFullName = true;
  bool trustHeaders = true;
  bool filterBeforeRules = false;

  bool operator==(const JunkSettings&) const = default;
};

struct BlockedSettings {
  enum class Arrival { markRead, moveToTrash };

  bool isEnabled = true;
  Arrival arrival = Arrival::moveToTrash;
  /// Lower-case addresses, and domains written "@" + domain.
  std::vector<std::string> senders;

  /// Whether mail from `address` is blocked: a whole-address entry equal to the lower-cased
  /// address, or a domain entry ("@domain") that the lower-cased address ends with. Entries
  /// are compared lower-cased and trimmed of spaces and tabs; the address is not trimmed.
  bool blocks(std::string_view address) const;
  /// Appends the address, lower-cased and trimmed, when it holds "@" and is not listed yet.
  void add(std::string_view address);

  bool operator==(const BlockedSettings&) const = default;
};

std::string_view rawValue(RuleCondition::Field value);
std::string_view rawValue(RuleCondition::Comparison value);
std::string_view rawValue(RuleAction::Kind value);
std::string_view rawValue(JunkSettings::Arrival value);
std::string_view rawValue(BlockedSettings::Arrival value);
std::optional<RuleCondition::Field> ruleConditionFieldFromRawValue(std::string_view text);
std::optional<RuleCondition::Comparison> ruleConditionComparisonFromRawValue(std::string_view text);
std::optional<RuleAction::Kind> ruleActionKindFromRawValue(std::string_view text);
std::optional<JunkSettings::Arrival> junkArrivalFromRawValue(std::string_view text);
std::optional<BlockedSettings::Arrival> blockedArrivalFromRawValue(std::string_view text);

}  // namespace quenvale
