#include "core/accounts/keychain_handoff.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/accounts/credential_store.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct KeychainHandoffTest : ::testing::Test {
  fs::path folder;
  fs::path file;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  const std::string maker = "MAKERTEAM1";

  void SetUp() override {
    char pattern[] = "/tmp/kestovar-handoff-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    file = folder / "Application Support" / KeychainHandoff::fileName;
  }
  void TearDown() override {
    KeychainHandoff::unregisterExport();
    fs::remove_all(folder);
  }
  KeychainHandoff::Outcome run(std::optional<std::string> team, bool exportEnabled,
                               std::shared_ptr<MemorySecrets> backend = nullptr) {
    return KeychainHandoff::run(team, exportEnabled, file, backend ? backend : secrets, maker);
  }
};

TEST_F(KeychainHandoffTest, NoTeamOrNoSwitchTouchesNothing) {
  CredentialStore::accounts(secrets).save("pw", "u@h");
  for (const auto& team : {std::optional<std::string>{}, std::optional<std::string>{""},
                           std::optional<std::string>{"$(DEVELOPMENT_TEAM)"}})
    EXPECT_EQ(run(team, true), KeychainHandoff::Outcome::nothing());
  EXPECT_EQ(run(maker, false), KeychainHandoff::Outcome::nothing());
  CredentialStore::accounts(secrets).save("pw2", "u@h");
  EXPECT_FALSE(fs::exists(file));
  // A default build carries no team and no switch.
  EXPECT_EQ(KeychainHandoff::buildTeamIdentifier(), std::nullopt);
  EXPECT_FALSE(KeychainHandoff::buildExportEnabled());
}

TEST_F(KeychainHandoffTest, TheMakersBuildExportsAndRewritesOnChange) {
  CredentialStore::accounts(secrets).save("pw", "u@h");
  CredentialStore::aiClients(secrets).save("token", "client");
  secrets->add({"org.other.app", "x", false}, SecretKeychain::dataProtection, "not ours");
  EXPECT_EQ(run(maker, true), (KeychainHandoff::Outcome{KeychainHandoff::Outcome::Kind::exported, 2}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(
      readAll(file),
      R"([{"account":"u@h","secret":"cHc=","service":"com.brennacott.kestovar.account","synchronizes":true},)"
      R"({"account":"client","secret":"dG9rZW4=","service":"com.brennacott.kestovar.aiclient","synchronizes":false}])");

  // Unchanged items: the file is not written again.
  auto before = fs::last_write_time(file);
  fs::last_write_time(file, before - std::chrono::hours(1));
  EXPECT_EQ(run(maker, true).count, 2);
  EXPECT_EQ(fs::last_write_time(file), before - std::chrono::hours(1));

  CredentialStore::accounts(secrets).save("new", "u@h");
  EXPECT_NE(readAll(file).find("bmV3"), std::string::npos);  // "new"
  auto written = fs::last_write_time(file);
  fs::last_write_time(file, written - std::chrono::hours(1));
  CredentialStore::accounts(secrets).deleteItem("never-there");
  EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1));

  // With nothing left the file goes.
  CredentialStore::accounts(secrets).deleteItem("u@h");
  CredentialStore::aiClients(secrets).deleteItem("client");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(run(maker, true), (KeychainHandoff::Outcome{KeychainHandoff::Outcome::Kind::exported, 0}));
}

TEST_F(KeychainHandoffTest, AnotherBuildImportsWhatItLacks) {
  CredentialStore::accounts(secrets).save("pw", "u@h");
  CredentialStore::accounts(secrets).save("pw2", "v@h");
  run(maker, true);
  KeychainHandoff::unregisterExport();
  // Add an item of a foreign service by hand: it is never imported.
  std::string text = readAll(file);
  text.insert(1, R"({"account":"x","secret":"eA==","service":"org.other","synchronizes":false,"extra":1},)");
  std::ofstream(file, std::ios::trunc) << text;

  auto other = std::make_shared<MemorySecrets>();
  CredentialStore::accounts(other).save("mine", "u@h");
  other->setFailingWrites([](const std::string& account) { return account == "v@h"; });
  EXPECT_EQ(run("OTHERTEAM2", false, other), (KeychainHandoff::Outcome{KeychainHandoff::Outcome::Kind::imported, 0}));
  EXPECT_TRUE(fs::exists(file));  // one save failed: kept for the next start
  EXPECT_EQ(CredentialStore::accounts(other).secret("u@h"), "mine");

  other->setFailingWrites(nullptr);
  EXPECT_EQ(run("OTHERTEAM2", false, other), (KeychainHandoff::Outcome{KeychainHandoff::Outcome::Kind::imported, 1}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(CredentialStore::accounts(other).secret("v@h"), "pw2");
  EXPECT_EQ(CredentialStore("org.other", true, false, other).secret("x"), std::nullopt);
}

TEST_F(KeychainHandoffTest, UnreadableFilesAreLeftAlone) {
  fs::create_directories(file.parent_path());
  for (const char* text :
       {"not json", R"([{"service":"com.brennacott.kestovar.account","account":"a"}])",
        R"([{"service":"com.brennacott.kestovar.account","account":"a","synchronizes":true,"secret":"!!"}])"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(run("OTHERTEAM2", false), KeychainHandoff::Outcome::nothing()) << text;
    EXPECT_EQ(readAll(file), text);
  }
  EXPECT_TRUE(secrets->items().empty());
}

}  // namespace
}  // namespace quenvale
