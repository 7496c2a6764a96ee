/*
 * Checks how a launch gets from the command line to a finished model. The options are taken out of
 * argv first, then a store is opened and seeded if it has no account, and the model is built
 * around it. A disk store that fails to open or to seed is replaced by one in memory, with an
 * alert, and screenshot mode goes to memory directly. The fixture replaces the seeders and the
 * disk opener with counting or failing ones, so the tests can tell which path ran. In the off-main
 * variant opening and seeding run on the background executor, and the model is made on the main
 * thread.
 */
#include <sys/stat.h>

#include <asio/io_context.hpp>

#include <thread>

#include "app/model/start/factory.hpp"
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

namespace fs = std::filesystem;
using quenvale::AppDatabase;

TEST(LaunchOptionsTest, ReadExactlyAndTakenOutBeforeGLibSeesThem) {
  struct Row {
    std::vector<std::string> arguments;
    bool screenshotMode;
    std::string scene;
    std::vector<std::string> left;
  };
  // Options match by exact case only. A scene option without a value is removed and the default
  // "inbox" stays. When the scene is given twice the first one wins, yet both pairs are removed.
  // The scene is read even without screenshot mode.
  const std::vector<Row> rows = {
      {{}, false, "inbox", {}},
      {{"--verbose", "-ScreenshotMode"}, true, "inbox", {"--verbose"}},
      {{"-screenshotmode"}, false, "inbox", {"-screenshotmode"}},
      {{"-ScreenshotMode", "-ScreenshotScene"}, true, "inbox", {}},
      {{"-ScreenshotScene", "search", "--x"}, false, "search", {"--x"}},
      {{"-ScreenshotScene", "a", "-ScreenshotScene", "b"}, false, "a", {}},
      {{"-TidyContacts", "file.eml"}, false, "inbox", {"file.eml"}},
  };
  for (const auto& row : rows) {
    // argv points into these strings, so the vector has to be complete before the pointers are
    // collected: growing it later could move them.
    std::vector<std::string> storage = {"pelwyn"};
    storage.insert(storage.end(), row.arguments.begin(), row.arguments.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    // Shortens the array in place and lowers argc, which is why both are read again below.
    LaunchOptions options = LaunchOptions::take(argc, argv.data());
    EXPECT_EQ(options.screenshotMode, row.screenshotMode);
    EXPECT_EQ(options.screenshotScene, row.scene);
    std::vector<std::string> left;
    for (int i = 1; i < argc; ++i) left.emplace_back(argv[i]);
    EXPECT_EQ(left, row.left);
    // The closing null must move down with the arguments, since argv[argc] is a null pointer by
    // the C++ standard and code may stop there.
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_STREQ(argv[0], "pelwyn");
  }
}

// GLib reads a word with a single dash as a row of one-letter options and would reject
// "-ScreenshotMode" as unknown. Taking these words out first lets the rest parse.
TEST(LaunchOptionsTest, GLibsOptionParsingAcceptsWhatIsLeft) {
  std::vector<std::string> storage = {"pelwyn", "-ScreenshotMode", "-ScreenshotScene", "compose", "--verbose"};
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  const LaunchOptions options = LaunchOptions::take(argc, argv.data());
  EXPECT_TRUE(options.screenshotMode);
  EXPECT_EQ(options.screenshotScene, "compose");

  gboolean verbose = FALSE;
  // The empty second entry marks the end of the table for GLib.
  GOptionEntry entries[] = {{"verbose", 0, 0, G_OPTION_ARG_NONE, &verbose, "", nullptr}, {}};
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_add_main_entries(context, entries, nullptr);
  // The parser wants the address of a char** variable, which the vector's data() alone cannot
  // provide.
  char** args = argv.data();
  GError* error = nullptr;
  EXPECT_TRUE(g_option_context_parse(context, &argc, &args, &error)) << (error ? error->message : "");
  g_clear_error(&error);
  g_option_context_free(context);
  EXPECT_TRUE(verbose);
}

class FactoryTest : public MainLoopTest {
 protected:
  FactoryTest() {
    clock_ = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
    // Adds an account on purpose: that is what makes a second launch on the same store skip the
    // seeding.
    seeders_.sample = [this](AppDatabase& db, quenvale::Date at) {
      ++samples_;
      seededAt_ = at;
      quenvale::Account demo = quenvale::Account::make(
          std::nullopt, "demo@example.org", std::nullopt, "Demo", "Demo", "imap.example.org", 993,
          quenvale::ConnectionSecurity::tls, "smtp.example.org", 465, quenvale::ConnectionSecurity::tls,
          quenvale::AuthType::password, quenvale::MailProvider::generic, at, true);
      db.addAccount(demo);
    };
    seeders_.screenshot = [this](AppDatabase&, quenvale::Date at) {
      ++screenshots_;
      seededAt_ = at;
      throw std::runtime_error("half built");  // ignored: the launch goes on
    };
    openers_.disk = [this] { return AppDatabase::openShared(root_ / "Kestovar"); };
  }

  // Builds new in-memory settings on each call, so two launches in one test share nothing but the
  // store on disk and the clock.
  AppModel::Environment environment() {
    AppModel::Environment env;
    env.main = main_.get();
    env.clock = clock_;
    env.settings = Settings::inMemory();
    return env;
  }

  // Stands before root_, which is a reference into it.
  TemporaryFolder folder_;
  const fs::path& root_ = folder_.path;
  std::shared_ptr<FakeClock> clock_;
  StoreSeeders seeders_;
  StoreOpeners openers_;
  int samples_ = 0;
  int screenshots_ = 0;
  quenvale::Date seededAt_{};
};

TEST_F(FactoryTest, AFirstLaunchSeedsTheDiskStoreOnceAndShowsNoAlert) {
  auto model = makeAppModel(LaunchOptions{}, environment(), seeders_, openers_);
  EXPECT_EQ(samples_, 1);
  EXPECT_EQ(seededAt_, clock_->now());
  EXPECT_FALSE(model->errorMessage.get());
  EXPECT_FALSE(model->environment().screenshotMode);
  EXPECT_TRUE(fs::exists(root_ / "Kestovar" / "kestovar.sqlite"));
  // Lets go of the first model before the same folder is opened again, as a second start of the
  // program would.
  model.reset();
  // A store that holds an account is not seeded again.
  model = makeAppModel(LaunchOptions{}, environment(), seeders_, openers_);
  EXPECT_EQ(samples_, 1);
}

TEST_F(FactoryTest, AnUnusableDiskStoreFallsBackToMemoryWithTheAlert) {
  // A file where the store's folder should be.
  std::ofstream(root_ / "Kestovar") << "not a folder";
  auto model = makeAppModel(LaunchOptions{}, environment(), seeders_, openers_);
  ASSERT_TRUE(model->errorMessage.get());
  EXPECT_TRUE(model->errorMessage.get()->starts_with("The database could not be opened: "));
  // The text must go on after the fixed words, with the reason for the failure.
  EXPECT_GT(model->errorMessage.get()->size(), std::string("The database could not be opened: ").size());
  // The disk store never opened, so this one seeding was of the store in memory.
  EXPECT_EQ(samples_, 1);
  EXPECT_EQ(model->db()->accounts().size(), 1u);
}

TEST_F(FactoryTest, AFailingSeedFallsBackToo) {
  seeders_.sample = [this](AppDatabase&, quenvale::Date) {
    // The first call is for the disk store and fails, the second is for the memory store and
    // succeeds. The text of the exception ends up in the alert.
    if (++samples_ == 1) throw std::runtime_error("disk full");
  };
  auto model = makeAppModel(LaunchOptions{}, environment(), seeders_, openers_);
  EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("The database could not be opened: disk full"));
  EXPECT_EQ(samples_, 2);
}

