// Smart mailboxes stored and evaluated against a store built through the public writes.

#include <gtest/gtest.h>

#include "core/mailrules/tests/mail_fixture.hpp"

namespace quenvale {
namespace smart_store_test {

using testing::MailStore;
using Field = SmartCondition::Field;
using Op = SmartCondition::Operator;

// Six messages with known ages, flags and words. m3 in Trash and m6 in Junk are decoys: they match
// several of the conditions tested below and must still stay out of the results.
struct SmartStore : MailStore {
  // Taken once, so message ages and the received-within conditions are measured from the same
  // instant. A second clock reading could shift a message across a limit.
  Date now = std::chrono::system_clock::now();
  std::int64_t a = addAccount("a@example.org");
  std::map<std::string, std::int64_t> boxA = addMailboxes(a, {{"INBOX", MailboxRole::inbox},
                                                              {"Trash", MailboxRole::trash},
                                                              {"Junk", MailboxRole::junk},
                                                              {"Work", std::nullopt}});
  std::int64_t b = addAccount("b@example.org");
  std::map<std::string, std::int64_t> boxB = addMailboxes(b, {{"INBOX", MailboxRole::inbox}});
  std::int64_t m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0;

  // Replaces the fixed date that header() sets, since the day-based conditions need ages relative
  // to now.
  SyncedHeader dated(SyncedHeader h, std::chrono::hours age) {
    h.date = now - age;
    return h;
  }

  SmartStore() {
    using std::chrono::hours;
    // At 20 hours old this is the one message outside Trash and Junk that a one-day limit keeps.
    // It is also the only unread one there.
    m1 = add(
        a, boxA["INBOX"],
        dated(header(1, "<m1@x>", EmailAddress("Billing Dept", "billing@shop.example"), "Invoice March"), hours(20)));
    // The words "quarterly report" are in the body and not in the subject, so any-text conditions
    // find m1 only if bodies are searched.
    store->saveBody(m1, std::string("Your quarterly report is ready."), std::nullopt);
    // Forty days old, which puts it outside both the 7-day and the 30-day limit.
    auto lunch = dated(header(2, "<m2@x>", EmailAddress("ann@x.org"), "Lunch", 0, true), hours(24 * 40));
    lunch.flags.flagged = true;
    lunch.to = {EmailAddress("Team", "team@x.org")};
    m2 = add(a, boxA["INBOX"], lunch);
    // Unread and from the billing address, so it would show up under both of those conditions if
    // Trash were not excluded.
    m3 = add(a, boxA["Trash"],
             dated(header(1, "<m3@x>", EmailAddress("billing@shop.example"), "Invoice February"), hours(48)));
    auto report = dated(header(1, "<m4@x>", EmailAddress("bob@y.org"), "annual report", 0, true), hours(48));
    report.hasAttachments = true;
    // "Summary" occurs in the file name and in no subject or body, so finding m4 by that word
    // proves attachment names are searched.
    report.attachments = {
        SyncedAttachment{"Q1-Summary.pdf", "application/pdf", 10, std::nullopt, false, "2", "base64"}};
    m4 = add(b, boxB["INBOX"], report);
    m5 = add(a, boxA["Work"],
             dated(header(1, "<m5@x>", EmailAddress("carol@x.org"), "quarterly numbers", 0, true), hours(72)));
    m6 = add(a, boxA["Junk"], dated(header(1, "<m6@x>", EmailAddress("spam@x.org"), "quarterly report"), hours(1)));
  }

