#pragma once
// A smart mailbox: a saved search shown like a mailbox, and the SQL condition that selects its
// messages in the message-list query.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenvale {

struct SmartCondition {
  enum class Field { from, to, subject, anyText, isUnread, isFlagged, hasAttachment, receivedWithinDays, account };
  enum class Operator { contains, doesNotContain };

  std::string id;  ///< UUID, canonical upper-case text
  Field field = Field::from;
  Operator op = Operator::contains;
  std::string value;

  /// A condition with a new random id.
  static SmartCondition make(Field field, Operator op, std::string value);

  /// The text fields, the only ones whose operator counts.
  static bool isText(Field field);

  bool operator==(const SmartCondition&) const = default;
};

std::string_view rawValue(SmartCondition::Field field);
std::string_view rawValue(SmartCondition::Operator op);
std::optional<SmartCondition::Field> smartConditionFieldFromRawValue(std::string_view text);
std::optional<SmartCondition::Operator> smartConditionOperatorFromRawValue(std::string_view text);

struct SmartMailboxDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The stored form of a condition list (column `smartMailbox.conditions`): a JSON array of
/// objects with "id", "field", "op" and "value", in the store's JSON text form.
std::string encodeSmartConditions(const std::vector<SmartCondition>& conditions);
/// Throws SmartMailboxDecodingError when the text is not such an array (a missing member, an
/// unknown field or operator, an invalid UUID): a row that cannot be read fails the whole read.
std::vector<SmartCondition> decodeSmartConditions(std::string_view json);

struct SmartMailbox {
  /// A bound SQL argument: a text, an integer, or a point in time that the store binds in its
  /// date text form.
  using Argument = std::variant<std::string, std::int64_t, std::chrono::system_clock::time_point>;
  struct Predicate {
    std::vector<std::string> conditions;  ///< empty, or exactly one parenthesised condition
    std::vector<Argument> arguments;      ///< in placeholder order
    bool operator==(const Predicate&) const = default;
  };

  std::optional<std::int64_t> id;
  std::string syncId;  ///< UUID text, made when the record is created
  std::string name;
  bool matchAll = true;
  std::vector<SmartCondition> conditions;
  std::int64_t sortOrder = 0;
  std::chrono::system_clock::time_point createdAt{};

  /// A new record: a fresh `syncId` and `createdAt` = now.
  static SmartMailbox make(std::optional<std::int64_t> id, std::string name, bool matchAll,
                           std::vector<SmartCondition> conditions, std::int64_t sortOrder);

  /// The condition selecting this smart mailbox's messages, written for the FROM clause
  /// "messageLocation l JOIN message m ON m.id = l.messageId". Relative conditions (received
  /// within N days) are measured back from `now` in the local calendar. Reads no database and
  /// does not fail.
  Predicate sqlPredicate(std::chrono::system_clock::time_point now) const;
  /// The same condition written over the unread copies of the locations (table "unreadCopy", no
  /// alias), where every row is unread: for counting the unread messages the smart mailbox
  /// holds. Nothing when a condition reads a column the copies do not hold (recipients, flags,
  /// attachments, dates).
  std::optional<Predicate> unreadCopyPredicate(std::chrono::system_clock::time_point now) const;

  bool operator==(const SmartMailbox&) const = default;
};

}  // namespace quenvale
