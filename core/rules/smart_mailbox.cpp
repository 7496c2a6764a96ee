#include "core/rules/smart_mailbox.hpp"

#include <charconv>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/rules/raw_value_table.hpp"
#include "core/rules/rule_text.hpp"
#include "core/rules/search_query.hpp"
#include "core/rules/uuid_text.hpp"
#include "core/support/crypto.hpp"
#include "core/support/store_json.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

using Field = SmartCondition::Field;
using Operator = SmartCondition::Operator;
using Clock = std::chrono::system_clock;

constexpr rawvalue::Table<Field, 9> smartFieldTexts{{
    {Field::from, "from"},
    {Field::to, "to"},
    {Field::subject, "subject"},
    {Field::anyText, "anyText"},
    {Field::isUnread, "isUnread"},
    {Field::isFlagged, "isFlagged"},
    {Field::hasAttachment, "hasAttachment"},
    {Field::receivedWithinDays, "receivedWithinDays"},
    {Field::account, "account"},
}};

/// `now` moved back `days` calendar days in the local time zone (the wall-clock time stays across
/// daylight-saving changes); `now` itself when the calendar cannot produce that date.
Clock::time_point daysBefore(Clock::time_point now, std::int64_t days) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto fraction = now - seconds;
  std::time_t t = Clock::to_time_t(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return now;
  // Beyond about 270,000 years either way the local calendar gives no date here.
  constexpr std::int64_t maxDays = 100'000'000;
  if (days < -maxDays || days > maxDays) return now;
  local.tm_mday = static_cast<int>(local.tm_mday - days);
  local.tm_isdst = -1;
  std::time_t moved = std::mktime(&local);
  if (moved == static_cast<std::time_t>(-1)) return now;
  // The calendar reaches further than the clock (about 292 years either way): a date past the
  // clock's range is its first or last instant, never an overflow.
  using Seconds = std::chrono::seconds;
  const auto earliest = std::chrono::floor<Seconds>(Clock::time_point::min()).time_since_epoch().count() + 1;
  const auto latest = std::chrono::floor<Seconds>(Clock::time_point::max()).time_since_epoch().count() - 1;
  if (static_cast<std::int64_t>(moved) < earliest) return Clock::time_point::min();
  if (static_cast<std::int64_t>(moved) > latest) return Clock::time_point::max();
  return Clock::from_time_t(moved) + std::chrono::duration_cast<Clock::duration>(fraction);
}

std::string like(const std::string& value) { return "%" + value + "%"; }

}  // namespace

bool SmartCondition::isText(Field field) {
  return field == Field::from || field == Field::to || field == Field::subject || field == Field::anyText;
}

SmartCondition SmartCondition::make(Field field, Operator op, std::string value) {
  return {randomUUIDString(), field, op, std::move(value)};
}

std::string_view rawValue(SmartCondition::Field field) { return rawvalue::textOf(smartFieldTexts, field); }

std::string_view rawValue(SmartCondition::Operator op) {
  return op == Operator::contains ? "contains" : "doesNotContain";
}

std::optional<SmartCondition::Field> smartConditionFieldFromRawValue(std::string_view text) {
  return rawvalue::caseOf(smartFieldTexts, text);
}

std::optional<SmartCondition::Operator> smartConditionOperatorFromRawValue(std::string_view text) {
  if (text == "contains") return Operator::contains;
  if (text == "doesNotContain") return Operator::doesNotContain;
  return std::nullopt;
}

std::string encodeSmartConditions(const std::vector<SmartCondition>& conditions) {
  nlohmann::json array = nlohmann::json::array();
  for (const SmartCondition& c : conditions) {
    array.push_back({{"id", c.id}, {"field", rawValue(c.field)}, {"op", rawValue(c.op)}, {"value", c.value}});
  }
  return storeJsonText(array);
}