  // Evaluates a stored smart mailbox the way a message list would, by adding its scope conditions
  // to a query. WHERE 1 lets the loop add " AND " before every condition, even the first. The
  // conditions are joined in the order given because the arguments are bound to their placeholders
  // by position. DISTINCT is there because a message may lie in several mailboxes.
  std::set<std::int64_t> shown(std::int64_t smartMailboxId) const {
    return store->dbWriter().read([&](Database& db) {
      auto where = AppDatabase::scopeClause(db, MailboxScope::smart(smartMailboxId), now);
      std::string sql = "SELECT DISTINCT m.id FROM messageLocation l JOIN message m ON m.id = l.messageId WHERE 1";
      for (const auto& condition : where.conditions) sql += " AND " + condition;
      auto ids = db.fetchInt64s(sql, where.arguments);
      return std::set<std::int64_t>(ids.begin(), ids.end());
    });
  }
  // Saves a new smart mailbox on each call and evaluates it by id, so the conditions pass through
  // their stored form instead of being used straight from memory.
  std::set<std::int64_t> shown(std::vector<SmartCondition> conditions, bool matchAll = true) {
    SmartMailbox box =
        store->saveSmartMailbox(SmartMailbox::make(std::nullopt, "S", matchAll, std::move(conditions), 0));
    return shown(*box.id);
  }
};

// The empty default value suits fields such as isUnread or hasAttachment, which take no text.
SmartCondition c(Field field, Op op, std::string value = "") {
  return SmartCondition::make(field, op, std::move(value));
}

// The cases share one store. Each adds a smart mailbox but changes no message, so their order
// doesn't matter.
TEST(SmartMailboxStore, ConditionsSelectMessagesOutsideTrashAndJunk) {
  SmartStore s;
  const std::set<std::int64_t> all{s.m1, s.m2, s.m4, s.m5};
  struct Case {
    const char* name;
    std::vector<SmartCondition> conditions;
    bool matchAll;
    std::set<std::int64_t> expected;
  };
  // Worked examples: "not invoice" or "unread" gives all four, because m1 is unread and the others
  // lack the word; joined with "and" it gives none, because the one unread message is the invoice.
  // An unreadable day count falls back to 7, which drops m2 at 40 days. Any-text input that leaves
  // no word to search for, such as "from:billing" or "...", sets no limit even when negated. An
  // empty sender text differs: it holds for every message, so its negation holds for none.
  const Case cases[] = {
      {"no-conditions", {}, true, all},
      {"from-name-or-address", {c(Field::from, Op::contains, "BILLING")}, true, {s.m1}},
      {"not-invoice-or-unread",
       {c(Field::subject, Op::doesNotContain, "invoice"), c(Field::isUnread, Op::contains)},
       false,
       all},
      {"not-invoice-and-unread",
       {c(Field::subject, Op::doesNotContain, "invoice"), c(Field::isUnread, Op::contains)},
       true,
       {}},
      {"unread-operator-ignored", {c(Field::isUnread, Op::doesNotContain)}, true, {s.m1}},
      {"any-text-all-words", {c(Field::anyText, Op::contains, "quarterly report")}, true, {s.m1}},
      {"any-text-phrase", {c(Field::anyText, Op::contains, "\"annual report\"")}, true, {s.m4}},
      {"any-text-attachment-name", {c(Field::anyText, Op::contains, "summary")}, true, {s.m4}},
      {"any-text-prefix", {c(Field::anyText, Op::contains, "quart")}, true, {s.m1, s.m5}},
      {"any-text-missing-word", {c(Field::anyText, Op::doesNotContain, "quarterly")}, true, {s.m2, s.m4}},
      {"any-text-criteria-only", {c(Field::anyText, Op::contains, "from:billing")}, true, all},
      {"any-text-punctuation-only", {c(Field::anyText, Op::doesNotContain, "...")}, true, all},
      {"within-30-days", {c(Field::receivedWithinDays, Op::contains, "30")}, true, {s.m1, s.m4, s.m5}},
      {"within-unreadable-is-7", {c(Field::receivedWithinDays, Op::contains, "abc")}, true, {s.m1, s.m4, s.m5}},
      {"within-plus-1", {c(Field::receivedWithinDays, Op::contains, "+1")}, true, {s.m1}},
      {"account-unreadable", {c(Field::account, Op::contains, "x")}, true, all},
      {"account-b", {c(Field::account, Op::contains, std::to_string(s.b))}, true, {s.m4}},
      {"has-attachment", {c(Field::hasAttachment, Op::contains)}, true, {s.m4}},
      {"flagged", {c(Field::isFlagged, Op::contains)}, true, {s.m2}},
      {"to-recipient-json", {c(Field::to, Op::contains, "team@x.org")}, true, {s.m2}},
      {"empty-from-holds-for-all", {c(Field::from, Op::contains, "")}, true, all},
      {"empty-from-negated-holds-for-none", {c(Field::from, Op::doesNotContain, "")}, true, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(s.shown(k.conditions, k.matchAll), k.expected) << k.name;
  // An unknown id must add a condition that matches nothing. Adding none would leave the bare
  // WHERE 1 and show the whole store.
  EXPECT_TRUE(s.shown(987654).empty()) << "a smart mailbox that no longer exists shows nothing";
}

TEST(SmartMailboxStore, SaveListAndDelete) {
  MailStore s;
  SmartMailbox first = s.store->saveSmartMailbox(SmartMailbox::make(std::nullopt, "First", true, {}, 0));
  SmartMailbox second = s.store->saveSmartMailbox(
      SmartMailbox::make(std::nullopt, "Second", false, {SmartCondition::make(Field::from, Op::contains, "x")}, 9));
  // The orders passed in were 0 and 9. For new mailboxes the store ignores them and numbers by
  // position, giving 1 and 2.
  EXPECT_EQ(first.sortOrder, 1);
  EXPECT_EQ(second.sortOrder, 2);
  second.sortOrder = 0;
  second.name = "Renamed";
  // This one already has an id, so the save updates its row and keeps the order 0 that was set,
  // which moves it to the front of the list.
  s.store->saveSmartMailbox(second);
  std::vector<SmartMailbox> listed = s.store->smartMailboxes();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second.id);
  EXPECT_EQ(listed[0].name, "Renamed");
  EXPECT_EQ(listed[0].sortOrder, 0);
  EXPECT_EQ(listed[0].syncId, second.syncId);
  EXPECT_EQ(listed[0].conditions, second.conditions);
  EXPECT_EQ(listed[1].name, "First");
  s.store->deleteSmartMailbox(*first.id);
  // Deleting an id that doesn't exist does nothing and doesn't throw; the count below drops by
  // one, from 2 to 1.
  s.store->deleteSmartMailbox(424242);
  EXPECT_EQ(s.store->smartMailboxes().size(), 1u);

  // Written with raw SQL because the public writes take typed conditions. The text is valid JSON
  // but not a valid condition, and listing must throw rather than drop the mailbox or show it
  // without conditions.
  s.store->dbWriter().write([](Database& db) { db.execute("UPDATE smartMailbox SET conditions = '[{\"id\":1}]'"); });
  EXPECT_THROW(s.store->smartMailboxes(), std::exception);
}

}  // namespace smart_store_test
}  // namespace quenvale
