/*
 * Turns a smart mailbox's conditions into a SQL condition with bound arguments, and reads and
 * writes those conditions as JSON. Both predicate methods run the same builder, predicateOver, and
 * differ in the set of column names they hand it; a condition that needs a name left empty there
 * makes the builder return nothing. Clauses and arguments are appended in step, because the `?`
 * placeholders are filled by position. Condition values reach the SQL as arguments, never as part
 * of its text. Decoding is strict: one unreadable condition throws and no list is returned.
 */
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

// These texts are what encodeSmartConditions writes and decodeSmartConditions looks up, so
// changing one makes stored rows that hold the old text throw on reading. A new Field needs a row
// here as well as a case in predicateOver.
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
  // The calendar calls work in whole seconds, so the part below a second is set aside and added
  // back at the end. Rounding down keeps that part non-negative for times before 1970 too.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto fraction = now - seconds;
  std::time_t t = Clock::to_time_t(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return now;
  // Beyond about 270,000 years either way the local calendar gives no date here.
  constexpr std::int64_t maxDays = 100'000'000;
  if (days < -maxDays || days > maxDays) return now;
  // The day may fall to zero or below; mktime carries it into earlier months. From 3 March, 7 days
  // back gives day -4, which becomes 24 February when that month has 28 days.
  local.tm_mday = static_cast<int>(local.tm_mday - days);
  // A negative flag lets mktime work out whether daylight saving holds on the new date. Keeping
  // the flag of `now` could shift the time by an hour when a change lies between the two dates.
  local.tm_isdst = -1;
  std::time_t moved = std::mktime(&local);
  if (moved == static_cast<std::time_t>(-1)) return now;
  // The calendar reaches further than the clock (about 292 years either way): a date past the
  // clock's range is its first or last instant, never an overflow.
  using Seconds = std::chrono::seconds;
  // The bounds are drawn in by a second at each end, so that adding the fraction, which is under a
  // second, cannot leave the clock's range.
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
  // With exceptions off, malformed text gives a discarded value, which is not an array, so broken
  // JSON ends in the same error as valid JSON of another type.
  nlohmann::json array = nlohmann::json::parse(json, nullptr, false);
  if (!array.is_array()) throw SmartMailboxDecodingError("smart mailbox conditions are not a JSON array");
  std::vector<SmartCondition> out;
  for (const auto& item : array) {
    // Fetches one required text member of the current item. The object check sits here because
    // "id" is read first, so an element such as a number throws before any member is looked up.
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

namespace {

/// Where the columns a condition reads are found: the message list's locations and messages, or
/// the unread copies of the locations. Empty for a column the rows do not hold.
struct PredicateColumns {
  std::string_view fromAddress, fromName, toAddresses, ccAddresses, subject, messageId;
  std::string_view isSeen, isFlagged, hasAttachments, date, mailboxId;
};

// No name here may be empty: sqlPredicate dereferences the builder's result without a check.
constexpr PredicateColumns listColumns{"m.fromAddress",    "m.fromName", "m.toAddresses", "m.ccAddresses",
                                       "m.subject",        "m.id",       "l.isSeen",      "l.isFlagged",
                                       "m.hasAttachments", "m.date",     "l.mailboxId"};
// Every copy is of an unread location: "is unread" holds for each of them.
constexpr PredicateColumns unreadCopyColumns{"fromAddress", "fromName", "", "", "subject",  "messageId",
                                             "0",           "",         "", "", "mailboxId"};

// Has three distinct outcomes: no value when a needed column is absent, an empty Predicate when no
// condition yields a clause, and otherwise one parenthesised condition. With matchAll set, subject
// "tax" and isUnread over the list columns give `(m.subject LIKE ? AND l.isSeen = 0)` and the
// single argument "%tax%".
std::optional<SmartMailbox::Predicate> predicateOver(const SmartMailbox& box, const PredicateColumns& columns,
                                                     Clock::time_point now) {
  using Argument = SmartMailbox::Argument;
  std::vector<std::string> parts;
  std::vector<Argument> arguments;
  auto column = [](std::string_view name) { return std::string(name); };
  for (const SmartCondition& c : box.conditions) {
    std::string clause;
    switch (c.field) {
      case Field::from:
        if (columns.fromAddress.empty() || columns.fromName.empty()) return std::nullopt;
        // A NULL name is read as empty text. Otherwise, when the address does not match, the OR
        // would give NULL and so would its negation, and "does not contain" would drop messages
        // without a sender name.
        clause = "(" + column(columns.fromAddress) + " LIKE ? OR IFNULL(" + column(columns.fromName) + ", '') LIKE ?)";
        arguments.insert(arguments.end(), {like(c.value), like(c.value)});
        break;
      case Field::to:
        if (columns.toAddresses.empty() || columns.ccAddresses.empty()) return std::nullopt;
        clause = "(" + column(columns.toAddresses) + " LIKE ? OR " + column(columns.ccAddresses) + " LIKE ?)";
        arguments.insert(arguments.end(), {like(c.value), like(c.value)});
        break;
      case Field::subject:
        if (columns.subject.empty()) return std::nullopt;
        clause = column(columns.subject) + " LIKE ?";
        arguments.emplace_back(like(c.value));
        break;
      case Field::anyText: {
        if (columns.messageId.empty()) return std::nullopt;
        std::vector<std::string> termClauses;
        // Only the free words of the value count; its field criteria, dates and exclusions do not.
        for (const SearchQuery::Term& term : SearchQuery::parsing(c.value, SearchCalendar::current()).terms) {
          auto pattern = SearchQuery::ftsPattern({term}, " ");
          if (!pattern) continue;
          // A word may be found through the full-text table or in an attachment's file name, so
          // the words of one value can match in different places. The pattern fills the first
          // placeholder and the folded word the second.
          termClauses.emplace_back("(" + column(columns.messageId) +
                                   " IN (SELECT rowid FROM message_ft WHERE message_ft MATCH ?) OR " +
                                   column(columns.messageId) +
                                   " IN (SELECT a.messageId "
                                   "FROM attachment a WHERE instr(pelwyn_fold(a.filename), ?) > 0))");
          arguments.emplace_back(*pattern);
          // The same fold as the store's pelwyn_fold.
          arguments.emplace_back(unicode::searchFolded(term.text));
        }
        // Without a usable word the whole condition is dropped: this `continue` moves on to the
        // next condition. No argument has been added for it, so the placeholders still line up.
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
        if (columns.isSeen.empty()) return std::nullopt;
        clause = column(columns.isSeen) + " = 0";
        break;
      case Field::isFlagged:
        if (columns.isFlagged.empty()) return std::nullopt;
        clause = column(columns.isFlagged) + " = 1";
        break;
      case Field::hasAttachment:
        if (columns.hasAttachments.empty()) return std::nullopt;
        clause = column(columns.hasAttachments) + " = 1";
        break;
      case Field::receivedWithinDays:
        if (columns.date.empty()) return std::nullopt;
        clause = column(columns.date) + " >= ?";
        // A value that cannot be read as a number counts as 7 days.
        arguments.emplace_back(daysBefore(now, ruletext::decimalInteger(c.value).value_or(7)));
        break;
      case Field::account: {
        auto accountId = ruletext::decimalInteger(c.value);
        // An unreadable account number drops the condition before the column check, so it cannot
        // cause the "nothing" result.
        if (!accountId) continue;
        if (columns.mailboxId.empty()) return std::nullopt;
        clause = column(columns.mailboxId) + " IN (SELECT id FROM mailbox WHERE accountId = ?)";
        arguments.emplace_back(*accountId);
        break;
      }
    }
    // Clauses with OR or AND inside carry their own parentheses, so NOT covers them whole; in the
    // subject clause NOT binds less tightly than LIKE. For anyText "red car" the negated clause
    // keeps messages that lack at least one of the two words.
    if (SmartCondition::isText(c.field) && c.op == Operator::doesNotContain) clause = "NOT " + clause;
    parts.push_back(std::move(clause));
  }
  if (parts.empty()) return SmartMailbox::Predicate{};
  // The outer parentheses keep an OR inside from regrouping with conditions joined to this one by
  // AND.
  std::string joined = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += box.matchAll ? " AND " : " OR ";
    joined += parts[i];
  }
  joined += ")";
  return SmartMailbox::Predicate{{std::move(joined)}, std::move(arguments)};
}

}  // namespace

SmartMailbox::Predicate SmartMailbox::sqlPredicate(Clock::time_point now) const {
  // The list's rows hold every column a condition reads.
  return *predicateOver(*this, listColumns, now);
}

std::optional<SmartMailbox::Predicate> SmartMailbox::unreadCopyPredicate(Clock::time_point now) const {
  return predicateOver(*this, unreadCopyColumns, now);
}

}  // namespace quenvale
