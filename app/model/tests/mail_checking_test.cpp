// Checking mail by hand and on the interval, pulling an opened mailbox, and the download of older
// mail with its published progress.
#include <mutex>
#include <set>

#include "app/model/lists/mail_reminders.hpp"
#include "app/model/start/power.hpp"
#include "app/model/tests/launch_fixture.hpp"
#include "app/model/tests/store_rows.hpp"
#include "core/support/logger.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;
using quenvale::Account;
using quenvale::AccountIssue;

// Shared setup with the automatic check turned off, so every full pass counted in
// `sync_->syncAllCalls` comes from a test's own `syncNow` or `getMail`. The interval test swaps in
// fresh settings to get round this.
class MailCheckingTest : public LaunchTest {
 protected:
  MailCheckingTest() {
    // No automatic checks unless a test asks for them.
    settings_->set("checkInterval", std::int64_t{-1});
  }

  // Returns the record as stored, whose id the tests dereference. The sync id is derived from the
  // address, so two accounts in one test need different addresses.
  Account account(const std::string& email, bool isDemo = false) {
    Account a;
    a.email = email;
    a.username = email;
    a.imapHost = "127.0.0.1";
    a.smtpHost = "127.0.0.1";
    a.isDemo = isDemo;
    a.syncId = "sync-" + email;
    return db_->addAccount(a);
  }
  // The id is read from the local record after the write has returned, since the insert fills it
  // in.
  std::int64_t mailbox(const Account& owner, const std::string& path) {
    quenvale::Mailbox m = mailboxWith(std::nullopt, *owner.id, path);
    db_->dbWriter().write([&](quenvale::Database& db) { quenvale::insertRecord(db, m); });
    return *m.id;
  }
  /// A mailbox whose history the download is filling: `serverCount` messages on the server.
  void backfillState(std::int64_t mailboxId, std::int64_t serverCount, bool done) {
    db_->dbWriter().write([&](quenvale::Database& db) {
      quenvale::AppDatabase::saveMailboxState(db, mailboxId, {7, 100, std::nullopt});
    });
    db_->setBackfillState(mailboxId, serverCount, done);
  }
};

// MARK: Get Mail

TEST_F(MailCheckingTest, GetMailFetchesTheAccountListFirstAndPublishesTheIssuesOfTheFullPass) {
  Account ann = account("ann@example.org");
  AppModel& m = started();
  runUntilIdle();
  // Starts at -1 so that a pass that never ran is told apart from one that ran before any fetch
  // (0).
  int fetchesSeenByThePass = -1;
  // Holds the pass half way so the busy state can be observed. The lambda below captures it by
  // reference, so it has to outlive the pass.
  Gate pass(*main_);
  sync_->syncAllGate = [&]() -> asio::awaitable<void> {
    fetchesSeenByThePass = accountList_->fetches;
    co_await pass.pass();
  };
  sync_->issues = {AccountIssue(ann, AccountIssue::Kind::authenticationFailed, "The password was refused.")};
  calendars_->changes = true;
  int eventReloads = 0;
  m.hooks.reloadVisibleEvents = [&] { ++eventReloads; };
  // Baselines are taken after the start has settled, because the start itself asks for older mail.
  // Only the growth from here on is checked.
  const int calendarSyncs = calendars_->syncs;
  const auto backfills = server_->backfills.size();
  // One second outlasts the 150 ms pause that follows a batch, so the start's task has ended and
  // the batch after Get Mail is counted as a new one.
  clock_->advance(1s);  // the start's backfill is over
  runUntilIdle();

  m.syncNow();
  // Checked before the loop runs: the busy state is set within the call, not when the pass gets
  // going.
  EXPECT_TRUE(m.isSyncing.get());
  runUntilIdle();
  EXPECT_EQ(fetchesSeenByThePass, 1);
  m.syncNow();  // while it runs: nothing
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 1);
  // The fake already holds an issue, yet nothing is published while the pass is still held at the
  // gate.
  EXPECT_TRUE(m.accountIssues.get().empty());

  pass.open();
  runUntilIdle();
  EXPECT_FALSE(m.isSyncing.get());
  EXPECT_EQ(m.syncsRunning, 0);
  EXPECT_EQ(m.accountIssues.get(), sync_->issues);
  EXPECT_EQ(server_->backfills.size(), backfills + 1) << "older mail after every Get Mail";
  EXPECT_EQ(calendars_->syncs, calendarSyncs + 1);
  EXPECT_EQ(eventReloads, 1);

  // The next full pass replaces the issues.
  sync_->syncAllGate = nullptr;
  sync_->issues.clear();
  m.syncNow();
  runUntilIdle();
  EXPECT_TRUE(m.accountIssues.get().empty());
}

