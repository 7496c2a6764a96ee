#pragma once
// CredentialResolver: turns an account into a LoginCredential. Password accounts read their
// password from the account store; OAuth accounts keep their tokens in a memory cache, load them
// from the store on first use and refresh the access token at the provider when fewer than 120
// seconds remain, writing the new tokens to the store before handing the token out.
//
// Thread-safe; operations may run at once. The cache is touched under a private lock that is never
// held across a store call or a token request, so a second caller for the same account may start
// a refresh of its own meanwhile; the last refresh to finish wins. Calls block on the secret store
// and the token endpoint: run them off the user-interface thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/accounts/credential_store.hpp"
#include "core/accounts/login_credential.hpp"
#include "core/accounts/oauth.hpp"
#include "core/model/account.hpp"
#include "core/support/http_client.hpp"

namespace quenvale {

class CredentialResolver {
 public:
  struct Options {
    /// Overrides the provider of an OAuth account (tests point it at their own token endpoint).
    std::function<std::optional<OAuthProvider>(const Account&)> providerFor;
    std::string googleClientId = OAuthClients::google;
    std::string microsoftClientId = OAuthClients::microsoft;
    NowFunction now = systemNow;
  };

  CredentialResolver(CredentialStore store, HTTPSession session);
  CredentialResolver(CredentialStore store, HTTPSession session, Options options);

  /// The account's current tokens (refreshed when needed), or nothing for a password account.
  std::optional<OAuthTokens> tokens(const Account& account);
  /// Throws SyncError (missingPassword), OAuthError, CredentialStore::Failure, HTTPError or
  /// std::invalid_argument (an answer that is not token JSON).
  LoginCredential credential(const Account& account);
  /// Reads the tokens from the store; SyncError::missingPassword when none or not token JSON.
  OAuthTokens loadTokens(const Account& account);
  /// Writes the tokens to the store, then to the cache.
  void store(const OAuthTokens& tokens, const Account& account);
  /// Drops the cached tokens under a credential key (the store keeps what it holds): the next
  /// credential of that account is read from the store again.
  void forgetTokens(const std::string& credentialKey);

  /// Seconds before expiry at which the access token is refreshed.
  static constexpr int refreshMargin = 120;

 private:
  OAuthProvider providerFor(const Account& account) const;

  CredentialStore store_;
  HTTPSession session_;
  Options options_;
  std::mutex mutex_;
  std::map<std::string, OAuthTokens> cache_;
};

}  // namespace quenvale