TEST_F(FactoryTest, ScreenshotModeUsesMemoryAndNeverOpensTheDisk) {
  // Any attempt to open the disk would throw, and the missing alert below shows that none was
  // made.
  openers_.disk = []() -> std::shared_ptr<AppDatabase> { throw std::runtime_error("must not open"); };
  LaunchOptions options;
  options.screenshotMode = true;
  auto model = makeAppModel(options, environment(), seeders_, openers_);
  // The seeder counted itself and then threw. Unlike a failing sample seed, this raises no alert.
  EXPECT_EQ(screenshots_, 1);
  EXPECT_EQ(samples_, 0);
  EXPECT_EQ(seededAt_, clock_->now());
  EXPECT_FALSE(model->errorMessage.get());
  EXPECT_TRUE(model->environment().screenshotMode);
  EXPECT_FALSE(fs::exists(root_ / "Kestovar"));
}

TEST_F(FactoryTest, OffTheMainThreadTheStoreOpensInTheBackgroundAndTheModelArrivesOnTheMainThread) {
  struct Case {
    const char* name;
    bool screenshotMode;
    bool failingSeed;
    std::optional<std::string> alert;
  };
  const std::vector<Case> cases = {
      {"the disk store", false, false, std::nullopt},
      {"the fallback", false, true, "The database could not be opened: disk full"},
      {"screenshot mode", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    std::thread::id openedOn;
    // Captures variables that live for one round of the loop, so the opener and the sample seeder
    // have to be set anew each time.
    openers_.disk = [&] {
      openedOn = std::this_thread::get_id();
      return AppDatabase::openShared(folder.path / "Kestovar");
    };
    samples_ = screenshots_ = 0;
    seeders_.sample = [&](AppDatabase&, quenvale::Date) {
      if (++samples_ == 1 && c.failingSeed) throw std::runtime_error("disk full");
    };
    asio::io_context background;  // stepped by hand
    auto env = environment();
    env.background = background.get_executor();
    LaunchOptions options;
    options.screenshotMode = c.screenshotMode;
    std::shared_ptr<AppModel> model;
    bool onMain = false;
    makeAppModelOffMain(options, env, seeders_, openers_, [&](std::shared_ptr<AppModel> made) {
      onMain = main_->isCurrentThread();
      model = std::move(made);
    });
    // Runs the main loop alone first. As the background context has not been started, opening or
    // seeding here would mean it happened on the main thread.
    runUntilIdle();
    EXPECT_EQ(samples_ + screenshots_, 0) << "nothing opened or seeded before the background ran";
    // run() returns once the context has no work left, so after the join the store is open and
    // seeded, and openedOn can be read without a lock.
    std::thread reader([&] { background.run(); });
    reader.join();
    EXPECT_FALSE(model) << "the state object is made on the main thread";
    // The background has posted the making of the model to the main loop, and this step carries it
    // out.
    runUntilIdle();
    ASSERT_TRUE(model);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(model->errorMessage.get(), c.alert);
    EXPECT_EQ(model->environment().screenshotMode, c.screenshotMode);
    EXPECT_EQ(screenshots_, c.screenshotMode ? 1 : 0);
    if (!c.screenshotMode) {
      EXPECT_NE(openedOn, std::this_thread::get_id());
      // In the fallback case the disk store opens, its seed fails, and the memory store is seeded
      // next, which makes two calls.
      EXPECT_EQ(samples_, c.failingSeed ? 2 : 1);
    }
  }
}

TEST_F(FactoryTest, TheInitialiserAssignsTheRecordsReadWithTheOpeningAtItsOwnSteps) {
  {
    // Lives in a block of its own so that this handle is gone before the launch. The account in it
    // also keeps the sample seeder from running.
    auto db = openers_.disk();
    db->addAccount(quenvale::Account::make(std::nullopt, "ada@example.org", std::nullopt, "Ada", "", "imap.example.org",
                                           993, quenvale::ConnectionSecurity::tls, "smtp.example.org", 465,
                                           quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                                           quenvale::MailProvider::generic, clock_->now(), false));
    quenvale::Signature signature;
    signature.name = "Short";
    signature.html = "Ada";
    db->saveSignature(signature);
  }
  ServiceThread background;
  auto env = environment();
  env.background = background.io.get_executor();
  std::shared_ptr<AppModel> model;
  makeAppModelOffMain(LaunchOptions{}, env, seeders_, openers_, [&](std::shared_ptr<AppModel> made) { model = made; });
  runUntil([&] { return model != nullptr; });
  // Written after the opening: the initialiser assigns what was read with it, reading nothing
  // of it again on the main thread.
  model->db()->saveSignature(quenvale::Signature{std::nullopt, "Later", "", clock_->now()});

  std::vector<std::string> order;
  auto& registrar = model->registrar();
  // The callbacks record the sequence of assignments and must be registered before initialise, or
  // the first ones would be missed.
  registrar.onEveryChange(model->accounts.id(), [&] { order.push_back("accounts"); });
  registrar.onEveryChange(model->signatures.id(), [&] { order.push_back("signatures"); });
  registrar.onEveryChange(model->smartCounts.id(), [&] { order.push_back("counts"); });
  model->initialise(LaunchServices{});
  order.push_back("returned");
  EXPECT_FALSE(model->errorMessage.get());
  ASSERT_EQ(model->accounts.peek().size(), 1u);
  EXPECT_EQ(model->accounts.peek()[0].email, "ada@example.org");
  ASSERT_EQ(model->signatures.peek().size(), 1u);
  // The store holds two signatures by now. Seeing only "Short" shows that the records read at the
  // opening were assigned, not a fresh read.
  EXPECT_EQ(model->signatures.peek()[0].name, "Short");
  runUntil([&] { return !model->smartCounts.peek().empty(); });
  // Accounts and signatures are assigned before initialise returns, so they are there at once. The
  // counts arrive later through the main loop, hence the wait before this check.
  EXPECT_EQ(order, (std::vector<std::string>{"accounts", "signatures", "returned", "counts"}));
  // A later reload reads the store again.
  model->reloadSignatures();
  EXPECT_EQ(model->signatures.peek().size(), 2u);
  model.reset();
  drain(background);
}

}  // namespace
}  // namespace kestovar::testing