// `getMail` leads to an answer for the user, while `syncNow` does the same check silently. The
// notice is cleared before the steps that expect none, so a leftover one can't confuse the result.
TEST_F(MailCheckingTest, TheUsersGetMailIsAnsweredOnceEverySyncHasEnded) {
  Account ann = account("ann@example.org");
  AppModel& m = started();
  runUntilIdle();
  clock_->advance(1s);
  runUntilIdle();
  m.notice = std::nullopt;

  // A pass of its own: answered when it ends.
  Gate pass(*main_);
  sync_->syncAllGate = [&]() -> asio::awaitable<void> { co_await pass.pass(); };
  m.getMail();
  runUntilIdle();
  EXPECT_FALSE(m.notice.get()) << "nothing before the pass ends";
  pass.open();
  runUntilIdle();
  ASSERT_TRUE(m.notice.get());
  EXPECT_EQ(m.notice.get()->title, "Mail is up to date");
  EXPECT_EQ(m.notice.get()->kind, Notice::Kind::success);

  // The automatic pass says nothing.
  m.notice = std::nullopt;
  // Done only after the gated pass has ended. The gate is a coroutine lambda, whose captures live
  // in the closure and not in the coroutine frame, so dropping the closure while it is suspended
  // could leave them dangling.
  sync_->syncAllGate = nullptr;
  m.syncNow();
  runUntilIdle();
  EXPECT_FALSE(m.notice.get());

  // While another sync runs, Get Mail is answered when that one ends.
  server_->retryGate = std::make_shared<Gate>(*main_);
  // The retry waits at its gate and counts as a running sync, so the `getMail` below has to wait
  // for its end before it is answered.
  auto retry = startOnMain(*main_, m.retrySync(ann));
  runUntilIdle();
  m.getMail();
  runUntilIdle();
  EXPECT_FALSE(m.notice.get());
  server_->retryGate->open();
  runUntil([&] { return retry->done; });
  runUntilIdle();
  ASSERT_TRUE(m.notice.get());
  EXPECT_EQ(m.notice.get()->title, "Mail is up to date");

  // An account with an issue shows the issue, not that all is well.
  m.notice = std::nullopt;
  sync_->issues = {AccountIssue(ann, AccountIssue::Kind::authenticationFailed, "The password was refused.")};
  m.getMail();
  runUntilIdle();
  EXPECT_FALSE(m.notice.get());
}

// The rule is one-sided: a full pass doesn't start while a retry runs, but a retry may start while
// a full pass runs. In the second half the count goes 2, 1, 0, and the busy state drops only at 0.
TEST_F(MailCheckingTest, GetMailWaitsForEveryCountedSyncAndBusyStaysOnUntilTheLastEnds) {
  Account ann = account("ann@example.org");
  AppModel& m = started();
  runUntilIdle();
  server_->retryGate = std::make_shared<Gate>(*main_);
  auto retry = startOnMain(*main_, m.retrySync(ann));
  runUntilIdle();
  ASSERT_TRUE(m.isSyncing.get());
  m.syncNow();
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 0) << "a retry of one account is running";
  server_->retryGate->open();
  runUntil([&] { return retry->done; });
  EXPECT_FALSE(m.isSyncing.get());

  // A Get Mail that ends first leaves the busy state to the sync still running.
  Gate pass(*main_);
  sync_->syncAllGate = [&]() -> asio::awaitable<void> { co_await pass.pass(); };
  m.syncNow();
  runUntilIdle();
  // A new gate, as the earlier one has already been opened.
  server_->retryGate = std::make_shared<Gate>(*main_);
  retry = startOnMain(*main_, m.retrySync(ann));
  runUntilIdle();
  EXPECT_EQ(m.syncsRunning, 2);
  pass.open();
  runUntilIdle();
  EXPECT_TRUE(m.isSyncing.get());
  server_->retryGate->open();
  runUntil([&] { return retry->done; });
  EXPECT_FALSE(m.isSyncing.get());
  EXPECT_EQ(m.syncsRunning, 0);
}

