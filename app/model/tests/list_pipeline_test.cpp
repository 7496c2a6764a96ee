// The list pipeline, the counts refresh, the background reload and the selection load, with
// reads on an executor the test steps so that it can act while a read is under way.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/model/tests/list_fixture.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

class ListPipelineTest : public ListTest {
 protected:
  void bumpRemovals(std::int64_t mailbox) {
    db_->dbWriter().write([&](quenvale::Database& d) {
      d.execute(
          "INSERT INTO mailboxRemovals (mailboxId, version) VALUES (?, 1) "
          "ON CONFLICT (mailboxId) DO UPDATE SET version = version + 1",
          {mailbox});
    });
  }
  void markRead(std::int64_t location) {
    db_->dbWriter().write(
        [&](quenvale::Database& d) { quenvale::AppDatabase::setLocationColumn(d, {location}, true, "isSeen"); });
  }
  /// A smart mailbox whose conditions cannot be read: every read of the smart mailboxes fails.
  std::int64_t addBrokenSmartMailbox() {
    return db_->dbWriter().write([&](quenvale::Database& d) {
      d.execute(
          "INSERT INTO smartMailbox (syncId, name, matchAll, conditions, sortOrder, createdAt) "
          "VALUES ('broken', 'Broken', 1, 'not conditions', 1, '2024-01-01 00:00:00.000')");
      return *d.fetchInt64("SELECT MAX(id) FROM smartMailbox");
    });
  }
  void startBackgroundReload() {
    auto m = model_;
    asio::co_spawn(
        asio::any_io_executor(main_->executor()), [m]() { return m->reloadAfterChanges(); }, asio::detached);
  }
  std::vector<std::int64_t> badges;
  void recordBadge() {
    model().setDockBadge = [this](std::int64_t count) { badges.push_back(count); };
  }
};

TEST_F(ListPipelineTest, ANewPlaceIsClearedAtOnceWhileANewSortKeepsTheRows) {
  const auto first = add(inbox, {.uid = 1});
  add(inbox, {.uid = 2, .ageSeconds = 10});
  const auto task = add(work, {.uid = 1});
  AppModel& m = steppedModel();
  m.reloadList(false);
  settle();
  ASSERT_EQ(m.messages.peek().size(), 2u);

  m.selectedMessageId = first;
  m.expandedThreads = {123};
  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  EXPECT_TRUE(m.messages.peek().empty());
  EXPECT_FALSE(m.selectedMessageId.peek());
  EXPECT_TRUE(m.selectedMessageIds.peek().empty());
  EXPECT_TRUE(m.expandedThreads.peek().empty());
  EXPECT_TRUE(m.isLoadingList.peek());
  settle();
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_FALSE(m.isLoadingList.peek());

  m.sortAscending = true;
  m.reloadList(false);
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_FALSE(m.isLoadingList.peek());
  settle();
}

TEST_F(ListPipelineTest, ReloadsDuringARunningQueryCostOneMoreQueryFromTheLatestState) {
  add(inbox, {.uid = 1});
  const auto task = add(work, {.uid = 1});
  AppModel& m = steppedModel();
  m.reloadList(false);
  runUntilIdle();  // the first query waits for its read
  std::vector<std::string> order;
  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  m.reloadList(true);
  m.reloadList(true, [&] { order.push_back("then:" + std::to_string(m.messages.peek().size())); });
  settle();
  EXPECT_EQ(m.listQueries, 2);
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  // The inbox rows of the first query were never shown.
  EXPECT_EQ(m.registrar().changeCount(m.messages.id()), 1u);
  EXPECT_EQ(order, std::vector<std::string>{"then:1"});
}

TEST_F(ListPipelineTest, ACachedListIsShownAtOnceUnlessItsMailboxLostMail) {
  const auto mail = add(inbox, {.uid = 1});
  add(work, {.uid = 1});
  AppModel& m = loaded();
  m.reloadList(false);
  runUntilIdle();
  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  runUntilIdle();

  m.mailScope = MailboxScope::role(MailboxRole::inbox);
  m.reloadList(false);
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{mail});  // before any read
  EXPECT_FALSE(m.isLoadingList.peek());
  runUntilIdle();

  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  runUntilIdle();
  bumpRemovals(inbox);
  m.mailScope = MailboxScope::role(MailboxRole::inbox);
  m.reloadList(false);
  EXPECT_TRUE(m.messages.peek().empty());
  EXPECT_TRUE(m.isLoadingList.peek());
  runUntilIdle();
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{mail});
}