std::vector<SmartCondition> decodeSmartConditions(std::string_view json) {
  nlohmann::json array = nlohmann::json::parse(json, nullptr, false);
  if (!array.is_array()) throw SmartMailboxDecodingError("smart mailbox conditions are not a JSON array");
  std::vector<SmartCondition> out;
  for (const auto& item : array) {
    auto text = [&](const char* key) -> std::string {
      if (!item.is_object()) throw SmartMailboxDecodingError("a smart mailbox condition is not an object");
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) {
        throw SmartMailboxDecodingError(std::string("smart mailbox condition: missing or invalid \"") + key + "\"");
      }
      return it->get<std::string>();
    };
    SmartCondition c;
    auto id = canonicalUUIDText(text("id"));
    auto field = smartConditionFieldFromRawValue(text("field"));
    auto op = smartConditionOperatorFromRawValue(text("op"));
    if (!id || !field || !op) throw SmartMailboxDecodingError("smart mailbox condition: invalid id, field or op");
    c.id = *id;
    c.field = *field;
    c.op = *op;
    c.value = text("value");
    out.push_back(std::move(c));
  }
  return out;
}

SmartMailbox SmartMailbox::make(std::optional<std::int64_t> id, std::string name, bool matchAll,
                                std::vector<SmartCondition> conditions, std::int64_t sortOrder) {
  SmartMailbox box;
  box.id = id;
  box.syncId = randomUUIDString();
  box.name = std::move(name);
  box.matchAll = matchAll;
  box.conditions = std::move(conditions);
  box.sortOrder = sortOrder;
  box.createdAt = Clock::now();
  return box;
}

SmartMailbox::Predicate SmartMailbox::sqlPredicate(Clock::time_point now) const {
  std::vector<std::string> parts;
  std::vector<Argument> arguments;
  for (const SmartCondition& c : conditions) {
    std::string clause;
    switch (c.field) {
      case Field::from:
        clause = "(m.fromAddress LIKE ? OR IFNULL(m.fromName, '') LIKE ?)";
        arguments.insert(arguments.end(), {like(c.value), like(c.value)});
        break;
      case Field::to:
        clause = "(m.toAddresses LIKE ? OR m.ccAddresses LIKE ?)";
        arguments.insert(arguments.end(), {like(c.value), like(c.value)});
        break;
      case Field::subject:
        clause = "m.subject LIKE ?";
        arguments.emplace_back(like(c.value));
        break;
      case Field::anyText: {
        std::vector<std::string> termClauses;
        // Only the free words of the value count; its field criteria, dates and exclusions do not.
        for (const SearchQuery::Term& term : SearchQuery::parsing(c.value, SearchCalendar::current()).terms) {
          auto pattern = SearchQuery::ftsPattern({term}, " ");
          if (!pattern) continue;
          termClauses.emplace_back(
              "(m.id IN (SELECT rowid FROM message_ft WHERE message_ft MATCH ?) OR m.id IN (SELECT a.messageId "
              "FROM attachment a WHERE instr(pelwyn_fold(a.filename), ?) > 0))");
          arguments.emplace_back(*pattern);
          // The same fold as the store's pelwyn_fold: case, then width, no locale.
          arguments.emplace_back(unicode::widthFolded(unicode::caseFolded(term.text)));
        }
        if (termClauses.empty()) continue;
        clause = "(";
        for (std::size_t i = 0; i < termClauses.size(); ++i) {
          if (i > 0) clause += " AND ";
          clause += termClauses[i];
        }
        clause += ")";
        break;
      }
      case Field::isUnread:
        clause = "l.isSeen = 0";
        break;
      case Field::isFlagged:
        clause = "l.isFlagged = 1";
        break;
      case Field::hasAttachment:
        clause = "m.hasAttachments = 1";
        break;
      case Field::receivedWithinDays:
        clause = "m.date >= ?";
        arguments.emplace_back(daysBefore(now, ruletext::decimalInteger(c.value).value_or(7)));
        break;
      case Field::account: {
        auto accountId = ruletext::decimalInteger(c.value);
        if (!accountId) continue;
        clause = "l.mailboxId IN (SELECT id FROM mailbox WHERE accountId = ?)";
        arguments.emplace_back(*accountId);
        break;
      }
    }
    if (SmartCondition::isText(c.field) && c.op == Operator::doesNotContain) clause = "NOT " + clause;
    parts.push_back(std::move(clause));
  }
  if (parts.empty()) return {};
  std::string joined = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += matchAll ? " AND " : " OR ";
    joined += parts[i];
  }
  joined += ")";
  return {{std::move(joined)}, std::move(arguments)};
}

}  // namespace quenvale