// The account is a real one, so the absence of checks comes from the mode and not from a lack of
// accounts to check.
TEST_F(MailCheckingTest, ScreenshotModeNeverChecksMail) {
  account("ann@example.org");
  AppModel& m = started(true);
  runUntilIdle();
  m.syncNow();
  EXPECT_FALSE(m.isSyncing.get());
  clock_->advance(5s);  // the scene's own steps end
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 0);
}

// MARK: The periodic check

TEST_F(MailCheckingTest, TheCheckIntervalDecidesWhenMailIsChecked) {
  struct Case {
    std::optional<std::int64_t> interval;
    bool realAccount;
    std::vector<int> passesAt;  // full passes after 0 s, 119 s, 120 s, 300 s and 600 s
  };
  // Counts are cumulative and include the pass at the start. With 120 s, passes fall at 0, 120,
  // 240, 360, 480 and 600 s, giving 3 by 300 s and 6 by 600 s. With 300 s they fall at 0, 300 and
  // 600 s, giving 3. Zero behaves like an absent value, not like "off".
  const Case cases[] = {
      {std::nullopt, true, {1, 1, 2, 3, 6}},  // absent: every 120 s
      {0, true, {1, 1, 2, 3, 6}},
      {-1, true, {0, 0, 0, 0, 0}},  // by hand only
      {300, true, {1, 1, 1, 2, 3}},
      {std::nullopt, false, {0, 0, 0, 0, 0}},  // only the demo account
  };
  for (const auto& c : cases) {
    // The old model goes first and its pending work is drained before the store, settings and sync
    // it uses are replaced.
    model_.reset();
    runUntilIdle();
    db_ = quenvale::AppDatabase::inMemory();
    // Fresh settings drop the -1 set by the fixture; without this the absent case would test "by
    // hand only".
    settings_ = Settings::inMemory();
    sync_ = std::make_shared<RecordingSync>();
    if (c.interval) settings_->set("checkInterval", *c.interval);
    account("demo@example.org", /*isDemo=*/true);
    if (c.realAccount) account("ann@example.org");
    started();
    std::vector<int> passes;
    const std::set<int> marks = {0, 119, 120, 300, 600};
    // The clock moves one second at a time and the loop is drained after each step, so a timer set
    // anew after a pass starts from the right moment. One jump from 120 s to 300 s could swallow
    // the pass at 240 s.
    for (int second = 0; second <= 600; ++second) {
      if (second > 0) clock_->advance(1s);
      runUntilIdle();
      if (marks.contains(second)) passes.push_back(sync_->syncAllCalls);
    }
    // 999 labels the absent interval in a failure message; no case in the table uses it.
    EXPECT_EQ(passes, c.passesAt) << (c.interval ? *c.interval : 999) << " " << c.realAccount;
  }
}

// MARK: Opened mailboxes

TEST_F(MailCheckingTest, OpeningAMailboxPullsItFromItsServerUnlessItIsADemoOne) {
  Account ann = account("ann@example.org");
  Account demo = account("demo@example.org", /*isDemo=*/true);
  const std::int64_t work = mailbox(ann, "Work");
  const std::int64_t sample = mailbox(demo, "Samples");
  AppModel& m = started();
  runUntilIdle();
  m.selectedScope = quenvale::MailboxScope::mailbox(work);
  runUntilIdle();
  m.selectedScope = quenvale::MailboxScope::mailbox(sample);
  runUntilIdle();
  EXPECT_EQ(server_->pulledMailboxes, std::vector<std::int64_t>{work});
  // A failed pull is dropped: nothing shows, nothing else is asked.
  server_->failPull = true;
  m.selectedScope = quenvale::MailboxScope::mailbox(work);
  runUntilIdle();
  // The fake records the failed attempt too. The demo mailbox was selected in between, so choosing
  // `work` again is a real change of scope.
  EXPECT_EQ(server_->pulledMailboxes.size(), 2u);
  EXPECT_FALSE(m.errorMessage.get());
  EXPECT_EQ(sync_->syncAllCalls, 0);
}

// MARK: Older mail

class ManualPower : public PowerSaverSource {
 public:
  bool saving = false;
  bool savingPower() const override { return saving; }
};

