/*
 * Holds the stored texts of the filter enumerations and decides whether a message meets a rule or
 * comes from a blocked sender. One table per enumeration serves both directions, so what rawValue
 * writes the matching FromRawValue function reads back. For rules, MailRule::matches asks its
 * conditions one at a time, and a condition compares its value with the texts that candidates
 * collects from the message for its field. Blocked senders are a separate path that works on the
 * address alone. Matching changes nothing; BlockedSettings::add is the one function here that
 * alters settings.
 */
#include "core/rules/mail_rule.hpp"

#include "core/rules/raw_value_table.hpp"

namespace quenvale {
namespace {

using rawvalue::Table;

// These texts are saved in the user's documents, so renaming one makes existing rule lists
// undecodable. A new enumeration case needs a row here and a higher count.
constexpr Table<RuleCondition::Field, 9> fieldTexts{{
    {RuleCondition::Field::from, "from"},
    {RuleCondition::Field::to, "to"},
    {RuleCondition::Field::cc, "cc"},
    {RuleCondition::Field::anyRecipient, "anyRecipient"},
    {RuleCondition::Field::subject, "subject"},
    {RuleCondition::Field::content, "content"},
    {RuleCondition::Field::account, "account"},
    {RuleCondition::Field::hasAttachments, "hasAttachments"},
    {RuleCondition::Field::everyMessage, "everyMessage"},
}};
constexpr Table<RuleCondition::Comparison, 5> comparisonTexts{{
    {RuleCondition::Comparison::contains, "contains"},
    {RuleCondition::Comparison::doesNotContain, "doesNotContain"},
    {RuleCondition::Comparison::beginsWith, "beginsWith"},
    {RuleCondition::Comparison::endsWith, "endsWith"},
    {RuleCondition::Comparison::isEqualTo, "isEqualTo"},
}};
constexpr Table<RuleAction::Kind, 7> kindTexts{{
    {RuleAction::Kind::moveToMailbox, "moveToMailbox"},
    {RuleAction::Kind::markRead, "markRead"},
    {RuleAction::Kind::flag, "flag"},
    {RuleAction::Kind::moveToTrash, "moveToTrash"},
    {RuleAction::Kind::archive, "archive"},
    {RuleAction::Kind::moveToJunk, "moveToJunk"},
    {RuleAction::Kind::stopEvaluating, "stopEvaluating"},
}};
// Kept apart from the blocked-sender table although both hold "markRead": "moveToTrash" is no
// valid arrival for junk, and reading it there must fail.
constexpr Table<JunkSettings::Arrival, 2> junkArrivalTexts{{
    {JunkSettings::Arrival::markRead, "markRead"},
    {JunkSettings::Arrival::moveToJunk, "moveToJunk"},
}};
constexpr Table<BlockedSettings::Arrival, 2> blockedArrivalTexts{{
    {BlockedSettings::Arrival::markRead, "markRead"},
    {BlockedSettings::Arrival::moveToTrash, "moveToTrash"},
}};

using rawvalue::caseOf;
using rawvalue::textOf;

}  // namespace

std::string_view rawValue(RuleCondition::Field value) { return textOf(fieldTexts, value); }
std::string_view rawValue(RuleCondition::Comparison value) { return textOf(comparisonTexts, value); }
std::string_view rawValue(RuleAction::Kind value) { return textOf(kindTexts, value); }
std::string_view rawValue(JunkSettings::Arrival value) { return textOf(junkArrivalTexts, value); }
std::string_view rawValue(BlockedSettings::Arrival value) { return textOf(blockedArrivalTexts, value); }

std::optional<RuleCondition::Field> ruleConditionFieldFromRawValue(std::string_view text) {
  return caseOf(fieldTexts, text);
}
std::optional<RuleCondition::Comparison> ruleConditionComparisonFromRawValue(std::string_view text) {
  return caseOf(comparisonTexts, text);
}
std::optional<RuleAction::Kind> ruleActionKindFromRawValue(std::string_view text) { return caseOf(kindTexts, text); }
std::optional<JunkSettings::Arrival> junkArrivalFromRawValue(std::string_view text) {
  return caseOf(junkArrivalTexts, text);
}
std::optional<BlockedSettings::Arrival> blockedArrivalFromRawValue(std::string_view text) {
  return caseOf(blockedArrivalTexts, text);
}

}  // namespace quenvale

// --- Matching ----------------------------------------------------------------------------------

#include "core/rules/rule_text.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

// Adds up to three forms per recipient: the address, the name, and the name followed by the
// address in angle brackets. This lets beginsWith, endsWith and isEqualTo work whichever form the
// user typed. A recipient without a name adds just the address.
void addRecipients(std::vector<std::string>& out, const std::vector<EmailAddress>& list) {
  for (const EmailAddress& entry : list) {
    out.push_back(entry.address);
    if (entry.name) {
      out.push_back(*entry.name);
      out.push_back(*entry.name + " <" + entry.address + ">");
    }
  }
}

