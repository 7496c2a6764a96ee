// The conditions that select the message locations of a scope, shared by the list, the counts
// and the conversation reads.

#include <algorithm>
#include <ctime>

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"

namespace quenvale {

namespace {

// The generic lambda calls the toSQL overload for whichever alternative the variant holds, so a
// smart mailbox's value is bound as an argument and does not become part of the SQL text.
SQLValue argumentValue(const SmartMailbox::Argument& argument) {
  return std::visit([](const auto& value) { return toSQL(value); }, argument);
}

}  // namespace

// Breaks `now` into local calendar fields, zeroes the time and converts back. At UTC+2, 15:42:10
// local becomes 00:00:00 local, which is 22:00 UTC of the day before. If a conversion fails, `now`
// comes back unchanged.
Date AppDatabase::startOfLocalDay(Date now) {
  // floor rounds down before 1970 too, and leaves to_time_t no fraction to round or cut off.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return now;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // -1 makes mktime work out whether summer time applies at midnight. Keeping the flag of `now`
  // could shift the result by an hour on the day the clocks change.
  local.tm_isdst = -1;
  std::time_t midnight = std::mktime(&local);
  if (midnight == static_cast<std::time_t>(-1)) return now;
  // Where a clock change skips midnight, mktime may resolve the missing time either way;
  // the day begins at the first moment that exists, which is never before the previous day.
  std::tm check{};
  if (localtime_r(&midnight, &check) != nullptr &&
      (check.tm_mday != local.tm_mday || check.tm_mon != local.tm_mon || check.tm_year != local.tm_year)) {
    // Resolved into the previous day: step forward to the first second of this day.
    while (localtime_r(&midnight, &check) != nullptr && check.tm_mday != local.tm_mday) midnight += 60;
  }
  return std::chrono::system_clock::from_time_t(midnight);
}

// The conditions use the aliases `l` and `m`, which the surrounding query must define. Arguments
// are positional: append them in the order of the question marks.
AppDatabase::SQLConditions AppDatabase::scopeClause(Database& db, const MailboxScope& scope, Date now) {
  using Kind = MailboxScope::Kind;
  SQLConditions out;
  switch (scope.kind()) {
    // This scope and the role scope name their place directly, so they leave out the trash and
    // junk exclusion; otherwise opening the trash itself would show nothing.
    case Kind::mailbox:
      out.conditions = {"l.mailboxId = ?"};
      out.arguments.append(scope.id());
      break;
    case Kind::role:
      out.conditions = {"l.mailboxId IN (SELECT id FROM mailbox WHERE role = ?)"};
      out.arguments.append(rawValue(scope.mailboxRole()));
      break;
    case Kind::accountFlagged:
      out.conditions = {"l.isFlagged = 1", "l.mailboxId IN (SELECT id FROM mailbox WHERE accountId = ?)",
                        trashAndJunkExclusion};
      out.arguments.append(scope.id());
      break;
    case Kind::smart: {
      auto smart = fetchRecordById<SmartMailbox>(db, scope.id());
      if (!smart) {
        // A constant false condition: a scope whose smart mailbox is gone selects no rows instead
        // of all of them.
        out.conditions = {"0"};
        break;
      }
      SmartMailbox::Predicate predicate = smart->sqlPredicate(now);
      out.conditions = std::move(predicate.conditions);
      // The exclusion holds no question mark, so adding it after the predicate does not shift the
      // argument positions.
      out.conditions.emplace_back(trashAndJunkExclusion);
      // Without matchAll one fitting condition is enough: "unread or flagged" also lets read
      // messages in, so it must not count as unread only.
      out.unreadOnly = smart->matchAll &&
                       std::any_of(smart->conditions.begin(), smart->conditions.end(),
                                   [](const SmartCondition& c) { return c.field == SmartCondition::Field::isUnread; });
      for (const auto& argument : predicate.arguments) out.arguments.appendValue(argumentValue(argument));
      break;
    }
    case Kind::flagColor:
      out.conditions = {"l.isFlagged = 1", "l.flagColor = ?", trashAndJunkExclusion};
      out.arguments.append(rawValue(scope.color()));
      break;
    case Kind::flagged:
      out.conditions = {"l.isFlagged = 1", trashAndJunkExclusion};
      break;
    case Kind::important:
      out.conditions = {"m.id IN (SELECT messageId FROM classification WHERE priority = 'important')",
                        trashAndJunkExclusion};
      break;
    case Kind::unread:
      out.conditions = {"l.isSeen = 0", trashAndJunkExclusion};
      out.unreadOnly = true;
      break;
    case Kind::today:
      // There is only a lower bound, so a message dated later than `now` is included as well.
      out.conditions = {"m.date >= ?", trashAndJunkExclusion};
      out.arguments.append(startOfLocalDay(now));
      break;
    case Kind::attachments:
      out.conditions = {"m.hasAttachments = 1", trashAndJunkExclusion};
      break;
    case Kind::everywhere:
      out.conditions = {trashAndJunkExclusion};
      break;
    // Mail queries get a false condition for these kinds. The switch has no default label: a new
    // kind without a case would return empty conditions.
    case Kind::calendar:
    case Kind::calendarAccount:
    case Kind::calendarItem:
    case Kind::contacts:
    case Kind::contactContainer:
      out.conditions = {"0"};
      break;
  }
  return out;
}

// Returns nullopt for other scope kinds, for a smart mailbox that is gone and for one without an
// unread copy predicate, so callers need another way to read those.
std::optional<AppDatabase::SQLConditions> AppDatabase::unreadCopyClause(Database& db, const MailboxScope& scope,
                                                                        Date now) {
  if (scope.kind() != MailboxScope::Kind::smart) return std::nullopt;
  auto smart = fetchRecordById<SmartMailbox>(db, scope.id());
  if (!smart) return std::nullopt;
  auto predicate = smart->unreadCopyPredicate(now);
  if (!predicate) return std::nullopt;
  SQLConditions out;
  out.conditions = std::move(predicate->conditions);
  // This predicate has its own exclusion text; the one used in scopeClause is a different
  // constant.
  out.conditions.emplace_back(unreadCopyTrashAndJunkExclusion);
  out.unreadOnly = true;
  for (const auto& argument : predicate->arguments) out.arguments.appendValue(argumentValue(argument));
  return out;
}

}  // namespace quenvale
