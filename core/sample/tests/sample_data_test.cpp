// The demo mailbox as the first screen shows it, read back from a store it was written into.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/model/mailbox_scope.hpp"
#include "core/sample/sample_data.hpp"
#include "core/store/records.hpp"

namespace quenvale {
namespace {

using namespace std::chrono_literals;

// The table name is joined into the text because SQL takes no bound parameter for it; callers pass
// literals. A missing value becomes -1, which no expected count equals.
std::int64_t countRows(const AppDatabase& store, const std::string& table) {
  return store.dbWriter().read(
      [&](Database& db) { return db.fetchInt64("SELECT count(*) FROM " + table).value_or(-1); });
}

// Without an "@", `find` gives npos and npos + 1 wraps to 0, so the whole text comes back.
std::string domainOf(const std::string& address) { return address.substr(address.find('@') + 1); }

// The length is compared first: the sizes are unsigned, and for a text shorter than the suffix the
// subtraction would wrap.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The dot put before the suffix makes the match stop at a label: "mail.example.com" passes,
// "myexample.com" does not.
bool isExampleDomain(const std::string& domain) {
  // The reserved example domains (example.com, .net, .org) and their subdomains.
  for (std::string_view reserved : {"example.com", "example.net", "example.org"})
    if (domain == reserved || endsWith(domain, "." + std::string(reserved))) return true;
  return false;
}

// Every test of this fixture gets a new in-memory store, filled by `SampleData::build` before the
// body runs. The tests then only read it, so they don't depend on one another's order.
class SampleDataTest : public ::testing::Test {
 protected:
  void SetUp() override { SampleData::build(*store, clock); }

