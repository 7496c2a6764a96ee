// Scope conditions, counts and the small aggregate reads, checked on the shared fixture and,
// for the counts, against the same SQL run by the sqlite3 shell on the store's file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/store/date_text.hpp"
#include "core/store/tests/reads/reads_fixture.hpp"

namespace quenvale::testing {
namespace {

// Checks scope counts against fixed expectations and against the sqlite3 shell, then the small
// reads built on the same tables, and finally the condition text and bound values of a scope. The
// text below serves twice, as SQL for the shell and as the exact wording expected from
// scopeClause, so a change of spacing there must be made here as well. A mailbox without a role
// stays counted, because the inner SELECT lists just trash and junk ids.
constexpr const char* exclusion = "l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";

TEST(ReadsCounts, EveryScopeCountsDistinctMessages) {
  ReadsStore s;
  const std::int64_t project = s.smartMailbox(
      "Project", {SmartCondition::make(SmartCondition::Field::subject, SmartCondition::Operator::contains, "Project")});
  // The id is kept while its row is deleted, which leaves a scope pointing at nothing. It must
  // count zero, unlike the existing smart mailbox without conditions below, which matches all mail
  // outside trash and junk.
  const std::int64_t deleted = s.smartMailbox("Gone", {});
  s.store->dbWriter().write([&](Database& db) { db.execute("DELETE FROM smartMailbox WHERE id = ?", {deleted}); });
  const std::int64_t empty = s.smartMailbox("Everything", {});

  struct Case {
    const char* name;
    MailboxScope scope;
    AppDatabase::TotalAndUnread expected;
    // An empty text skips the shell comparison for that case.
    std::string sql;  // the same scope's WHERE text with its values written in, for the shell
  };
  const std::string a = std::to_string(s.accountA), iA = std::to_string(s.inboxA);
  // Expected pairs are total, then unread. The inbox role gives {5, 3} because inboxA adds {4, 2}
  // and inboxB {1, 1}. The today case has no shell text, as its lower bound depends on the time of
  // the run.
  const std::vector<Case> cases = {
      {"mailbox", MailboxScope::mailbox(s.inboxA), {4, 2}, "l.mailboxId = " + iA},
      {"role inbox",
       MailboxScope::role(MailboxRole::inbox),
       {5, 3},
       "l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox')"},
      {"role trash",
       MailboxScope::role(MailboxRole::trash),
       {1, 1},
       "l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'trash')"},
      {"role sent",
       MailboxScope::role(MailboxRole::sent),
       {2, 0},
       "l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'sent')"},
      {"flagged", MailboxScope::flagged(), {2, 1}, std::string("l.isFlagged = 1 AND ") + exclusion},
      {"account flagged",
       MailboxScope::accountFlagged(s.accountA),
       {1, 0},
       "l.isFlagged = 1 AND l.mailboxId IN (SELECT id FROM mailbox WHERE accountId = " + a + ") AND " + exclusion},
      {"flag blue",
       MailboxScope::flagColor(FlagColor::blue),
       {1, 0},
       std::string("l.isFlagged = 1 AND l.flagColor = 4 AND ") + exclusion},
      {"flag red (only in trash)",
       MailboxScope::flagColor(FlagColor::red),
       {0, 0},
       std::string("l.isFlagged = 1 AND l.flagColor = 0 AND ") + exclusion},
      {"important",
       MailboxScope::important(),
       {1, 1},
       std::string("m.id IN (SELECT messageId FROM classification WHERE priority = 'important') AND ") + exclusion},
      {"unread", MailboxScope::unread(), {4, 4}, std::string("l.isSeen = 0 AND ") + exclusion},
      {"today", MailboxScope::today(), {1, 0}, ""},
      {"attachments", MailboxScope::attachments(), {1, 0}, std::string("m.hasAttachments = 1 AND ") + exclusion},
      {"everywhere", MailboxScope::everywhere(), {10, 4}, exclusion},
      {"smart", MailboxScope::smart(project), {3, 1}, std::string("(m.subject LIKE '%Project%') AND ") + exclusion},
      {"smart without clauses", MailboxScope::smart(empty), {10, 4}, exclusion},
      {"smart deleted", MailboxScope::smart(deleted), {0, 0}, "0"},
      {"calendar", MailboxScope::calendar(), {0, 0}, "0"},
      {"calendar item", MailboxScope::calendarItem("x"), {0, 0}, "0"},
      {"contacts", MailboxScope::contacts(), {0, 0}, "0"},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.db().totalAndUnread(c.scope), c.expected);
    EXPECT_EQ(s.db().count(c.scope), c.expected.total);
    // The second argument limits the count to unread messages, so it must agree with the second
    // half of the pair.
    EXPECT_EQ(s.db().count(c.scope, true), c.expected.unread);
    // No message of the fixture is unread in two mailboxes of one scope.
    EXPECT_EQ(static_cast<std::int64_t>(s.db().unreadLocationIds(c.scope).size()), c.expected.unread);
    if (!c.sql.empty()) {
      auto rows = s.shell(
          "SELECT COUNT(DISTINCT l.messageId), COUNT(DISTINCT CASE WHEN l.isSeen = 0 THEN l.messageId END)\n"
          "FROM messageLocation l JOIN message m ON m.id = l.messageId\nWHERE " +
          c.sql);
      ASSERT_EQ(rows.size(), 1u);
      // The shell separates columns with a bar, so the mailbox case must print 4|2.
      EXPECT_EQ(rows[0], std::to_string(c.expected.total) + "|" + std::to_string(c.expected.unread));
    }
  }
}

TEST(ReadsCounts, CategoriesUnreadCountsColoursAndRemovals) {
  ReadsStore s;
  const auto inbox = MailboxScope::role(MailboxRole::inbox);
  // The categories of the inbox role add up to its five messages: one promotion, one update, no
  // transaction and the three primary ones checked next.
  EXPECT_EQ(s.db().count(inbox, false, MailCategory::promotions), 1);
  EXPECT_EQ(s.db().count(inbox, false, MailCategory::updates), 1);
  EXPECT_EQ(s.db().count(inbox, false, MailCategory::transactions), 0);
  // Without a classification a message counts as primary.
  EXPECT_EQ(s.db().totalAndUnread(inbox, MailCategory::primary), (AppDatabase::TotalAndUnread{3, 1}));

  // Locations, not messages, per mailbox; trash and junk included; read mailboxes absent.
  EXPECT_EQ(s.db().unreadCounts(), (std::map<std::int64_t, std::int64_t>{
                                       {s.inboxA, 2}, {s.trashA, 1}, {s.junkA, 1}, {s.inboxB, 1}, {s.workA, 1}}));
  // The ids are those of locations, so each is looked up by mailbox and message before comparing.
  auto unread = s.db().unreadLocationIds(inbox);
  EXPECT_EQ(std::set<std::int64_t>(unread.begin(), unread.end()),
            (std::set<std::int64_t>{s.loc(s.inboxA, s.m[1]), s.loc(s.inboxA, s.m[5]), s.loc(s.inboxB, s.m[8])}));

  // Red is flagged only in trash; each colour once, ascending.
  EXPECT_EQ(s.db().flagColorsInUse(), (std::vector<FlagColor>{FlagColor::green, FlagColor::blue}));
  // Green is already in use, so a second green location checks that a colour is listed once. Red
  // then gets a location outside trash and must appear, first in the order.
  s.store->setFlagColor(FlagColor::green, {s.loc(s.workA, s.m[9])});
  s.store->setFlagColor(FlagColor::red, {s.loc(s.inboxA, s.m[4])});
  EXPECT_EQ(s.db().flagColorsInUse(), (std::vector<FlagColor>{FlagColor::red, FlagColor::green, FlagColor::blue}));

  // Starting from an empty map shows that the figures below come from the two removals that
  // follow.
  EXPECT_TRUE(s.db().mailboxRemovals().empty());
  s.store->move({s.loc(s.inboxA, s.m[4])}, MailboxRole::trash);
  s.store->dbWriter().write([&](Database& db) { AppDatabase::deleteVanished(db, {1, 2}, s.workA); });
  // Moving a message out counts for the mailbox it left, and the two vanished entries count two
  // for workA. The trash mailbox that received the message has no entry.
  EXPECT_EQ(s.db().mailboxRemovals(), (std::map<std::int64_t, std::int64_t>{{s.inboxA, 1}, {s.workA, 2}}));
}

TEST(ReadsScopeClause, ShapesAndBoundValues) {
  ReadsStore s;
  // The time is a parameter so that the today scope can be tested at a fixed moment. Other calls
  // use the current time.
  auto clause = [&](const MailboxScope& scope, Date now = std::chrono::system_clock::now()) {
    return s.store->dbWriter().read([&](Database& db) { return AppDatabase::scopeClause(db, scope, now); });
  };
  // The id is bound without the mailbox having to exist; the condition simply matches nothing
  // then.
  auto mailbox = clause(MailboxScope::mailbox(5));
  EXPECT_EQ(mailbox.conditions, std::vector<std::string>{"l.mailboxId = ?"});
  EXPECT_EQ(mailbox.arguments.values(), std::vector<SQLValue>{std::int64_t{5}});
  EXPECT_EQ(clause(MailboxScope::flagColor(FlagColor::blue)).arguments.values(),
            std::vector<SQLValue>{std::int64_t{4}});
  EXPECT_EQ(clause(MailboxScope::role(MailboxRole::all)).arguments.values(), std::vector<SQLValue>{std::string("all")});
  EXPECT_EQ(clause(MailboxScope::contactContainer("c")).conditions, std::vector<std::string>{"0"});
  EXPECT_TRUE(clause(MailboxScope::contactContainer("c")).arguments.values().empty());
  // A smart mailbox id that is not found gives the constant false condition, not an empty list,
  // which would match everything.
  EXPECT_EQ(clause(MailboxScope::smart(424242)).conditions, std::vector<std::string>{"0"});

  // Today begins at local midnight; a later date (tomorrow) has no upper bound.
  const char* saved = std::getenv("TZ");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string savedTZ = saved ? saved : "";
  // Returns the bound lower limit as UTC text for a time zone. For Berlin, 1,709,595,000 is 23:30
  // UTC on 4 March, already 00:30 on the 5th there, so the day began at 23:00 UTC.
  auto todayText = [&](const char* zone, std::int64_t unixSeconds) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    auto today = clause(MailboxScope::today(), at(unixSeconds));
    EXPECT_EQ(today.conditions, (std::vector<std::string>{"m.date >= ?", exclusion}));
    return std::get<std::string>(today.arguments.values().at(0));
  };
  // 2024-03-05 00:30 in Berlin (UTC+1).
  EXPECT_EQ(todayText("Europe/Berlin", 1'709'595'000), "2024-03-04 23:00:00.000");
  // 2018-11-04 in São Paulo: clocks went from 00:00 to 01:00, so the day began at 01:00 (UTC-2).
  EXPECT_EQ(todayText("America/Sao_Paulo", 1'541'340'000), "2018-11-04 03:00:00.000");
  // The time zone belongs to the whole process, so it is put back for later tests. An unset
  // variable is removed again, because an empty one would not mean the same.
  if (saved)
    ::setenv("TZ", savedTZ.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace quenvale::testing
