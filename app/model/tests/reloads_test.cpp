#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <future>

#include "app/model/tests/fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/store/record_mapping.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;
using quenvale::Account;

class ReloadsTest : public ModelTest {
 protected:
  ReloadsTest() {
    sync_ = std::make_shared<RecordingSync>();
    list_ = std::make_shared<RecordingAccountList>();
    model().setServices(sync_, list_);
    model().hooks.linkSyncedCalendars = [this] { ++linked_; };
    model().hooks.reloadVisibleEvents = [this] { ++eventReloads_; };
  }

  // Inserts a row as it is, without the store's duplicate check (rows that arrived from the
  // cloud, or were added before the check existed).
  Account insert(const std::string& email, const std::string& host, bool inCloud, bool isDemo = false) {
    Account account =
        Account::make(std::nullopt, email, std::nullopt, "", "", host, 993, quenvale::ConnectionSecurity::tls, host,
                      465, quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                      quenvale::MailProvider::generic, clock_->now(), isDemo);
    if (inCloud) account.ckSystemFields = std::vector<std::uint8_t>{1, 2, 3};
    db_->dbWriter().write([&](quenvale::Database& db) { quenvale::insertRecord(db, account); });
    return account;
  }
  std::set<std::int64_t> storedIds() {
    std::set<std::int64_t> ids;
    for (const auto& a : db_->accounts()) ids.insert(*a.id);
    return ids;
  }
  void removeDuplicates() {
    bool done = false;
    auto m = model_;
    asio::co_spawn(
        asio::any_io_executor(main_->executor()),
        [m, &done]() -> asio::awaitable<void> {
          co_await m->startAccountSync();
          done = true;
        },
        asio::detached);
    runUntil([&] { return done; });
  }

  std::shared_ptr<RecordingSync> sync_;
  std::shared_ptr<RecordingAccountList> list_;
  int linked_ = 0;
  int eventReloads_ = 0;
};

TEST_F(ReloadsTest, SyncChangesStartAtMostOneReloadPerSecond) {
  AppModel& m = model();
  // After a quiet period the first change reloads at once.
  m.syncEngineDidChange();
  runUntilIdle();
  EXPECT_EQ(m.syncReloadStarts(), 1);
  EXPECT_EQ(m.mailChanges.get(), 1);
  const auto firstStart = *m.lastSyncReload;

  // 0.3 s later: one reload scheduled 0.7 s on; every change until it starts is absorbed.
  clock_->advance(300ms);
  m.syncEngineDidChange();
  EXPECT_TRUE(m.reloadPending);
  for (int i = 0; i < 50; ++i) {
    clock_->advance(10ms);
    m.syncEngineDidChange();
  }
  runUntilIdle();
  EXPECT_EQ(m.syncReloadStarts(), 1);
  EXPECT_EQ(clock_->waitingCount(), 1u);
  clock_->advance(199ms);  // 0.999 s after the first start
  runUntilIdle();
  EXPECT_EQ(m.syncReloadStarts(), 1);
  clock_->advance(1ms);
  runUntilIdle();
  EXPECT_EQ(m.syncReloadStarts(), 2);
  EXPECT_FALSE(m.reloadPending);
  EXPECT_EQ(*m.lastSyncReload - firstStart, 1s);

  // The next change, 0.4 s after that start, waits for the rest of its second.
  clock_->advance(400ms);
  m.syncEngineDidChange();
  clock_->advance(599ms);
  runUntilIdle();
  EXPECT_EQ(m.syncReloadStarts(), 2);
  clock_->advance(1ms);
  runUntilIdle();
  EXPECT_EQ(m.syncReloadStarts(), 3);

  // Exactly one second after the last start: at once, stamped with that change's time.
  clock_->advance(1s);
  m.syncEngineDidChange();
  EXPECT_EQ(m.syncReloadStarts(), 4);
  EXPECT_EQ(*m.lastSyncReload, clock_->monotonicNow());
  runUntilIdle();
  EXPECT_EQ(m.mailChanges.get(), 4);
}

