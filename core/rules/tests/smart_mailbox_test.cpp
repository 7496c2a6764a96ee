/*
 * Checks how a smart mailbox turns its conditions into SQL, and how those conditions are stored as
 * JSON. The predicate comes back as clause text with placeholders plus a list of values, and both
 * are compared because their order must correspond. The same conditions are also translated for
 * the unread copies, which have fewer columns and so cannot answer some of them. Date cut-offs are
 * computed from a `now` passed in by the test, which lets the results be compared with it.
 */
#include "core/rules/smart_mailbox.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

using Field = SmartCondition::Field;
using Op = SmartCondition::Operator;
using Clock = std::chrono::system_clock;
using Args = std::vector<SmartMailbox::Argument>;

SmartMailbox box(bool matchAll, std::vector<SmartCondition> conditions) {
  return SmartMailbox::make(std::nullopt, "Box", matchAll, std::move(conditions), 1);
}

// One search word looks in the full-text index or in attachment names. It holds two placeholders,
// so each word binds two values in this order: the FTS pattern, then the folded text for the file
// name.
const std::string termClause =
    "(m.id IN (SELECT rowid FROM message_ft WHERE message_ft MATCH ?) OR m.id IN (SELECT a.messageId FROM "
    "attachment a WHERE instr(pelwyn_fold(a.filename), ?) > 0))";

TEST(SmartMailboxPredicate, ConditionsJoinedAndParenthesised) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    bool matchAll;
    std::vector<SmartCondition> conditions;
    // Either empty or a single string: all conditions are joined into one parenthesised clause, so
    // an OR inside it cannot mix with other filters placed beside it.
    std::vector<std::string> expected;
    Args arguments;
  };
  // An empty text value still makes a clause, with the pattern %%, but an account value that is
  // not a number makes none. Flag fields ignore both operator and value. For any text, criteria
  // such as from: or before: and bare punctuation are dropped, and a condition with no words left
  // disappears entirely.
  const Case cases[] = {
      {"no-conditions", true, {}, {}, {}},
      {"from-contains",
       true,
       {SmartCondition::make(Field::from, Op::contains, "billing")},
       {"((m.fromAddress LIKE ? OR IFNULL(m.fromName, '') LIKE ?))"},
       {std::string("%billing%"), std::string("%billing%")}},
      {"not-subject-or-unread",
       false,
       {SmartCondition::make(Field::subject, Op::doesNotContain, "invoice"),
        SmartCondition::make(Field::isUnread, Op::contains, "")},
       {"(NOT m.subject LIKE ? OR l.isSeen = 0)"},
       {std::string("%invoice%")}},
      {"flag-field-ignores-operator",
       true,
       {SmartCondition::make(Field::isUnread, Op::doesNotContain, "x")},
       {"(l.isSeen = 0)"},
       {}},
      {"empty-text-value-matches-all",
       true,
       {SmartCondition::make(Field::to, Op::contains, "")},
       {"((m.toAddresses LIKE ? OR m.ccAddresses LIKE ?))"},
       {std::string("%%"), std::string("%%")}},
      {"account-id",
       true,
       {SmartCondition::make(Field::account, Op::contains, "12")},
       {"(l.mailboxId IN (SELECT id FROM mailbox WHERE accountId = ?))"},
       {std::int64_t{12}}},
      {"account-unreadable-dropped", true, {SmartCondition::make(Field::account, Op::contains, "x")}, {}, {}},
      {"any-text-two-words",
       true,
       {SmartCondition::make(Field::anyText, Op::contains, "quarterly Report")},
       {"((" + termClause + " AND " + termClause + "))"},
       {std::string("\"quarterly\"*"), std::string("quarterly"), std::string("\"Report\"*"), std::string("report")}},
      {"any-text-phrase-negated",
       true,
       {SmartCondition::make(Field::anyText, Op::doesNotContain, "\"annual report\"")},
       {"(NOT (" + termClause + "))"},
       {std::string("\"annual report\""), std::string("annual report")}},
      {"any-text-full-width-folded",
       true,
       {SmartCondition::make(Field::anyText, Op::contains, "Ｆｉｌｅ")},
       {"((" + termClause + "))"},
       {std::string("\"Ｆｉｌｅ\"*"), std::string("file")}},
      {"any-text-criteria-only",
       true,
       {SmartCondition::make(Field::anyText, Op::contains, "from:billing is:unread before:5.3.2024 -x ..."),
        SmartCondition::make(Field::anyText, Op::doesNotContain, "")},
       {},
       {}},
      {"any-text-unrecognised-criteria-stay-words",
       true,
       {SmartCondition::make(Field::anyText, Op::contains, "is:important before:2024-03")},
       {"((" + termClause + " AND " + termClause + "))"},
       {std::string("(\"is:important\"* OR \"ıs:important\"* OR \"is:ımportant\"* OR \"ıs:ımportant\"*)"),
        std::string("is:important"), std::string("\"before:2024-03\"*"), std::string("before:2024-03")}},
  };
  for (const Case& c : cases) {
    auto predicate = box(c.matchAll, c.conditions).sqlPredicate(now);
    // Clause text and values are checked separately; a value out of place would leave the SQL
    // valid but bind it to the wrong column.
    EXPECT_EQ(predicate.conditions, c.expected) << c.name;
    EXPECT_EQ(predicate.arguments, c.arguments) << c.name;
  }
}

