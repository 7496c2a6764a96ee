#include "core/accounts/credential_store.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

struct CredentialStoreTest : ::testing::Test {
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  CredentialStore accountStore = CredentialStore::accounts(secrets);
  CredentialStore legacy{CredentialStore::accountService, false, false, secrets};
};

TEST_F(CredentialStoreTest, MissingItemsAreNoError) {
  EXPECT_EQ(accountStore.secret("nobody@imap.example.test"), std::nullopt);
  EXPECT_NO_THROW(accountStore.deleteItem("nobody@imap.example.test"));
}

TEST_F(CredentialStoreTest, SavingTwiceKeepsOneItemWithTheFirstAttributes) {
  accountStore.save("first", "u@h");
  accountStore.save("second", "u@h");
  auto items = secrets->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data, "second");
  EXPECT_TRUE(items[0].attributes.synchronizable);
  // A store of local items only does not see the synchronisable one.
  EXPECT_EQ(CredentialStore(CredentialStore::accountService, true, false, secrets).secret("u@h"), std::nullopt);
}

TEST_F(CredentialStoreTest, ASynchronisingStoreReadsLocalItemsToo) {
  CredentialStore(CredentialStore::accountService, true, false, secrets).save("local", "u@h");
  EXPECT_EQ(accountStore.secret("u@h"), "local");
  accountStore.save("changed", "u@h");
  ASSERT_EQ(secrets->items().size(), 1u);
  EXPECT_FALSE(secrets->items()[0].attributes.synchronizable);
  accountStore.deleteItem("u@h");
  EXPECT_TRUE(secrets->items().empty());
}

TEST_F(CredentialStoreTest, IllFormedBytesReadBackWithReplacementCharacters) {
  secrets->add({CredentialStore::accountService, "u@h", true}, SecretKeychain::dataProtection, "pa\xffss");
  EXPECT_EQ(accountStore.secret("u@h"), "pa\xEF\xBF\xBDss");
}

TEST_F(CredentialStoreTest, FailuresCarryTheStatus) {
  secrets->setFailingWrites([](const std::string&) { return true; });
  try {
    accountStore.save("x", "u@h");
    FAIL();
  } catch (const CredentialStore::Failure& failure) {
    EXPECT_EQ(failure.status(), SecretStatus::refused);
    EXPECT_EQ(std::string(failure.what()), "Keychain error -25293: The write was refused");
  }
}

TEST_F(CredentialStoreTest, MigrationFromTheLegacyKeychain) {
  // A store without iCloud changes nothing.
  legacy.save("old", "a@h");
  legacy.migrateFromLocalKeychain("a@h");
  EXPECT_EQ(secrets->items().size(), 1u);

  // Only in the legacy keychain: moved.
  accountStore.migrateFromLocalKeychain("a@h");
  EXPECT_EQ(accountStore.secret("a@h"), "old");
  EXPECT_EQ(legacy.secret("a@h"), std::nullopt);

  // In both: neither changes.
  legacy.save("legacy", "b@h");
  accountStore.save("current", "b@h");
  accountStore.migrateFromLocalKeychain("b@h");
  EXPECT_EQ(legacy.secret("b@h"), "legacy");
  EXPECT_EQ(accountStore.secret("b@h"), "current");

  // A failed save leaves the legacy item in place.
  legacy.save("kept", "c@h");
  secrets->setFailingWrites([](const std::string& account) { return account == "c@h"; });
  accountStore.migrateFromLocalKeychain("c@h");
  EXPECT_EQ(legacy.secret("c@h"), "kept");
}

TEST_F(CredentialStoreTest, TokensReplaceThePasswordOfTheSameAccount) {
  Account account;
  account.username = "me@example.test";
  account.imapHost = "imap.example.test";
  accountStore.save("password", account.credentialKey());
  OAuthTokens tokens{"A", "R", Date{}, std::nullopt, std::nullopt};
  accountStore.saveTokens(tokens, account);
  ASSERT_EQ(secrets->items().size(), 1u);
  EXPECT_EQ(secrets->items()[0].attributes.account, "me@example.test@imap.example.test");
  EXPECT_EQ(OAuthTokens::fromJSONText(*accountStore.secret(account.credentialKey())), tokens);
}

}  // namespace
}  // namespace quenvale