TEST_F(ReloadsTest, ABurstFromTheEnginesThreadCostsOneImmediateAndOneDelayedReload) {
  ServiceThread engine;
  auto callback = model().syncChangeCallback();
  std::atomic<int> delivered = 0;
  for (int i = 0; i < 200; ++i) {
    asio::co_spawn(
        engine.io,
        [this, callback, &delivered]() -> asio::awaitable<void> {
          co_await callback();
          ++delivered;
          main_->post([] {});  // wakes the test's main loop to look again
        },
        asio::detached);
  }
  runUntil([&] { return delivered == 200; });
  EXPECT_EQ(model().syncReloadStarts(), 1);
  EXPECT_TRUE(model().reloadPending);
  clock_->advance(1s);
  runUntilIdle();
  EXPECT_EQ(model().syncReloadStarts(), 2);
}

TEST_F(ReloadsTest, AStormOfChangesForTenSecondsCostsOneReloadStartASecond) {
  // 1,000 changes a second for ten seconds.
  for (int i = 0; i < 10000; ++i) {
    model().syncEngineDidChange();
    clock_->advance(1ms);
    if (i % 100 == 0) runUntilIdle();
  }
  runUntilIdle();
  EXPECT_EQ(model().syncReloadStarts(), 10);
  EXPECT_LE(clock_->waitingCount(), 1u);
}

TEST_F(ReloadsTest, ANewerStoreReloadWinsOverAnOlderOneStillReading) {
  // The reads run on an executor this test steps by hand.
  asio::io_context background;
  auto env = environment();
  env.background = background.get_executor();
  model_ = AppModel::create(db_, env);
  insert("w@example.org", "imap.example.org", false);
  auto m = model_;
  int finished = 0;
  auto reload = [m, &finished]() -> asio::awaitable<void> {
    co_await m->reloadStore();
    ++finished;
  };
  const auto changesBefore = m->registrar().changeCount(m->accounts.id());
  asio::co_spawn(asio::any_io_executor(main_->executor()), reload, asio::detached);
  runUntilIdle();
  asio::co_spawn(asio::any_io_executor(main_->executor()), reload, asio::detached);
  runUntilIdle();
  background.run_one();  // the older reload reads one account
  insert("x@example.org", "imap.example.org", false);
  background.run_one();   // the newer one reads both
  while (finished < 2) {  // then the counts and the list
    background.restart();
    background.poll();
    g_main_context_iteration(glib_, FALSE);
  }
  EXPECT_EQ(m->accounts.get().size(), 2u);
  // Only the newer result was assigned.
  EXPECT_EQ(m->registrar().changeCount(m->accounts.id()), changesBefore + 1);
}

TEST_F(ReloadsTest, ASyncReloadReadingLongerThanTheSpacingIsShownBeforeTheNextStarts) {
  // The reads run on an executor this test steps by hand: they take as long as it likes.
  asio::io_context background;
  auto env = environment();
  env.background = background.get_executor();
  model_ = AppModel::create(db_, env);
  auto m = model_;
  insert("w@example.org", "imap.example.org", false);
  m->syncEngineDidChange();
  runUntilIdle();
  EXPECT_EQ(m->syncReloadStarts(), 1);
  // Changes go on for three seconds while the first reload is still reading.
  for (int second = 0; second < 3; ++second) {
    insert("x" + std::to_string(second) + "@example.org", "imap.example.org", false);
    m->syncEngineDidChange();
    clock_->advance(1s);
    runUntilIdle();
  }
  EXPECT_EQ(m->syncReloadStarts(), 1);
  EXPECT_TRUE(m->accounts.peek().empty());
  EXPECT_EQ(clock_->waitingCount(), 0u);  // nothing scheduled besides the one waiting for it

  auto step = [&] {
    background.restart();
    background.poll();
    g_main_context_iteration(glib_, FALSE);
  };
  while (m->mailChanges.peek() < 1) step();
  // The first reload's reads are shown, and one more reload follows for the changes meanwhile.
  EXPECT_EQ(m->accounts.peek().size(), 4u);
  EXPECT_EQ(m->syncReloadStarts(), 2);
  while (m->mailChanges.peek() < 2) step();
  runUntilIdle();
  EXPECT_EQ(m->syncReloadStarts(), 2);
  EXPECT_FALSE(m->reloadPending);
}