// Guards `logged`, and is held for every access to it, including the reads in the checks.
std::mutex logLock;
std::vector<std::string> logged;

// The sink receives lines of every category; the rest are dropped so that the exact counts below
// depend on the download alone.
void keepBackfillLines(quenvale::LogLevel, const std::string&, const std::string& category, const std::string& line) {
  if (category != "backfill") return;
  std::lock_guard hold(logLock);
  logged.push_back(line);
}

// Accounts are asked in turn, cycle by cycle. Ann has 3 batches, so there are 3 cycles: ann, bob,
// cy, then ann, cy twice. Cy is asked in each cycle although it has only 1 batch, bob drops out
// after failing, and the demo account is not asked at all.
TEST_F(MailCheckingTest, AFailingAccountSitsOutTheRestOfTheTaskWhileTheOthersFinish) {
  Account ann = account("ann@example.org");
  Account bob = account("bob@example.org");
  Account cy = account("cy@example.org");
  account("demo@example.org", /*isDemo=*/true);
  server_->olderBatches = {{*ann.id, 3}, {*cy.id, 1}};
  server_->failingBackfills = {*bob.id};
  {
    std::lock_guard hold(logLock);
    logged.clear();
  }
  quenvale::Logger::setSink(&keepBackfillLines);
  AppModel& m = started();
  runUntilIdle();
  // Each step is exactly one pause long, so it releases at most one batch. Twenty steps are well
  // over the 7 batches expected.
  for (int i = 0; i < 20; ++i) {
    clock_->advance(150ms);
    runUntilIdle();
  }
  // The sink is global to the process, so it is removed before later tests can log into this list.
  quenvale::Logger::setSink(nullptr);
  // Cycles go on while one account has more; the failed account is not asked again.
  const std::vector<std::int64_t> cycles{*ann.id, *bob.id, *cy.id, *ann.id, *cy.id, *ann.id, *cy.id};
  EXPECT_EQ(server_->backfills, cycles);
  EXPECT_EQ(server_->backfillBatches, std::vector<std::int64_t>(cycles.size(), AppModel::historyBatch));
  EXPECT_FALSE(m.backfillRunning);
  {
    std::lock_guard hold(logLock);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "older mail for <private>: The server closed the connection."),
              1);
    // One progress line after each account's batch, and one at the end.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "download progress: 0/0, 0 mailboxes left"),
              static_cast<long>(cycles.size() + 1));
  }

  // The next start (after Get Mail) tries the failed account again.
  server_->failingBackfills.clear();
  m.syncNow();
  runUntilIdle();
  EXPECT_EQ(server_->backfills.back(), *ann.id);
  clock_->advance(150ms);
  runUntilIdle();
  EXPECT_EQ(server_->backfills.back(), *bob.id);
}

// With normal power the second batch comes at 150 ms. While saving power it comes at 800 ms:
// nothing at 150 ms, nothing at 799 ms (150 + 649), then one at 800 ms. Two batches in each round
// stay within the 5 on offer.
TEST_F(MailCheckingTest, ThePauseAfterEachBatchIsLongerWhileTheSystemSavesPower) {
  Account ann = account("ann@example.org");
  server_->olderBatches = {{*ann.id, 5}};
  auto power = std::make_shared<ManualPower>();
  for (bool saving : {false, true}) {
    power->saving = saving;
    model_.reset();
    runUntilIdle();
    // Cleared only after the previous model is gone and the loop is idle, so its batches don't
    // count in this round.
    server_->backfills.clear();
    auto env = environment();
    model_ = AppModel::create(db_, env);
    auto launch = services();
    // The power source has to be in place before `initialise`, which is why the model is built by
    // hand here instead of with `started()`.
    launch.power = power;
    model_->initialise(launch);
    runUntilIdle();
    ASSERT_EQ(server_->backfills.size(), 1u);
    clock_->advance(149ms);
    runUntilIdle();
    EXPECT_EQ(server_->backfills.size(), 1u);
    clock_->advance(1ms);
    runUntilIdle();
    EXPECT_EQ(server_->backfills.size(), saving ? 1u : 2u) << saving;
    if (!saving) continue;
    clock_->advance(649ms);
    runUntilIdle();
    EXPECT_EQ(server_->backfills.size(), 1u);
    clock_->advance(1ms);
    runUntilIdle();
    EXPECT_EQ(server_->backfills.size(), 2u);
  }
}

