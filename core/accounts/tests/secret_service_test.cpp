// The Secret Service backend against a real gnome-keyring-daemon (started by with-keyring.sh on a
// private session bus).
#include <gtest/gtest.h>

#include "core/accounts/credential_store.hpp"
#include "core/accounts/keychain_handoff.hpp"

#include <fstream>

namespace quenvale {
namespace {

TEST(AccountsSecretService, StoresReadsReplacesAndDeletes) {
  auto backend = makeSecretServiceBackend();
  auto store = CredentialStore::accounts(backend);
  EXPECT_EQ(store.secret("nobody@imap.example.test"), std::nullopt);
  EXPECT_NO_THROW(store.deleteItem("nobody@imap.example.test"));

  store.save("first", "me@imap.example.test");
  store.save("second ✓", "me@imap.example.test");
  EXPECT_EQ(store.secret("me@imap.example.test"), "second ✓");
  std::vector<SecretItemAttributes> items;
  ASSERT_TRUE(backend->list(SecretKeychain::dataProtection, items).ok());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].synchronizable);

  // A local item is found by a synchronising store and keeps its mark when replaced.
  CredentialStore local(CredentialStore::accountService, true, false, backend);
  local.save("local", "other@imap.example.test");
  EXPECT_EQ(store.secret("other@imap.example.test"), "local");
  store.save("replaced", "other@imap.example.test");
  EXPECT_EQ(local.secret("other@imap.example.test"), "replaced");

  // Other services and the legacy keychain are separate.
  EXPECT_EQ(CredentialStore::aiProviders(backend).secret("me@imap.example.test"), std::nullopt);
  CredentialStore legacy(CredentialStore::accountService, false, false, backend);
  legacy.save("old", "moved@imap.example.test");
  EXPECT_EQ(store.secret("moved@imap.example.test"), std::nullopt);
  store.migrateFromLocalKeychain("moved@imap.example.test");
  EXPECT_EQ(store.secret("moved@imap.example.test"), "old");
  EXPECT_EQ(legacy.secret("moved@imap.example.test"), std::nullopt);

  // Bytes that are not UTF-8 read back with replacement characters.
  ASSERT_TRUE(
      backend->add({CredentialStore::accountService, "bytes@h", true}, SecretKeychain::dataProtection, "a\xff").ok());
  EXPECT_EQ(store.secret("bytes@h"), "a\xEF\xBF\xBD");

  for (const char* key : {"me@imap.example.test", "other@imap.example.test", "moved@imap.example.test", "bytes@h"})
    store.deleteItem(key);
  EXPECT_EQ(store.secret("me@imap.example.test"), std::nullopt);
}

TEST(AccountsSecretService, TheHandOffCarriesItemsBetweenTwoBuilds) {
  auto backend = makeSecretServiceBackend();
  CredentialStore::accounts(backend).save("handed over", "h@imap.example.test");
  CredentialStore::aiClients(backend).save("client token", "client");
  auto file = KeychainHandoff::defaultFile();  // under the temporary home of the test
  auto exported = KeychainHandoff::run(std::string("MAKERTEAM1"), true, file, backend, "MAKERTEAM1");
  EXPECT_EQ(exported, (KeychainHandoff::Outcome{KeychainHandoff::Outcome::Kind::exported, 2}));
  KeychainHandoff::unregisterExport();

  // The other build finds what it lacks.
  CredentialStore::accounts(backend).deleteItem("h@imap.example.test");
  auto imported = KeychainHandoff::run(std::string("OTHERTEAM2"), false, file, backend, "MAKERTEAM1");
  EXPECT_EQ(imported, (KeychainHandoff::Outcome{KeychainHandoff::Outcome::Kind::imported, 1}));
  EXPECT_EQ(CredentialStore::accounts(backend).secret("h@imap.example.test"), "handed over");
  EXPECT_FALSE(std::filesystem::exists(file));
  CredentialStore::accounts(backend).deleteItem("h@imap.example.test");
  CredentialStore::aiClients(backend).deleteItem("client");
}

}  // namespace
}  // namespace quenvale