TEST_F(ReloadsTest, NewMailGoesToTheMainThreadWithoutHoldingUpTheEngine) {
  std::vector<std::string> posted;
  const auto mainThread = std::this_thread::get_id();
  bool installed = false;
  auto m = model_;
  asio::co_spawn(
      asio::any_io_executor(main_->executor()),
      [m, &posted, mainThread, &installed]() -> asio::awaitable<void> {
        co_await m->installNewMailHandler([&posted, mainThread](std::vector<quenvale::NewMailNotice> notices) {
          EXPECT_EQ(std::this_thread::get_id(), mainThread);
          for (const auto& n : notices) posted.push_back(n.subject);
        });
        installed = true;
      },
      asio::detached);
  runUntil([&] { return installed; });
  ASSERT_TRUE(sync_->newMail);
  ServiceThread engine;
  std::atomic<bool> handled = false;
  auto handler = sync_->newMail;
  asio::co_spawn(
      engine.io,
      [this, handler, &handled]() -> asio::awaitable<void> {
        quenvale::NewMailNotice notice;
        notice.subject = "Quarterly figures";
        std::vector<quenvale::NewMailNotice> notices{notice};
        co_await handler(std::move(notices));
        handled = true;  // before the main thread has run anything
        main_->post([] {});
      },
      asio::detached);
  runUntil([&] { return handled.load() && !posted.empty(); });
  EXPECT_EQ(posted, std::vector<std::string>{"Quarterly figures"});
}

TEST_F(ReloadsTest, AReleasedModelEndsTheWaitWithoutReloading) {
  model().syncEngineDidChange();
  clock_->advance(100ms);
  model().syncEngineDidChange();
  auto callback = model().syncChangeCallback();
  runUntilIdle();
  std::weak_ptr<AppModel> weak = model_;
  model_.reset();
  runUntilIdle();
  EXPECT_TRUE(weak.expired());
  clock_->advance(5s);
  runUntilIdle();
  // The engine's callback outlives the model and does nothing.
  bool done = false;
  asio::co_spawn(
      asio::any_io_executor(main_->executor()),
      [callback, &done]() -> asio::awaitable<void> {
        co_await callback();
        done = true;
      },
      asio::detached);
  runUntil([&] { return done; });
}

TEST_F(ReloadsTest, AnEmptyAccountListChangeReloadsEverythingAndSyncsNothing) {
  AppModel& m = model();
  insert("a@example.org", "imap.example.org", false);
  const auto counts = m.countsGeneration;
  m.accountListDidChange({});
  runUntilIdle();
  EXPECT_EQ(m.accounts.get().size(), 1u);
  EXPECT_EQ(m.countsGeneration, counts + 1);
  EXPECT_EQ(linked_, 1);
  EXPECT_FALSE(m.isSyncing.get());
  EXPECT_TRUE(sync_->synced.empty());

  Account arrived = insert("b@example.org", "imap.example.org", true);
  m.accountListDidChange({arrived});
  runUntilIdle();
  ASSERT_EQ(sync_->synced.size(), 1u);
  EXPECT_EQ(sync_->synced[0].email, "b@example.org");
  EXPECT_FALSE(m.isSyncing.get());

  // A list that cannot be read says why.
  EXPECT_FALSE(m.errorMessage.get());
  db_->dbWriter().write([](quenvale::Database& db) { db.execute("ALTER TABLE mailbox RENAME TO mailboxGone"); });
  m.accountListDidChange({});
  runUntilIdle();
  EXPECT_TRUE(m.errorMessage.get());
}

