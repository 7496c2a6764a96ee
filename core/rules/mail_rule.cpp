#include "core/rules/mail_rule.hpp"

#include <array>
#include <utility>

namespace quenvale {
namespace {

template <typename Enum, std::size_t N>
using Table = std::array<std::pair<Enum, std::string_view>, N>;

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
constexpr Table<JunkSettings::Arrival, 2> junkArrivalTexts{{
    {JunkSettings::Arrival::markRead, "markRead"},
    {JunkSettings::Arrival::moveToJunk, "moveToJunk"},
}};
constexpr Table<BlockedSettings::Arrival, 2> blockedArrivalTexts{{
    {BlockedSettings::Arrival::markRead, "markRead"},
    {BlockedSettings::Arrival::moveToTrash, "moveToTrash"},
}};

template <typename Enum, std::size_t N>
std::string_view textOf(const Table<Enum, N>& table, Enum value) {
    for (const auto& [item, text] : table) {
        if (item == value) return text;
    }
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> caseOf(const Table<Enum, N>& table, std::string_view text) {
    for (const auto& [item, itemText] : table) {
        if (itemText == text) return item;
    }
    return std::nullopt;
}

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
