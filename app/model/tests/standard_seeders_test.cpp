/*
 * Builds the application model through makeAppModel with the standard seeders and checks what its
 * store then holds. The disk opener throws in both tests: in one the failure must surface as an
 * error message beside a store of demo accounts, in the other screenshot mode must fill a store
 * without an error from that opener. Settings stay in memory.
 */
#include <time.h>

#include "app/model/service_adapters.hpp"
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

class StandardSeedersTest : public MainLoopTest {
 protected:
  AppModel::Environment environment() {
    AppModel::Environment env;
    env.main = main_.get();
    env.clock = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
    env.settings = Settings::inMemory();
    return env;
  }
};

TEST_F(StandardSeedersTest, AFallbackStoreHoldsTheDemoAccountsOnly) {
  StoreOpeners openers;
  openers.disk = []() -> std::shared_ptr<quenvale::AppDatabase> { throw std::runtime_error("locked"); };
  auto model = makeAppModel(LaunchOptions{}, environment(), standardStoreSeeders(), openers);
  EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("The database could not be opened: locked"));
  const auto accounts = model->db()->accounts();
  ASSERT_EQ(accounts.size(), 2u);
  for (const auto& account : accounts) EXPECT_TRUE(account.isDemo);
  EXPECT_TRUE(model->db()->realAccounts().empty());
}

TEST_F(StandardSeedersTest, ScreenshotModeFillsTheStoreWithMailDatedFromNineFortyOne) {
  LaunchOptions options;
  options.screenshotMode = true;
  StoreOpeners openers;
  openers.disk = []() -> std::shared_ptr<quenvale::AppDatabase> { throw std::runtime_error("must not open"); };
  auto model = makeAppModel(options, environment(), standardStoreSeeders(), openers);
  EXPECT_FALSE(model->errorMessage.get());
  EXPECT_FALSE(model->db()->accounts().empty());
  // The newest screenshot message is not after 09:41 of today.
  quenvale::Date newest{};
  // Sorted by date, descending, with a limit of one, so the loop body runs at most once and sees
  // the newest row.
  for (const auto& row : model->db()->messages(quenvale::MailboxScope::everywhere(), std::nullopt, false, false,
                                               std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, 1)) {
    newest = row.date;
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(newest);
  std::tm local{};
  localtime_r(&t, &local);
  // Both sides are minutes since local midnight: 09:41 is 581, so a message at 09:30 (570) passes
  // and one at 10:00 (600) fails.
  EXPECT_LE(local.tm_hour * 60 + local.tm_min, 9 * 60 + 41);
}

}  // namespace
}  // namespace kestovar::testing