// A change of the account list reads the store off the main thread: held behind busy background
// work nothing changes and nothing syncs; then the accounts, the filters and the signatures show
// before the accounts that arrived sync.
TEST_F(ReloadsTest, AnAccountListChangeReadsTheStoreOffTheMainThreadBeforeTheArrivedAccountsSync) {
  ServiceThread background;
  AppModel::Environment env = environment();
  env.background = background.io.get_executor();
  model_ = AppModel::create(db_, env);
  AppModel& m = model();
  m.setServices(sync_, list_);
  m.hooks.linkSyncedCalendars = [this] { ++linked_; };
  const Account arrived = insert("b@example.org", "imap.example.org", true);
  quenvale::MailRule rule;
  rule.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  rule.name = "Receipts";
  db_->saveMailRules({rule});
  db_->saveSignature(quenvale::Signature{std::nullopt, "Work", "Best, B", clock_->now()});
  StatementsOnThisThread onMain(*db_);
  std::promise<void> free = background.hold();
  m.accountListDidChange({arrived});
  runUntilIdle();
  EXPECT_TRUE(m.accounts.get().empty());
  EXPECT_TRUE(sync_->synced.empty());
  EXPECT_EQ(linked_, 0);
  free.set_value();
  runUntil([&] { return linked_ == 1; });
  runUntilIdle();
  ASSERT_EQ(m.accounts.get().size(), 1u);
  ASSERT_EQ(m.mailRules.get().size(), 1u);
  EXPECT_EQ(m.mailRules.get()[0].name, "Receipts");
  ASSERT_EQ(m.signatures.get().size(), 1u);
  ASSERT_EQ(sync_->synced.size(), 1u);
  EXPECT_EQ(sync_->synced[0].email, "b@example.org");
  EXPECT_EQ(onMain.count(), 0) << "the store was read on the main thread";
  model_.reset();
  drain(background);
}

TEST_F(ReloadsTest, DuplicatesKeepTheAccountTheCloudHoldsAndDeleteOnlyLocalRows) {
  // The cloud's copy is not the oldest row here: another device's account arrived after this
  // device had added the same account itself.
  Account local = insert("ann@example.org", "imap.example.org", false);
  Account shared = insert("ANN@example.org", "IMAP.example.org", true);
  Account third = insert("ann@EXAMPLE.org", "imap.example.org", false);
  Account demo = insert("ann@example.org", "imap.example.org", false, /*isDemo=*/true);
  Account other = insert("bob@example.org", "imap.example.org", false);
  model().reloadAccounts();
  const auto counts = model().countsGeneration;

  removeDuplicates();

  EXPECT_EQ(list_->starts, 1);
  EXPECT_EQ(storedIds(), (std::set<std::int64_t>{*shared.id, *demo.id, *other.id}));
  EXPECT_EQ(sync_->forgotten, (std::vector<std::int64_t>{*local.id, *third.id}));
  // No cloud record is deleted: the other devices keep the account.
  EXPECT_TRUE(list_->deleted.empty());
  EXPECT_EQ(model().accounts.get().size(), 3u);
  EXPECT_EQ(model().countsGeneration, counts + 1);
  EXPECT_EQ(eventReloads_, 1);
}

TEST_F(ReloadsTest, WithoutACloudCopyTheOldestDuplicateStays) {
  Account first = insert("ann@example.org", "imap.example.org", false);
  insert("ann@example.org", "imap.example.org", false);
  removeDuplicates();
  EXPECT_EQ(storedIds(), std::set<std::int64_t>{*first.id});
  EXPECT_TRUE(list_->deleted.empty());
}

