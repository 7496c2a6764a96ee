// The inbox overview on a real store.

#include <gtest/gtest.h>

#include "api/service/tests/service_store.hpp"

namespace mailapi::testing {
namespace {

TEST(InboxSummaryTest, EmptyStoreHasZerosAndEmptyLists) {
  quenvale::testing::TempFolder folder;
  MailService service(AppDatabase::openShared(folder.path()), nullptr);
  EXPECT_EQ(service.inboxSummary(), InboxSummary{});
  EXPECT_EQ(jsonText(service.inboxSummary()),
            "{\"accounts\":[],\"flagged\":0,\"receivedToday\":0,\"topUnreadSenders\":[],\"unreadByCategory\":{},"
            "\"unreadImportant\":0,\"unreadInInboxes\":0,\"unreadNewsletters\":0}");
}

class InboxSummaryStore : public ::testing::Test, public ServiceStore {};

TEST_F(InboxSummaryStore, Counts) {
  // Today, seen from t0 + 350: plan, reply, invoice are older; old (Trash), roadmap and demo newer.
  const auto summary = service.inboxSummary(at(t0 + 10));
  // Unread inbox copies: plan (A) and the demo message.
  EXPECT_EQ(summary.unreadInInboxes, 2);
  // Flagged outside Trash and Junk: reply (Inbox) and roadmap (Projects).
  EXPECT_EQ(summary.flagged, 2);
  // The demo account is not listed, though its inbox copy counts above.
  ASSERT_EQ(summary.accounts.size(), 1u);
  EXPECT_EQ(summary.accounts[0].account, "Work mail");
  EXPECT_EQ(summary.accounts[0].unreadInInbox, 1);
  EXPECT_EQ(summary.unreadByCategory, (std::map<std::string, std::int64_t>{{"primary", 2}}));
  // Roadmap is important but read.
  EXPECT_EQ(summary.unreadImportant, 0);
  EXPECT_EQ(summary.topUnreadSenders.size(), 2u);
}

TEST_F(InboxSummaryStore, TodayCountsMessagesOutsideTrashAndJunkOnce) {
  const Date midnight = AppDatabase::startOfLocalDay(std::chrono::system_clock::now());
  auto today = header(9, "<today@x>", EmailAddress("T", "t@x.org"), "Today", 0, false);
  today.date = midnight + std::chrono::minutes(1);
  store->saveHeaders({today}, accountA, inbox);
  store->saveHeaders({today}, accountA, trash);
  auto junkToday = header(9, "<junk-today@x>", EmailAddress("J", "j@x.org"), "Junk", 0, false);
  junkToday.date = midnight + std::chrono::minutes(2);
  store->saveHeaders({junkToday}, accountA, junk);
  EXPECT_EQ(service.inboxSummary().receivedToday, 1);
}

TEST_F(InboxSummaryStore, SendersGroupIgnoringCaseAndAtMostTen) {
  std::vector<SyncedHeader> headers;
  for (int i = 0; i < 11; ++i) {
    for (int j = 0; j <= i; ++j) {
      headers.push_back(header(100 + i * 20 + j, "<s" + std::to_string(i) + "-" + std::to_string(j) + "@x>",
                               EmailAddress("", (j % 2 ? "Sender" : "sender") + std::to_string(i) + "@x.org"), "Hi",
                               1000 + i, false));
    }
  }
  store->saveHeaders(headers, accountA, inbox);
  const auto senders = service.inboxSummary().topUnreadSenders;
  ASSERT_EQ(senders.size(), 10u);
  EXPECT_EQ(senders[0].unread, 11);  // sender10 in both letter cases, counted together
  for (const auto& sender : senders) EXPECT_NE(sender.from, "sender0@x.org");
}

TEST_F(InboxSummaryStore, ImportantCountsEveryMailboxButCategoryOnlyInboxes) {
  store->dbWriter().write(
      [&](Database& d) { d.execute("UPDATE messageLocation SET isSeen = 0 WHERE mailboxId = ?", {projects}); });
  const auto summary = service.inboxSummary();
  EXPECT_EQ(summary.unreadImportant, 1);
  EXPECT_EQ(summary.unreadByCategory.count("updates"), 0u);
}

}  // namespace
}  // namespace mailapi::testing
