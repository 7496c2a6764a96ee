// The Secret Service backend against a real gnome-keyring-daemon (started by with-keyring.sh on a
// private session bus).
#include <gtest/gtest.h>

#include "core/accounts/credential_store.hpp"

namespace quenvale {
namespace {

TEST(SecretService, StoresReadsReplacesAndDeletes) {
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

}  // namespace
}  // namespace quenvale