// Collects the message texts a condition is tried against; one hit among them is enough. The list
// is empty for a message without recipients in the chosen field, and also for the three fields
// that RuleCondition::matches answers before it gets here.
std::vector<std::string> candidates(RuleCondition::Field field, const FilterInput& input) {
  using Field = RuleCondition::Field;
  std::vector<std::string> out;
  switch (field) {
    case Field::from:
      out.push_back(input.fromAddress);
      out.push_back(input.fromName.value_or(""));
      out.push_back(input.fromName ? *input.fromName + " <" + input.fromAddress + ">" : std::string());
      break;
    case Field::to:
      addRecipients(out, input.to);
      break;
    case Field::cc:
      addRecipients(out, input.cc);
      break;
    case Field::anyRecipient:
      addRecipients(out, input.to);
      addRecipients(out, input.cc);
      break;
    case Field::subject:
      out.push_back(input.subject);
      break;
    case Field::content:
      // A message without a body text is treated as having an empty one, so doesNotContain holds
      // for it.
      out.push_back(input.bodyText.value_or(""));
      break;
    case Field::account:
    case Field::hasAttachments:
    case Field::everyMessage:
      break;
  }
  return out;
}

}  // namespace

bool RuleCondition::needsValue(Field field) {
  return field != Field::account && field != Field::hasAttachments && field != Field::everyMessage;
}

// The fields that read no text are answered first, because their value is normally empty and the
// check for an empty value would refuse them.
bool RuleCondition::matches(const FilterInput& input) const {
  switch (field) {
    case Field::account:
      // A condition without a local account id matches no message; testing the optional first also
      // keeps it from being read while empty.
      return accountId && *accountId == input.accountId;
    case Field::hasAttachments:
      return input.hasAttachments;
    case Field::everyMessage:
      return true;
    default:
      break;
  }
  const std::string_view trimmed = ruletext::trimSpacesTabs(value);
  if (trimmed.empty()) return false;
  const bool loose = comparison == Comparison::contains || comparison == Comparison::doesNotContain;
  // The value and the candidates must be folded by the same function, or equal texts would differ.
  // The two containment tests also drop diacritics, while the stricter comparisons keep them.
  const std::string wanted = loose ? ruletext::foldedCaseAndDiacritics(trimmed) : ruletext::foldedCase(trimmed);
  // Stays false when there are no candidates, so on a message without Cc recipients a Cc condition
  // fails with contains and holds with doesNotContain.
  bool hit = false;
  for (const std::string& candidate : candidates(field, input)) {
    const std::string text = loose ? ruletext::foldedCaseAndDiacritics(candidate) : ruletext::foldedCase(candidate);
    switch (comparison) {
      case Comparison::contains:
      case Comparison::doesNotContain:
        hit = ruletext::contains(text, wanted);
        break;
      case Comparison::beginsWith:
        hit = ruletext::startsWith(text, wanted);
        break;
      case Comparison::endsWith:
        hit = ruletext::endsWith(text, wanted);
        break;
      case Comparison::isEqualTo:
        hit = text == wanted;
        break;
    }
    // Needed for the result, not just for speed: the next candidate would overwrite hit, and a
    // match on the first recipient would be lost to a miss on the second.
    if (hit) break;
  }
  // The negation comes after the loop so that it covers the candidates together. With two
  // recipients of whom one contains the value, hit is true and doesNotContain fails; negating
  // inside the loop would let the other recipient satisfy it.
  return comparison == Comparison::doesNotContain ? !hit : hit;
}

bool MailRule::matches(const FilterInput& input) const {
  // Without this check a rule with matchesAll set and no conditions would fall through the loop,
  // return true and apply to each message.
  if (conditions.empty()) return false;
  for (const RuleCondition& condition : conditions) {
    const bool hit = condition.matches(input);
    if (matchesAll && !hit) return false;
    if (!matchesAll && hit) return true;
  }
  // Reached only when no condition settled the matter: with matchesAll set none has missed, so the
  // answer is true; otherwise none has hit, so it is false.
  return matchesAll;
}

bool BlockedSettings::blocks(std::string_view address) const {
  if (!isEnabled) return false;
  const std::string sender = unicode::lowercased(address);
  for (const std::string& entry : senders) {
    const std::string lowered = unicode::lowercased(entry);
    // This is a view into lowered, which therefore has to stay alive until the comparison is done.
    const std::string_view wanted = ruletext::trimSpacesTabs(lowered);
    // Skips blank entries, and also guards front() below, which is undefined on an empty view.
    if (wanted.empty()) continue;
    // The "@" takes part in the suffix comparison, so a domain entry covers exactly that domain:
    // neither its subdomains nor a longer name with the same ending match.
    if (wanted.front() == '@' ? ruletext::endsWith(sender, wanted) : sender == wanted) return true;
  }
  return false;
}

void BlockedSettings::add(std::string_view address) {
  const std::string lowered = unicode::lowercased(address);
  const std::string entry(ruletext::trimSpacesTabs(lowered));
  // Accepts whole addresses and "@" + domain entries alike; a bare domain without "@" is dropped
  // silently, as blocks would compare it with whole addresses and find nothing.
  if (entry.find('@') == std::string::npos) return;
  for (const std::string& existing : senders) {
    if (existing == entry) return;
  }
  senders.push_back(entry);
}

}  // namespace quenvale