TEST_F(ListPipelineTest, WithUnreadFirstAReadRowStaysInPlaceUntilTheSortChanges) {
  settings_->set("unreadFirst", true);
  const auto a = add(inbox, {.uid = 1});
  const auto b = add(inbox, {.uid = 2, .ageSeconds = 10, .seen = true});
  const auto c = add(inbox, {.uid = 3, .ageSeconds = 20});
  AppModel& m = loaded();
  m.reloadList(false);
  runUntilIdle();
  ASSERT_EQ(shownIds(), (std::vector<std::int64_t>{a, c, b}));
  markRead(a);
  m.reloadList(true);
  runUntilIdle();
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{a, c, b}));
  EXPECT_TRUE(m.messages.peek()[0].isSeen);
  // A re-sort asked for before a data reload still re-sorts.
  m.reloadList(false);
  m.reloadList(true);
  runUntilIdle();
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{c, a, b}));
}

TEST_F(ListPipelineTest, AListThatStaysStaleIsQueriedFourTimesThenShownAndRetriedWithGrowingWaits) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  m.reloadList(false);
  settle();
  // Each read finds the inbox losing mail before its result reaches the main thread.
  auto staleCycle = [&] {
    const auto queries = m.listQueries;
    for (int i = 0; i < 4; ++i) {
      runUntilIdle();
      ASSERT_EQ(runReads(), 1u);
      bumpRemovals(inbox);
      runUntilIdle();
    }
    EXPECT_EQ(m.listQueries, queries + 4);
  };
  m.reloadList(true);
  staleCycle();
  EXPECT_EQ(m.staleRetryDelay, std::chrono::duration_cast<Clock::Duration>(2s));
  clock_->advance(999ms);
  runUntilIdle();
  EXPECT_EQ(runReads(), 0u);
  clock_->advance(1ms);  // the retry after one second
  staleCycle();
  EXPECT_EQ(m.staleRetryDelay, std::chrono::duration_cast<Clock::Duration>(4s));
  clock_->advance(2s);
  settle();  // nothing is removed this time: the fresh list resets the wait
  EXPECT_EQ(m.staleRetryDelay, std::chrono::duration_cast<Clock::Duration>(1s));
  EXPECT_EQ(m.messages.peek().size(), 1u);
}

TEST_F(ListPipelineTest, ABackgroundReloadThatFailsReadsTheUsersListAgain) {
  add(inbox, {.uid = 1});
  const auto task = add(work, {.uid = 1});
  AppModel& m = steppedModel();
  m.reloadList(false);
  settle();
  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  runUntilIdle();  // the user's query waits for its read
  addBrokenSmartMailbox();
  startBackgroundReload();  // overtakes the user's query, then fails to read
  settle();
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_FALSE(m.isLoadingList.peek());
}

TEST_F(ListPipelineTest, TwoRefreshesApplyOnlyTheSecondAndBothCountAsChanges) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  const auto changes = m.mailChanges.peek();
  m.refreshCountsAndList();
  m.refreshCountsAndList();
  settle();
  EXPECT_EQ(m.mailChanges.peek(), changes + 2);
  EXPECT_EQ(badges, std::vector<std::int64_t>{1});
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::role(MailboxRole::inbox)), 1);
  EXPECT_EQ(m.messages.peek().size(), 1u);
  EXPECT_EQ(m.registrar().changeCount(m.messages.id()), 1u);
}