// One condition on a missing column is enough to give no predicate, because skipping it would
// change which messages match.
TEST(SmartMailboxPredicate, OverTheUnreadCopiesOnlyWhenTheyHoldEveryColumnRead) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    bool matchAll;
    std::vector<SmartCondition> conditions;
    std::optional<std::vector<std::string>> expected;  // nothing: the copies cannot answer
  };
  // The columns lose their table prefixes and m.id becomes messageId. The unread test turns into 0
  // = 0, as every row among these copies is unread; keeping a clause there leaves the AND or OR
  // joining unchanged.
  const Case cases[] = {
      {"no-conditions", true, {}, std::vector<std::string>{}},
      {"sender-subject-unread-account",
       false,
       {SmartCondition::make(Field::from, Op::contains, "a"),
        SmartCondition::make(Field::subject, Op::doesNotContain, "b"),
        SmartCondition::make(Field::isUnread, Op::contains, ""),
        SmartCondition::make(Field::account, Op::contains, "4")},
       std::vector<std::string>{
           "((fromAddress LIKE ? OR IFNULL(fromName, '') LIKE ?) OR NOT subject LIKE ? OR 0 = 0 OR "
           "mailboxId IN (SELECT id FROM mailbox WHERE accountId = ?))"}},
      {"any-text",
       true,
       {SmartCondition::make(Field::anyText, Op::contains, "x")},
       std::vector<std::string>{
           "(((messageId IN (SELECT rowid FROM message_ft WHERE message_ft MATCH ?) OR messageId IN "
           "(SELECT a.messageId FROM attachment a WHERE instr(pelwyn_fold(a.filename), ?) > 0))))"}},
      {"recipients", true, {SmartCondition::make(Field::to, Op::contains, "x")}, std::nullopt},
      {"flagged", true, {SmartCondition::make(Field::isFlagged, Op::contains, "")}, std::nullopt},
      {"attachments", true, {SmartCondition::make(Field::hasAttachment, Op::contains, "")}, std::nullopt},
      {"dates", true, {SmartCondition::make(Field::receivedWithinDays, Op::contains, "3")}, std::nullopt},
  };
  for (const Case& c : cases) {
    const SmartMailbox smart = box(c.matchAll, c.conditions);
    auto predicate = smart.unreadCopyPredicate(now);
    // Must stop on a mismatch, since the lines below dereference both sides once a predicate
    // exists.
    ASSERT_EQ(predicate.has_value(), c.expected.has_value()) << c.name;
    if (!predicate) continue;
    EXPECT_EQ(predicate->conditions, *c.expected) << c.name;
    // The same values bound in the same order as over the list's rows.
    EXPECT_EQ(predicate->arguments, smart.sqlPredicate(now).arguments) << c.name;
  }
}