TEST_F(ReloadsTest, DuplicatesAreReadAndDeletedOffTheMainThread) {
  Account kept = insert("ann@example.org", "imap.example.org", true);
  insert("ann@example.org", "imap.example.org", false);
  ServiceThread background;
  auto shown = modelOn(background);
  shown->setServices(sync_, list_);
  shown->reloadAccounts();
  ASSERT_EQ(shown->accounts.peek().size(), 2u);
  // The background executor busy: the main loop runs on and nothing is read or deleted yet.
  std::promise<void> free = background.hold();
  bool done = false;
  shown->spawn([&]() -> asio::awaitable<void> {
    co_await shown->removeDuplicateAccounts();
    done = true;
  });
  runUntilIdle();
  EXPECT_FALSE(done);
  EXPECT_TRUE(sync_->forgotten.empty());
  EXPECT_EQ(storedIds().size(), 2u);
  free.set_value();
  runUntil([&] { return done; });
  EXPECT_EQ(storedIds(), std::set<std::int64_t>{*kept.id});
  ASSERT_EQ(shown->accounts.peek().size(), 1u);
  EXPECT_EQ(shown->accounts.peek()[0].id, kept.id);
  drain(background);
  shown.reset();
  runUntilIdle();
}

TEST_F(ReloadsTest, NoDuplicatesNoReload) {
  insert("ann@example.org", "imap.example.org", false);
  insert("ann@example.org", "imap.other.org", false);
  const auto counts = model().countsGeneration;
  removeDuplicates();
  EXPECT_EQ(model().countsGeneration, counts);
  EXPECT_EQ(eventReloads_, 0);
  EXPECT_TRUE(sync_->forgotten.empty());
}

TEST_F(ReloadsTest, EnteringTheModelOffTheMainThreadIsAProgrammingError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(std::thread([&] { model().syncEngineDidChange(); }).join(), "");
}

class Book : public ContactAddressSource {
 public:
  bool authorized = true;
  bool fails = false;
  std::vector<std::vector<std::string>> cards;
  bool isAuthorized() const override { return authorized; }
  std::vector<std::vector<std::string>> cardEmails() const override {
    if (fails) throw std::runtime_error("no access");
    return cards;
  }
};

TEST_F(ReloadsTest, ContactAddressesAreTheLowerCasedEmailsOfEveryCard) {
  auto book = std::make_shared<Book>();
  book->cards = {{"Ann@Example.org", "ann@work.example"}, {"ann@example.org"}, {}};
  bool done = false;
  auto m = model_;
  asio::co_spawn(
      asio::any_io_executor(main_->executor()),
      [m, book, &done]() -> asio::awaitable<void> {
        co_await m->installContactAddresses(book);
        done = true;
      },
      asio::detached);
  runUntil([&] { return done; });
  ASSERT_TRUE(sync_->provider);
  EXPECT_EQ(sync_->provider(), (std::set<std::string>{"ann@example.org", "ann@work.example"}));
  book->fails = true;
  EXPECT_TRUE(sync_->provider().empty());
  book->fails = false;
  book->authorized = false;
  EXPECT_TRUE(sync_->provider().empty());
}

TEST_F(ReloadsTest, SignatureReloadFallsBackToEmpty) {
  quenvale::Signature signature;
  signature.name = "Work";
  signature.html = "<p>Ann</p>";
  db_->saveSignature(signature);
  model().reloadSignatures();
  ASSERT_EQ(model().signatures.get().size(), 1u);
  EXPECT_EQ(model().signatures.get()[0].name, "Work");
}

TEST_F(ReloadsTest, SignaturesAreReadOffTheMainThread) {
  ServiceThread background;
  auto shown = modelOn(background);
  quenvale::Signature signature;
  signature.name = "Work";
  signature.html = "<p>Ann</p>";
  db_->saveSignature(signature);
  // The background executor busy: the main loop runs on and nothing is read yet.
  std::promise<void> free = background.hold();
  bool read = false;
  shown->spawn([&]() -> asio::awaitable<void> {
    co_await shown->readSignatures();
    read = true;
  });
  runUntilIdle();
  EXPECT_FALSE(read);
  EXPECT_TRUE(shown->signatures.peek().empty());
  free.set_value();
  runUntil([&] { return read; });
  ASSERT_EQ(shown->signatures.peek().size(), 1u);
  EXPECT_EQ(shown->signatures.peek()[0].name, "Work");
  drain(background);
  shown.reset();
  runUntilIdle();
}

}  // namespace
}  // namespace kestovar::testing