TEST_F(ListPipelineTest, RefreshesAskedForDuringAReadWaitAsOnePassThatReadsWhatTheLastOneAskedFor) {
  add(inbox, {.uid = 1});
  const auto task = add(work, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  const auto changes = m.mailChanges.peek();
  m.refreshCountsAndList();
  runUntilIdle();
  // Asked for while the first pass reads, each after a change: a scope, a write.
  m.refreshCountsAndList();
  m.mailScope = MailboxScope::mailbox(work);
  m.refreshCountsAndList();
  markRead(task);
  m.refreshCountsAndList();
  runUntilIdle();
  EXPECT_EQ(runReads(), 1u);  // the first pass alone
  runUntilIdle();
  EXPECT_TRUE(m.messages.peek().empty());  // its list was asked for before the others: dropped
  EXPECT_TRUE(badges.empty());
  // One asked for while the folded pass reads follows it in turn.
  m.refreshCountsAndList();
  EXPECT_EQ(runReads(), 1u);  // the folded pass
  runUntilIdle();
  EXPECT_EQ(runReads(), 1u);
  settle();
  ASSERT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_TRUE(m.messages.peek().front().isSeen);
  EXPECT_EQ(badges, std::vector<std::int64_t>{1});
  EXPECT_EQ(m.registrar().changeCount(m.messages.id()), 1u);
  EXPECT_EQ(m.mailChanges.peek(), changes + 3);  // a change for each pass that ran
  // With no read under way a pass reads at once again.
  m.refreshCountsAndList();
  runUntilIdle();
  EXPECT_EQ(runReads(), 1u);
  settle();
}

TEST_F(ListPipelineTest, AReloadDoesNotWaitForARefreshThatWaitsForAnotherRead) {
  add(inbox, {.uid = 1});
  const auto task = add(work, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  m.refreshCountsAndList();
  runUntilIdle();
  m.mailScope = MailboxScope::mailbox(work);
  m.refreshCountsAndList();  // waits for the first pass's read
  m.reloadList(false);
  runUntilIdle();
  EXPECT_EQ(runReads(), 2u);  // the first pass and the reload, side by side
  runUntilIdle();
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_EQ(m.listQueries, 1);
  EXPECT_TRUE(badges.empty());
  settle();
  EXPECT_EQ(badges, std::vector<std::int64_t>{1});  // the waiting pass's counts
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_FALSE(m.isLoadingList.peek());
}

TEST_F(ListPipelineTest, ASlowSmartCountHoldsBackNeitherTheListNorTheOtherCounts) {
  add(inbox, {.uid = 1, .from = "ann@example.org"});
  add(inbox, {.uid = 2, .ageSeconds = 5, .flagged = true, .from = "bob@example.org"});
  add(work, {.uid = 1, .ageSeconds = 9, .flagged = true, .from = "cy@example.org"});
  using Field = quenvale::SmartCondition::Field;
  using Op = quenvale::SmartCondition::Operator;
  // Sender conditions are read among the unread copies; flags are not in them.
  const auto quick = *db_->saveSmartMailbox(quenvale::SmartMailbox::make(
                                                std::nullopt, "From Ann", true,
                                                {quenvale::SmartCondition::make(Field::from, Op::contains, "ann")}, 1))
                          .id;
  const auto slow = *db_->saveSmartMailbox(quenvale::SmartMailbox::make(
                                               std::nullopt, "Flagged", true,
                                               {quenvale::SmartCondition::make(Field::isFlagged, Op::contains, "")}, 2))
                         .id;
  AppModel& m = steppedModel();
  ASSERT_EQ(m.countsRequest().slowSmartIds, std::vector<std::int64_t>{slow});
  m.smartCounts = {{MailboxScope::smart(slow), 7}};  // shown before this pass

  m.refreshCountsAndList();
  runUntilIdle();
  ASSERT_EQ(runReads(), 1u);  // the counts and the list
  runUntilIdle();
  // The slow count's read waits in the queue: the rest is shown, and the old slow count stays.
  EXPECT_EQ(m.messages.peek().size(), 2u);
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::role(MailboxRole::inbox)), 2);
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::smart(quick)), 1);
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::smart(slow)), 7);
  settle();
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::smart(slow)), 2);
  EXPECT_EQ(m.smartCounts.peek(), AppModel::loadCounts(*db_, m.countsRequest()).smart);

  // A newer pass drops the slow count an older one is still reading.
  markRead(location(work, 1));
  m.refreshCountsAndList();
  runUntilIdle();
  runReads();
  runUntilIdle();
  m.smartCounts.modify([&](auto& counts) { counts[MailboxScope::smart(slow)] = 5; });
  m.refreshCountsAndList();  // its slow read is the one applied
  runReads();                // the older pass's slow read
  runUntilIdle();
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::smart(slow)), 5);
  settle();
  EXPECT_EQ(m.smartCounts.peek().at(MailboxScope::smart(slow)), 1);
}

TEST_F(ListPipelineTest, AListReloadDuringARefreshDropsItsListButNotItsCounts) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  m.refreshCountsAndList();
  runUntilIdle();
  runReads();  // the refresh has read its list: a write since may be missing from it
  m.reloadList(true);
  settle();
  EXPECT_EQ(badges.size(), 1u);
  EXPECT_EQ(m.listQueries, 1);  // the list shown is the reload's
  EXPECT_EQ(m.messages.peek().size(), 1u);
}

