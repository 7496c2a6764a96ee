/*
 * Checks the stored classifications of messages and the lookup of a mailbox by its role.
 * Classifications are saved in batches together with their source; clearing removes those from
 * rules and model but not the user's own, and choosing a category for a sender changes that
 * sender's messages. mailboxForRole works on an open Database, so its test runs inside dbWriter()
 * reads.
 */
#include <gtest/gtest.h>

#include "core/store/mailbox_for_role.hpp"
#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using namespace quenvale::testing;

// Holds the columns as plain text, so the tests compare the words that are really stored, not
// decoded enums.
struct ClassificationRow {
  std::string priority, category, reason, model;
  bool uncertain;
  bool operator==(const ClassificationRow&) const = default;
};

// Reads one message's row directly from the table; nullopt means that the message has no
// classification.
std::optional<ClassificationRow> row(AppDatabase& store, std::int64_t messageId) {
  return store.dbWriter().read([&](Database& db) {
    return db.fetchOne<ClassificationRow>(
        "SELECT priority, category, reason, model, uncertain FROM classification WHERE messageId = ?", {messageId},
        [](const Row& r) {
          return ClassificationRow{r.text("priority"), r.text("category"), r.text("reason"), r.text("model"),
                                   r.boolean("uncertain")};
        });
  });
}

TEST(Classifications, SaveClearAndSenderCategories) {
  auto store = AppDatabase::inMemory();
  const auto account = *addAccount(*store, "ann@example.org").id;
  const auto inbox = *addMailbox(*store, account, "INBOX", MailboxRole::inbox).id;
  // This sender and the one of `unclassified` differ only in upper and lower case, so that both
  // must count as one sender further down.
  const auto byRules = *addMessage(*store, account, inbox, "Shop@Example.org").id;
  const auto byUser = *addMessage(*store, account, inbox, "friend@example.org").id;
  const auto byModel = *addMessage(*store, account, inbox, "news@example.org").id;
  const auto unclassified = *addMessage(*store, account, inbox, "shop@example.org").id;

  using Source = Classification::Source;
  // An empty batch is allowed and does nothing.
  store->saveClassifications({});
  store->saveClassifications({{byRules, {MailCategory::promotions, MailPriority::low, "Offer", Source::rules, true}},
                              {byUser, {MailCategory::primary, MailPriority::important, "Marked", Source::user, false}},
                              {byModel, {MailCategory::updates, MailPriority::normal, "News", Source::model, false}}},
                             at(100));
  EXPECT_EQ(row(*store, byRules), (ClassificationRow{"low", "promotions", "Offer", "rules", true}));
  // at(100) is 100 seconds after the start of 1970, that is 00:01:40; the column holds it as text
  // with milliseconds.
  EXPECT_EQ(store->dbWriter().read([&](Database& db) {
    return db.fetchText("SELECT createdAt FROM classification WHERE messageId = ?", {byUser});
  }),
            "1970-01-01 00:01:40.000");

  store->clearRuleClassifications();
  EXPECT_FALSE(row(*store, byRules));
  EXPECT_FALSE(row(*store, byModel));
  EXPECT_TRUE(row(*store, byUser));

  store->saveClassifications({{byRules, {MailCategory::primary, MailPriority::important, "", Source::api, false}}});
  // A third spelling of the address reaches both messages. The one already classified keeps its
  // priority, "important", while category, reason and source change; the one without a row gets a
  // new one with priority "normal".
  store->setSenderCategory(MailCategory::transactions, "SHOP@example.ORG", at(200));
  EXPECT_EQ(row(*store, byRules),
            (ClassificationRow{"important", "transactions", "You chose this category for the sender", "user", false}));
  EXPECT_EQ(row(*store, unclassified),
            (ClassificationRow{"normal", "transactions", "You chose this category for the sender", "user", false}));
  // Another sender's message stays as it was.
  EXPECT_EQ(row(*store, byUser)->category, "primary");

  store->dbWriter().write([](Database& db) {
    db.execute(
        "INSERT INTO senderRule (address, category, createdAt) VALUES ('odd@example.org', 'social', '2024-01-01')");
  });
  EXPECT_EQ(store->senderRules(),
            (std::map<std::string, MailCategory>{{"shop@example.org", MailCategory::transactions}}));
}

TEST(MailboxForRole, FindsTheRoleAndGmailArchive) {
  auto store = AppDatabase::inMemory();
  const auto plain = *addAccount(*store, "ann@example.org").id;
  const auto gmail = *addAccount(*store, "ann@gmail.com", "", false, MailProvider::gmail).id;
  const auto plainTrash = addMailbox(*store, plain, "Trash", MailboxRole::trash);
  addMailbox(*store, plain, "All", MailboxRole::all);
  const auto gmailAll = addMailbox(*store, gmail, "[Gmail]/All Mail", MailboxRole::all);

  store->dbWriter().read([&](Database& db) {
    EXPECT_EQ(mailboxForRole(db, MailboxRole::trash, plain), plainTrash);
    // Only the other account has a trash mailbox, and it is not borrowed.
    EXPECT_FALSE(mailboxForRole(db, MailboxRole::trash, gmail));
    EXPECT_FALSE(mailboxForRole(db, MailboxRole::archive, plain));  // not Gmail: no fallback
    // For a Gmail account without an archive mailbox, the one with the role "all" takes its place.
    EXPECT_EQ(mailboxForRole(db, MailboxRole::archive, gmail), gmailAll);
    EXPECT_FALSE(mailboxForRole(db, MailboxRole::archive, 999));
  });
  // Once a mailbox with the archive role exists, it wins over that fallback.
  const auto gmailArchive = addMailbox(*store, gmail, "Archive", MailboxRole::archive);
  store->dbWriter().read(
      [&](Database& db) { EXPECT_EQ(mailboxForRole(db, MailboxRole::archive, gmail), gmailArchive); });
}

}  // namespace
}  // namespace quenvale