  // Ids rise in the order of insertion, so index i holds the message whose header says demo-(i +
  // 1). The expected lists below rely on that.
  std::vector<Message> messagesByNumber() const {
    return store->dbWriter().read(
        [](Database& db) { return fetchRecords<Message>(db, "SELECT * FROM message ORDER BY id"); });
  }
  // Uses `ADD_FAILURE` because the fatal `ASSERT_` macros work only in functions that return void.
  // The account returned after a failure is an empty one.
  Account accountNamed(std::string_view displayName) const {
    for (const Account& a : store->accounts())
      if (a.displayName == displayName) return a;
    ADD_FAILURE() << "no account " << displayName;
    return {};
  }

  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  // A fixed time in whole seconds, so the ages of the messages can be compared exactly and don't
  // depend on when the test runs.
  Date clock = Date(std::chrono::seconds(1'790'000'000));
};

TEST_F(SampleDataTest, WritesTwoDemoAccountsWithTheirMailboxesAndFifteenMessages) {
  EXPECT_EQ(countRows(*store, "account"), 2);
  // Six standard mailboxes for each account and two folders of the work account's own: 6 + 6 + 2 =
  // 14.
  EXPECT_EQ(countRows(*store, "mailbox"), 14);
  EXPECT_EQ(countRows(*store, "message"), 15);
  EXPECT_EQ(countRows(*store, "messageLocation"), 15);
  EXPECT_EQ(countRows(*store, "attachment"), 4);

  // Demo accounts are not the user's real accounts and carry no name of their own.
  EXPECT_TRUE(store->realAccounts().empty());
  // The size is asserted before the two elements are indexed; a shorter list ends the test here.
  const auto accounts = store->accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_NE(accounts[0].syncId, accounts[1].syncId);
  for (const Account& a : accounts) {
    EXPECT_TRUE(a.isDemo);
    EXPECT_EQ(a.fullName, "");
    EXPECT_EQ(a.email, a.username);
    EXPECT_EQ(a.imapHost, a.smtpHost);
    EXPECT_EQ(a.imapPort, 993);
    EXPECT_EQ(a.smtpPort, 465);
    EXPECT_FALSE(a.ckSystemFields.has_value());
    EXPECT_EQ(a.syncId.size(), 36u);
    EXPECT_TRUE(std::none_of(a.syncId.begin(), a.syncId.end(), [](char c) { return std::islower(c); }));
  }
  const Account work = accountNamed("İş");
  const Account personal = accountNamed("Kişisel");
  EXPECT_TRUE(endsWith(domainOf(work.email), ".test"));
  EXPECT_TRUE(endsWith(work.imapHost, ".test"));
  EXPECT_TRUE(isExampleDomain(domainOf(personal.email)));
  EXPECT_TRUE(isExampleDomain(personal.imapHost));

  // Standard mailboxes first, in their order, then the work account's own folders.
  std::vector<std::string> workPaths, personalPaths;
  // A single pass splits the mailboxes by account. Within each list the order is the one the store
  // returned, so the comparisons below check order as well as content.
  for (const Mailbox& m : store->mailboxes()) {
    (m.accountId == *work.id ? workPaths : personalPaths).push_back(m.path);
    EXPECT_EQ(m.name, m.path);
    EXPECT_EQ(m.delimiter, "/");
    // The role is optional. A custom folder has none, and an empty optional is unequal to any
    // role, so it passes too.
    EXPECT_NE(m.role, MailboxRole::all);
  }
  EXPECT_EQ(workPaths, (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Junk", "Trash", "Archive", "Projeler",
                                                 "Müşteriler"}));
  EXPECT_EQ(personalPaths, (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Junk", "Trash", "Archive"}));
}

TEST_F(SampleDataTest, MessagesCarryTheirDatesSizesAndDerivedFields) {
  const auto messages = messagesByNumber();
  ASSERT_EQ(messages.size(), 15u);
  // Sizes are in bytes of the UTF-8 body, not in characters: a letter such as "ş" counts as two.
  // An edit to a sample text has to be followed here.
  const std::vector<std::int64_t> sizes = {334, 171, 129, 125, 137, 148, 79, 194, 67, 84, 67, 47, 17, 54, 55};
  // Ages are in seconds before `clock`, by message number: 1440 is 24 minutes, and 612'000 is 170
  // hours, a little over seven days.
  const std::vector<std::int64_t> ages = {1440,    4320,    10'800, 21'600, 93'600, 32'400, 108'000, 180'000,
                                          270'000, 612'000, 14'400, 720,    43'200, 7200,   144'000};
  const Account work = accountNamed("İş");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    SCOPED_TRACE("message " + std::to_string(i + 1));
    EXPECT_EQ(m.size, sizes[i]);
    EXPECT_EQ(m.size, static_cast<std::int64_t>(m.bodyText.value_or("").size()));
    EXPECT_EQ(clock - m.date, std::chrono::seconds(ages[i]));
    // The domain is the work account's for every message, also for those stored under the personal
    // account.
    EXPECT_EQ(m.messageIdHeader, "<demo-" + std::to_string(i + 1) + "@" + domainOf(work.email) + ">");
    // The snippet has to fit on one line: no line break and no run of two spaces may survive from
    // the body.
    EXPECT_EQ(m.snippet.find('\n'), std::string::npos);
    EXPECT_EQ(m.snippet.find("  "), std::string::npos);
    EXPECT_FALSE(m.snippet.empty());
    EXPECT_TRUE(m.isBodyLoaded);
    EXPECT_FALSE(m.bodyHTML.has_value());
    EXPECT_FALSE(m.threadId.has_value());
    EXPECT_FALSE(m.listUnsubscribe.has_value());
    ASSERT_EQ(m.toAddresses.size(), 1u);
    EXPECT_TRUE(m.toAddresses[0].name.has_value());
    // The hash is over the stored fields, so the sync engine's duplicate check sees the same value.
    const Message rebuilt = Message::make(std::nullopt, m.accountId, m.messageIdHeader, m.subject, m.from(),
                                          m.toAddresses, {}, m.date, m.bodyText, m.size, m.hasAttachments, false);
    // `rebuilt` is made from values read back from the store, so a field that changed on its way
    // through the database would show up as a different hash.
    EXPECT_EQ(m.contentHash, rebuilt.contentHash);
    EXPECT_EQ(m.snippet, rebuilt.snippet);
    EXPECT_EQ(store->locations(*m.id).size(), 1u);
  }
  // Received mail of both accounts is addressed to the user's work address, by full name.
  EXPECT_EQ(messages[13].toAddresses[0].address, work.email);
  EXPECT_EQ(messages[13].toAddresses[0].name, std::string(SampleData::userFullName));
  // The oldest message is the partner's; the two offer mails share a subject but no thread.
  EXPECT_EQ(std::min_element(messages.begin(), messages.end(),
                             [](const Message& a, const Message& b) { return a.date < b.date; }) -
                messages.begin(),
            9);
  // Indices are one below the message number: these are messages 1 and 5.
  EXPECT_EQ(messages[0].subject, messages[4].subject);
  EXPECT_EQ(messages[0].fromAddress, messages[4].fromAddress);
  // The count and the two named indices work together: exactly two newsletters, and they are
  // messages 6 and 9.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const Message& m) { return m.isNewsletter; }), 2);
  EXPECT_TRUE(messages[5].isNewsletter && messages[8].isNewsletter);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const Message& m) { return m.hasAttachments; }), 4);
}

TEST_F(SampleDataTest, FirstScreenCounts) {
  const Account work = accountNamed("İş");
  const Account personal = accountNamed("Kişisel");
  // Keyed by account id and path together, since both accounts have an "INBOX" and the path alone
  // would be ambiguous.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> idOf;
  for (const Mailbox& m : store->mailboxes()) idOf[{m.accountId, m.path}] = m.id.value();
  const auto totals = [&](const Account& a, const char* path) {
    // `at` throws for a path that wasn't stored, where `[]` would quietly add an entry with id 0
    // to the map.
    return store->totalAndUnread(MailboxScope::mailbox(idOf.at({*a.id, path})));
  };
  using TU = AppDatabase::TotalAndUnread;
  // Each pair is total, then unread. The totals over all mailboxes are 10 + 1 + 1 + 1 for work and
  // 2 for personal, which gives the 15 messages.
  EXPECT_EQ(totals(work, "INBOX"), (TU{10, 3}));
  EXPECT_EQ(totals(work, "Sent"), (TU{1, 0}));
  EXPECT_EQ(totals(work, "Drafts"), (TU{1, 0}));
  EXPECT_EQ(totals(work, "Junk"), (TU{1, 1}));
  for (const char* empty : {"Trash", "Archive", "Projeler", "Müşteriler"}) EXPECT_EQ(totals(work, empty), (TU{0, 0}));
  EXPECT_EQ(totals(personal, "INBOX"), (TU{2, 1}));
  const std::int64_t flagged = store->dbWriter().read(
      [](Database& db) { return *db.fetchInt64("SELECT count(*) FROM messageLocation WHERE isFlagged = 1"); });
  EXPECT_EQ(flagged, 2);
}

// Makes the fourth message insert fail from inside the database. The trigger runs before each
// insert and sees 0, 1 and 2 rows for the first three, which pass; at 3 rows it raises an error
// and the insert is undone. It has to exist before `build` starts.
TEST(SampleDataFailure, AFailingMessageEndsTheBuildAndKeepsWhatWasWritten) {
  auto store = AppDatabase::inMemory();
  store->dbWriter().write([](Database& db) {
    db.execute(
        "CREATE TEMP TRIGGER refuseFourth BEFORE INSERT ON message WHEN (SELECT count(*) FROM message) >= 3 "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  });
  EXPECT_ANY_THROW(SampleData::build(*store, std::chrono::system_clock::now()));
  // Both accounts are there although only three messages are: they were committed before the
  // insert that failed.
  EXPECT_EQ(countRows(*store, "account"), 2);
  EXPECT_EQ(countRows(*store, "message"), 3);
  // Each message is its own transaction: no location or attachment of the refused one stays.
  EXPECT_EQ(countRows(*store, "messageLocation"), 3);
}

}  // namespace
}  // namespace quenvale