TEST_F(ListPipelineTest, AReloadOfTheListARefreshHasNotReadYetTakesThatRead) {
  const auto mail = add(inbox, {.uid = 1});
  const auto task = add(work, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  // A change of scope: counts and list asked for together, as a scope change does.
  m.mailScope = MailboxScope::mailbox(work);
  m.refreshCountsAndList();
  std::vector<std::size_t> then;
  m.reloadList(false, [&] { then.push_back(m.messages.peek().size()); });
  EXPECT_TRUE(m.isLoadingList.peek());
  settle();
  EXPECT_EQ(m.listQueries, 0);  // the list was read once, by the refresh
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  EXPECT_EQ(then, std::vector<std::size_t>{1});
  EXPECT_EQ(badges, std::vector<std::int64_t>{1});
  EXPECT_FALSE(m.isLoadingList.peek());
  // Another list than the refresh reads is read on its own, and only it is shown.
  m.mailScope = MailboxScope::mailbox(inbox);
  m.refreshCountsAndList();
  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  settle();
  EXPECT_EQ(m.listQueries, 1);
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{task});
  // A write after the refresh began its list read is not missed: the reload reads again.
  m.mailScope = MailboxScope::mailbox(inbox);
  m.refreshCountsAndList();
  runUntilIdle();
  runReads();
  markRead(mail);
  m.reloadList(true);
  settle();
  EXPECT_EQ(m.listQueries, 2);
  ASSERT_EQ(m.messages.peek().size(), 1u);
  EXPECT_TRUE(m.messages.peek().front().isSeen);
}

TEST_F(ListPipelineTest, ARefreshWhoseMailboxLostMailReloadsTheList) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  m.refreshCountsAndList();
  runUntilIdle();
  runReads();
  bumpRemovals(inbox);
  settle();
  EXPECT_EQ(m.listQueries, 1);
  EXPECT_EQ(m.messages.peek().size(), 1u);
}

TEST_F(ListPipelineTest, AFailedCountsReadAppliesNothingButTheListIsReadAgain) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  quenvale::SmartMailbox broken;
  broken.id = addBrokenSmartMailbox();
  m.smartMailboxes = {broken};
  const auto changes = m.mailChanges.peek();
  m.refreshCountsAndList();
  settle();
  EXPECT_TRUE(badges.empty());
  EXPECT_EQ(m.mailChanges.peek(), changes);
  EXPECT_TRUE(m.smartCounts.peek().empty());
  EXPECT_EQ(m.messages.peek().size(), 1u);
  EXPECT_FALSE(m.isLoadingList.peek());
}

TEST_F(ListPipelineTest, TheBadgeShowsTheAllInboxesCountEveryTime) {
  recordBadge();
  Counts counts;
  model().applyCounts(counts);
  counts.smart[MailboxScope::role(MailboxRole::inbox)] = 7;
  model().applyCounts(counts);
  const auto smartChanges = model().registrar().changeCount(model().smartCounts.id());
  model().applyCounts(counts);
  EXPECT_EQ(badges, (std::vector<std::int64_t>{0, 7, 7}));
  EXPECT_EQ(model().registrar().changeCount(model().smartCounts.id()), smartChanges);
}

TEST_F(ListPipelineTest, ABackgroundReloadAssignsOnlyWhatChanged) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  const auto accountChanges = m.registrar().changeCount(m.accounts.id());
  const auto mailboxChanges = m.registrar().changeCount(m.mailboxes.id());
  startBackgroundReload();
  settle();
  EXPECT_EQ(m.registrar().changeCount(m.accounts.id()), accountChanges);
  EXPECT_EQ(m.registrar().changeCount(m.mailboxes.id()), mailboxChanges);
  EXPECT_EQ(m.messages.peek().size(), 1u);
  EXPECT_EQ(badges, std::vector<std::int64_t>{1});
}

