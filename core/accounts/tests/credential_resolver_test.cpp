/*
 * Checks how CredentialResolver turns an account into a login credential, using an in-memory
 * secret store and a local HTTPS server as the token endpoint. A test puts a password or tokens
 * into the store, asks a resolver made by the fixture, and then looks at the credential, the
 * requests the server saw and what the store holds afterwards. Resolvers from one fixture share
 * the store but keep their own token caches, so a change made behind a resolver's back shows only
 * after forgetTokens() or in a new resolver. Time is fixed, which makes expiry exact to the
 * second.
 */
#include "core/accounts/credential_resolver.hpp"

#include <gtest/gtest.h>

#include "testing/https/https_server.hpp"

namespace quenvale {
namespace {

using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using kestovar::testing::HTTPSTestServer;
using kestovar::testing::TestCertificates;

const Date now = Date(std::chrono::seconds(1'800'000'000));

Account oauthAccount(MailProvider provider = MailProvider::outlook) {
  Account account;
  account.email = "me@example.test";
  account.username = "me@example.test";
  account.imapHost = "imap.example.test";
  account.authType = AuthType::oauth2;
  account.provider = provider;
  return account;
}

// The server's handler reads answer and status through this, so both are declared before it and
// outlive it.
struct CredentialResolverTest : ::testing::Test {
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  CredentialStore store = CredentialStore::accounts(secrets);
  std::string answer = R"({"access_token":"NEW","expires_in":3600})";
  int status = 200;
  // The handler looks at status and answer for each request, so a test can change the reply after
  // the server has started.
  HTTPSTestServer server{[this](const HTTPExchange&) { return HTTPReply{status, answer}; }};

  // Each call gives a resolver with an empty cache over the same store.
  CredentialResolver resolver() {
    HTTPSession::Options http;
    // Makes the client accept the test server's certificate, which the token request over HTTPS
    // depends on.
    http.caFile = TestCertificates::shared().caFile.string();
    CredentialResolver::Options options;
    options.microsoftClientId = "ms-client";
    options.googleClientId = "";
    options.now = [] { return now; };
    // Copied into the closure, because the options keep providerFor after this function has
    // returned.
    std::string tokenURL = server.baseURL() + "/token";
    options.providerFor = [tokenURL](const Account& account) -> std::optional<OAuthProvider> {
      // No provider means that sign-in is not configured; here that applies to everything but
      // Outlook.
      if (account.provider != MailProvider::outlook) return std::nullopt;
      auto provider = OAuthProvider::microsoft("ms-client");
      provider.tokenURL = tokenURL;
      return provider;
    };
    return CredentialResolver(store, HTTPSession(http), options);
  }

  // expiresIn counts from the fixed now and may be negative for a token that has already expired.
  void storeTokens(std::chrono::seconds expiresIn, std::optional<std::vector<std::string>> scopes = {}) {
    store.saveTokens(OAuthTokens{"OLD", "REFRESH", now + expiresIn, std::nullopt, scopes}, oauthAccount());
  }
};

TEST_F(CredentialResolverTest, PasswordAccounts) {
  Account account = oauthAccount(MailProvider::generic);
  account.authType = AuthType::password;
  auto r = resolver();
  try {
    r.credential(account);
    FAIL();
  } catch (const SyncError& error) {
    EXPECT_EQ(std::string(error.what()), "No password in the Keychain for me@example.test");
  }
  // The same resolver failed a moment ago and now finds the password, so a missing one is not
  // remembered.
  store.save("secret", account.credentialKey());
  EXPECT_EQ(r.credential(account), LoginCredential::password("me@example.test", "secret"));
  int reads = secrets->readCount();
  EXPECT_EQ(r.tokens(account), std::nullopt);
  EXPECT_EQ(secrets->readCount(), reads);  // a password account's tokens need no store read
}

TEST_F(CredentialResolverTest, RefreshesOnlyWithinTwoMinutesOfExpiry) {
  // The limit is 120 seconds: with 121 left the stored token is used as it is, with 119 it is
  // refreshed, and -3600 is a token that expired an hour ago.
  const std::pair<int, bool> cases[] = {{121, false}, {119, true}, {-3600, true}};
  for (const auto& [seconds, refreshes] : cases) {
    storeTokens(std::chrono::seconds(seconds), std::vector<std::string>{"kept"});
    // A new resolver for each case, since a cached token from the previous one would hide what was
    // just stored.
    auto r = resolver();
    // The server's list of requests grows over all cases, so only the difference tells what this
    // one caused.
    auto before = server.requests().size();
    auto credential = r.credential(oauthAccount());
    EXPECT_EQ(server.requests().size() - before, refreshes ? 1u : 0u) << seconds;
    EXPECT_EQ(credential.asXOAuth2()->accessToken, refreshes ? "NEW" : "OLD") << seconds;
    EXPECT_EQ(credential.asXOAuth2()->email, "me@example.test");
    if (refreshes) {
      // Stored before it was handed out, with the old refresh token and scopes.
      auto stored = OAuthTokens::fromJSONText(*store.secret(oauthAccount().credentialKey()));
      EXPECT_EQ(stored.accessToken, "NEW");
      // The server's answer names neither a refresh token nor scopes, so the stored ones have to
      // be carried over; losing the refresh token would make the next refresh impossible.
      EXPECT_EQ(stored.refreshToken, "REFRESH");
      EXPECT_EQ(stored.scopes, std::vector<std::string>{"kept"});
      EXPECT_EQ(server.requests().back().body, "grant_type=refresh_token&refresh_token=REFRESH&client_id=ms-client");
    }
  }
}

TEST_F(CredentialResolverTest, ARejectedRefreshKeepsTheOldTokens) {
  // Ten seconds left is inside the two-minute window, so a refresh is certain to be tried.
  storeTokens(std::chrono::seconds(10));
  status = 400;
  answer = R"({"error":"invalid_grant"})";
  auto r = resolver();
  EXPECT_THROW(r.credential(oauthAccount()), OAuthError);
  // The refused refresh must not touch the stored item, which still holds the refresh token for a
  // later try.
  EXPECT_EQ(OAuthTokens::fromJSONText(*store.secret(oauthAccount().credentialKey())).accessToken, "OLD");
}

TEST_F(CredentialResolverTest, UnconfiguredProvidersFailBeforeTheStore) {
  for (auto provider : {MailProvider::icloud, MailProvider::gmail, MailProvider::generic}) {
    auto r = resolver();
    int reads = secrets->readCount();
    try {
      r.credential(oauthAccount(provider));
      FAIL();
    } catch (const OAuthError& error) {
      EXPECT_EQ(error.kind(), OAuthError::Kind::notConfigured);
      EXPECT_EQ(std::string(error.what()),
                "Sign in with " + std::string(rawValue(provider)) + " is not configured yet.");
    }
    // An unchanged read count shows that the provider is checked before any secret is fetched.
    EXPECT_EQ(secrets->readCount(), reads);
  }
}

TEST_F(CredentialResolverTest, MissingOrBrokenTokenItems) {
  auto r = resolver();
  // Nothing is stored at first, then something that is not token JSON. Both end in SyncError,
  // unlike an unconfigured provider, which gives OAuthError.
  EXPECT_THROW(r.credential(oauthAccount()), SyncError);
  store.save("not token json", oauthAccount().credentialKey());
  EXPECT_THROW(r.credential(oauthAccount()), SyncError);
}

TEST_F(CredentialResolverTest, TwoResolversShareTheStoreButNotTheirCaches) {
  storeTokens(std::chrono::seconds(3600));
  auto first = resolver();
  auto second = resolver();
  // store() writes to the shared store and to this resolver's own cache. The second resolver loads
  // the tokens on first use and then keeps them, so the later write does not reach it.
  first.store(OAuthTokens{"FIRST", "R1", now + std::chrono::hours(1), std::nullopt, std::nullopt}, oauthAccount());
  EXPECT_EQ(second.tokens(oauthAccount())->accessToken, "FIRST");  // loaded from the store
  first.store(OAuthTokens{"LATER", "R2", now + std::chrono::hours(1), std::nullopt, std::nullopt}, oauthAccount());
  EXPECT_EQ(second.tokens(oauthAccount())->accessToken, "FIRST");  // its own cache
}

TEST_F(CredentialResolverTest, ForgottenTokensAreReadFromTheStoreAgain) {
  storeTokens(std::chrono::seconds(3600));
  auto r = resolver();
  EXPECT_EQ(r.credential(oauthAccount()).asXOAuth2()->accessToken, "OLD");
  // Another writer replaces the stored item: the cache still answers with what it holds.
  store.saveTokens(OAuthTokens{"STORED", "R2", now + std::chrono::hours(1), std::nullopt, std::nullopt},
                   oauthAccount());
  EXPECT_EQ(r.credential(oauthAccount()).asXOAuth2()->accessToken, "OLD");
  r.forgetTokens(Account{}.credentialKey());  // another key: nothing changes
  EXPECT_EQ(r.credential(oauthAccount()).asXOAuth2()->accessToken, "OLD");
  // The matching key drops the cached tokens, so the next call reads the item the other writer
  // left. It has an hour to run, so no refresh comes in between.
  r.forgetTokens(oauthAccount().credentialKey());
  EXPECT_EQ(r.credential(oauthAccount()).asXOAuth2()->accessToken, "STORED");
  // A password stored in place of the tokens is not token JSON: no stale token is handed out.
  store.save("a new password", oauthAccount().credentialKey());
  r.forgetTokens(oauthAccount().credentialKey());
  EXPECT_THROW(r.credential(oauthAccount()), SyncError);
}

}  // namespace
}  // namespace quenvale