TEST_F(MailCheckingTest, ProgressIsPublishedWhileMailboxesRemainAndClearedWhenTheLastIsDone) {
  Account ann = account("ann@example.org");
  const std::int64_t inbox = mailbox(ann, "INBOX");
  const std::int64_t archive = mailbox(ann, "Archive");
  backfillState(inbox, 40, false);
  backfillState(archive, 60, false);
  server_->olderBatches = {{*ann.id, 2}};
  // Runs inside the fake's batch, after the request has been recorded, so the list's size is 1
  // during the first batch and 2 during the second.
  server_->duringBackfill = [&](std::int64_t) {
    // The first batch completes the inbox, the second the archive.
    backfillState(server_->backfills.size() == 1 ? inbox : archive, server_->backfills.size() == 1 ? 40 : 60, true);
  };
  AppModel& m = started();
  runUntilIdle();
  ASSERT_TRUE(m.downloadProgress.get());
  // No message is stored, so 0 are downloaded. The total still includes the finished inbox, 40 +
  // 60 = 100, while only the archive counts as remaining.
  EXPECT_EQ(*m.downloadProgress.get(), (quenvale::DownloadProgress{0, 100, 1}));
  clock_->advance(150ms);
  runUntilIdle();
  EXPECT_FALSE(m.downloadProgress.get()) << "no mailbox remains";
  EXPECT_EQ(server_->backfills.size(), 2u);
  clock_->advance(150ms);
  runUntilIdle();
  EXPECT_FALSE(m.backfillRunning);
  EXPECT_FALSE(m.downloadProgress.get());
}

// The pause must not keep the model alive: the weak pointer expires while the task is still
// waiting, and the clock passing the end of the pause brings no second batch.
TEST_F(MailCheckingTest, AModelGoneDuringThePauseEndsTheTask) {
  Account ann = account("ann@example.org");
  server_->olderBatches = {{*ann.id, 5}};
  started();
  runUntilIdle();
  std::weak_ptr<AppModel> weak = model_;
  model_.reset();
  runUntilIdle();
  EXPECT_TRUE(weak.expired());
  clock_->advance(1s);
  runUntilIdle();
  EXPECT_EQ(server_->backfills.size(), 1u);
}

// MARK: After sync changes

TEST_F(MailCheckingTest, ASelectedMessageWhoseBodyArrivedIsShownAfterTheNextReload) {
  Account ann = account("ann@example.org");
  const std::int64_t inbox = mailbox(ann, "INBOX");
  quenvale::SyncedHeader h;
  h.uid = 1;
  h.messageIdHeader = "<one@example.org>";
  h.subject = "Figures";
  h.date = clock_->now();
  db_->saveHeaders({h}, *ann.id, inbox);
  AppModel& m = started();
  runUntilIdle();
  const auto rows = rowsOfScope(*db_, quenvale::MailboxScope::mailbox(inbox));
  ASSERT_EQ(rows.size(), 1u);
  auto stored = db_->message(rows[0].messageId);
  ASSERT_TRUE(stored && !stored->isBodyLoaded);
  // The selection is a copy taken before the body exists. Saving the body changes only the store,
  // so the model has to read the message again to show it.
  m.selectedMessage = stored;

  db_->saveBody(*stored->id, std::string("The quarter's figures."), std::nullopt);
  m.syncEngineDidChange();
  runUntilIdle();
  ASSERT_TRUE(m.selectedMessage.get());
  EXPECT_TRUE(m.selectedMessage.get()->isBodyLoaded);
  EXPECT_EQ(m.selectedMessage.get()->id, stored->id);
}

// MARK: Reminders

TEST_F(MailCheckingTest, TheModelsRemindersAreCleanedAfterARefresh) {
  AppModel& m = started();
  runUntilIdle();
  ASSERT_TRUE(m.reminders);
  // This test stores no messages, so the ids match nothing and the refresh has to drop the
  // reminder.
  m.reminders->add({4242, 4242, clock_->now()});
  m.refreshCountsAndList();
  runUntilIdle();
  EXPECT_TRUE(m.reminders->reminders().empty()) << "its message is not in the store";
}

}  // namespace
}  // namespace kestovar::testing