TEST_F(ListPipelineTest, AUserReloadDuringABackgroundReloadDropsItsListAndRefreshes) {
  add(inbox, {.uid = 1});
  AppModel& m = steppedModel();
  recordBadge();
  const auto changes = m.mailChanges.peek();
  startBackgroundReload();
  runUntilIdle();
  runReads();      // accounts and mailboxes
  runUntilIdle();  // assigned; the counts and the list are being read
  m.reloadList(true);
  settle();
  // The background counts and those of the refresh that followed.
  EXPECT_EQ(badges, (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(m.mailChanges.peek(), changes + 1);
  EXPECT_EQ(m.messages.peek().size(), 1u);
}

TEST_F(ListPipelineTest, ExpandedConversationsAreReadAgainWithTheList) {
  const auto head = add(inbox, {.uid = 1, .messageId = "<a@x>"});
  add(inbox, {.uid = 2, .ageSeconds = -10, .inReplyTo = "<a@x>", .messageId = "<b@x>"});
  AppModel& m = loaded();
  m.reloadList(false);
  runUntilIdle();
  ASSERT_EQ(m.messages.peek().size(), 1u);
  EXPECT_EQ(m.messages.peek()[0].threadCount, 2);
  const auto thread = m.messages.peek()[0].threadId;
  const auto untouched = m.registrar().changeCount(m.threadRows.id());
  m.reloadList(true);
  runUntilIdle();
  EXPECT_EQ(m.registrar().changeCount(m.threadRows.id()), untouched);
  m.expandedThreads = {thread, 999};
  m.reloadList(true);
  runUntilIdle();
  EXPECT_EQ(m.expandedThreads.peek(), std::set<std::int64_t>{thread});
  ASSERT_EQ(m.threadRows.peek().at(thread).size(), 2u);
  EXPECT_TRUE(m.summary(-head));
}

TEST_F(ListPipelineTest, PendingFlagWritesShowOverTheStoredFlags) {
  const auto a = add(inbox, {.uid = 1});
  AppModel& m = loaded();
  m.pendingFlags[a] = PendingFlag{quenvale::FlagColor::blue, 1};
  m.reloadList(false);
  runUntilIdle();
  ASSERT_EQ(m.messages.peek().size(), 1u);
  EXPECT_TRUE(m.messages.peek()[0].isFlagged);
  EXPECT_EQ(m.messages.peek()[0].flagColor, quenvale::rawValue(quenvale::FlagColor::blue));
}

TEST_F(ListPipelineTest, TheSelectedMessageLoadsAndOnlyTheLatestSelectionIsPublished) {
  const auto a = add(inbox, {.uid = 1, .subject = "First"});
  const auto b = add(inbox, {.uid = 2, .subject = "Second", .ageSeconds = 10});
  AppModel& m = steppedModel();
  m.reloadList(false);
  settle();
  m.selectedMessageId = a;
  runUntilIdle();  // A's read waits
  m.selectedMessageId = b;
  settle();
  ASSERT_TRUE(m.loadedMessage());
  EXPECT_EQ(m.loadedMessage()->subject, "Second");
  EXPECT_EQ(m.registrar().changeCount(m.selectedMessage.id()), 1u);

  m.selectedMessageIds = {a, b};
  settle();
  EXPECT_FALSE(m.selectedMessage.peek());
  EXPECT_FALSE(m.loadedMessage());

  // A selected row that leaves the list is deselected.
  m.selectedMessageId = a;
  settle();
  markRead(a);
  db_->dbWriter().write([&](quenvale::Database& d) { quenvale::AppDatabase::move(d, {a}, trash); });
  m.reloadList(true);
  settle();
  EXPECT_FALSE(m.selectedMessageId.peek());
  EXPECT_FALSE(m.loadedSelection.peek());
}

TEST_F(ListPipelineTest, ChoosingAScopeClearsTheSelectionReloadsWhatItShowsAndPullsItsMailboxes) {
  const auto mail = add(inbox, {.uid = 1});
  AppModel& m = loaded();
  int eventReloads = 0;
  std::vector<std::int64_t> pulls;
  m.hooks.reloadVisibleEvents = [&] { ++eventReloads; };
  m.pullMailboxNow = [&](const quenvale::Mailbox& box, const quenvale::Account&) { pulls.push_back(*box.id); };
  m.reloadList(false);
  runUntilIdle();
  m.selectedMessageId = mail;
  runUntilIdle();
  auto queries = m.listQueries;

  m.selectedScope = MailboxScope::role(MailboxRole::inbox);  // already shown
  runUntilIdle();
  EXPECT_EQ(m.selectedMessageId.peek(), mail);
  EXPECT_EQ(m.listQueries, queries);

  m.selectedScope = MailboxScope::calendar();
  runUntilIdle();
  EXPECT_EQ(m.mailScope.peek(), MailboxScope::role(MailboxRole::inbox));
  EXPECT_FALSE(m.selectedMessageId.peek());
  EXPECT_EQ(m.listQueries, queries);
  EXPECT_EQ(eventReloads, 1);
  EXPECT_TRUE(pulls.empty());

  m.selectedScope = MailboxScope::contacts();
  runUntilIdle();
  EXPECT_EQ(m.listQueries, queries);
  m.selectedScope = MailboxScope::mailbox(work);
  runUntilIdle();
  EXPECT_EQ(m.listQueries, queries + 1);
  EXPECT_EQ(pulls, std::vector<std::int64_t>{work});

  m.selectedScope = MailboxScope::role(MailboxRole::drafts);
  runUntilIdle();
  EXPECT_EQ(pulls, (std::vector<std::int64_t>{work, drafts}));
  m.selectedScope = MailboxScope::role(MailboxRole::inbox);
  runUntilIdle();
  EXPECT_EQ(pulls.size(), 2u);
}

}  // namespace
}  // namespace kestovar::testing