TEST(SmartMailboxPredicate, ReceivedWithinDaysCountsBackFromNow) {
  const auto now = Clock::now();
  // Reads the cut-off back from the bound value. It also checks that the clause has one
  // placeholder, so a condition dropped by mistake cannot pass as a date.
  auto cutoff = [&](const char* value) {
    auto predicate =
        box(true, {SmartCondition::make(Field::receivedWithinDays, Op::contains, value)}).sqlPredicate(now);
    EXPECT_EQ(predicate.conditions, std::vector<std::string>{"(m.date >= ?)"});
    return std::get<Clock::time_point>(predicate.arguments.at(0));
  };
  using std::chrono::hours;
  // Calendar days: a daylight-saving change in between moves the cut-off by up to an hour.
  auto days = [&](const char* value) { return std::chrono::round<hours>(now - cutoff(value)).count() / 24.0; };
  // Missing or unreadable numbers fall back to seven days. The tolerance of 0.05 days is 1.2
  // hours, just enough for the one-hour clock change, which is about 0.042 days.
  EXPECT_NEAR(days(""), 7, 0.05);
  EXPECT_NEAR(days("abc"), 7, 0.05);
  EXPECT_NEAR(days("30"), 30, 0.05);
  EXPECT_NEAR(days("+3"), 3, 0.05);
  // A negative count is accepted and puts the cut-off two days after now.
  EXPECT_NEAR(days("-2"), -2, 0.05);
  EXPECT_NEAR(days(" 3"), 7, 0.05);  // no spaces allowed: unreadable
  // This value cannot be negated in 64 bits; the cut-off is then exactly now, with no days
  // counted.
  EXPECT_EQ(cutoff("-9223372036854775808"), now);
  // Within the guard but past the clock's range (about 292 years): its last or first instant.
  EXPECT_EQ(cutoff("-100002"), Clock::time_point::max());
  // Going back by a negative count moves forward, so the result stops at the clock's last instant;
  // the positive count below stops at its first.
  EXPECT_EQ(cutoff("-99999999"), Clock::time_point::max());
  EXPECT_EQ(cutoff("99999999"), Clock::time_point::min());
}

// The first condition has a fixed id so that its encoded text can be written out in full.
TEST(SmartConditionJson, RoundTripAndStrictReading) {
  std::vector<SmartCondition> conditions{
      {"0A1B2C3D-0000-4000-8000-00000000000F", Field::hasAttachment, Op::contains, "a/b"},
      SmartCondition::make(Field::anyText, Op::doesNotContain, "x")};
  const std::string json = encodeSmartConditions(conditions);
  // Keys are written in alphabetical order and the slash is escaped as \/, so stored text can be
  // compared byte for byte.
  const std::string first =
      R"([{"field":"hasAttachment","id":"0A1B2C3D-0000-4000-8000-00000000000F","op":"contains","value":"a\/b"},)";
  // Only the beginning is compared as text, because the second condition gets its id from make();
  // the decoding below covers the whole list.
  EXPECT_EQ(json.substr(0, first.size()), first);
  EXPECT_EQ(decodeSmartConditions(json), conditions);
  // An empty array is a valid list with no conditions, unlike an empty string, which is an error.
  EXPECT_EQ(decodeSmartConditions("[]"), std::vector<SmartCondition>{});

  // Covers no JSON at all, a root that is not an array, an element that is not an object, an
  // unknown field or operator, an id that is not a UUID, and a missing value. One bad element must
  // make the whole read throw rather than be skipped.
  const char* bad[] = {
      "",
      "{}",
      "[1]",
      R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000F","field":"header","op":"contains","value":""}])",
      R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000F","field":"from","op":"is","value":""}])",
      R"([{"id":"not-a-uuid","field":"from","op":"contains","value":""}])",
      R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000F","field":"from","op":"contains"}])",
  };
  for (const char* text : bad) {
    EXPECT_THROW(decodeSmartConditions(text), SmartMailboxDecodingError) << text;
  }
}

}  // namespace
}  // namespace quenvale
