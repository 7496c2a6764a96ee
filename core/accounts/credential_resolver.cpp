/*
 * Produces login credentials from stored secrets, with a mutex-guarded token cache in front of the
 * store for OAuth accounts. credential() takes tokens from the cache or through loadTokens(),
 * refreshes them if they are close to expiry and passes new ones to store(). tokens() runs the
 * same path and then reads the cache.
 */
#include "core/accounts/credential_resolver.hpp"

#include "core/support/localized.hpp"

namespace quenvale {

CredentialResolver::CredentialResolver(CredentialStore store, HTTPSession session)
    : CredentialResolver(std::move(store), std::move(session), Options{}) {}

CredentialResolver::CredentialResolver(CredentialStore store, HTTPSession session, Options options)
    : store_(std::move(store)), session_(std::move(session)), options_(std::move(options)) {}

// The override is asked first, and an empty answer falls through to the built-in choice. An empty
// client ID or another provider ends in notConfigured.
OAuthProvider CredentialResolver::providerFor(const Account& account) const {
  if (options_.providerFor) {
    if (auto provider = options_.providerFor(account)) return *provider;
  }
  switch (account.provider) {
    case MailProvider::gmail:
      if (!options_.googleClientId.empty()) return OAuthProvider::google(options_.googleClientId);
      break;
    case MailProvider::outlook:
      if (!options_.microsoftClientId.empty()) return OAuthProvider::microsoft(options_.microsoftClientId);
      break;
    default:
      break;
  }
  throw OAuthError::notConfigured(std::string(rawValue(account.provider)));
}

LoginCredential CredentialResolver::credential(const Account& account) {
  if (account.authType == AuthType::password) {
    auto secret = store_.secret(account.credentialKey());
    if (!secret) throw SyncError::missingPassword(account.email);
    return LoginCredential::password(account.username, *secret);
  }
  OAuthProvider provider = providerFor(account);
  const std::string key = account.credentialKey();
  std::optional<OAuthTokens> current;
  {
    std::lock_guard lock(mutex_);
    // Copies the tokens out so that the lock is released before the store or the network is used.
    if (auto it = cache_.find(key); it != cache_.end()) current = it->second;
  }
  if (!current) current = loadTokens(account);

  // With 119 seconds left the token is refreshed; with exactly 120 it is still used.
  if (current->expiresAt - options_.now() < std::chrono::seconds(refreshMargin)) {
    OAuthTokens fresh = provider.refresh(current->refreshToken, std::nullopt, session_, options_.now);
    // A refresh answer may leave out the scopes, so the known ones are carried over.
    if (!fresh.scopes) fresh.scopes = current->scopes;
    store(fresh, account);
    return LoginCredential::xoauth2(account.email, fresh.accessToken);
  }
  {
    std::lock_guard lock(mutex_);
    cache_[key] = *current;
  }
  return LoginCredential::xoauth2(account.email, current->accessToken);
}

std::optional<OAuthTokens> CredentialResolver::tokens(const Account& account) {
  if (account.authType == AuthType::password) return std::nullopt;
  // Called for its effect: it refreshes if needed and leaves the tokens in the cache.
  credential(account);
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(account.credentialKey()); it != cache_.end()) return it->second;
  return std::nullopt;
}

OAuthTokens CredentialResolver::loadTokens(const Account& account) {
  auto text = store_.secret(account.credentialKey());
  if (!text) throw SyncError::missingPassword(account.email);
  try {
    return OAuthTokens::fromJSONText(*text);
  } catch (const std::invalid_argument&) {
    // Unreadable tokens are reported like missing ones.
    throw SyncError::missingPassword(account.email);
  }
}

void CredentialResolver::store(const OAuthTokens& tokens, const Account& account) {
  // Saved first: if this throws, the cache keeps its previous entry.
  store_.saveTokens(tokens, account);
  std::lock_guard lock(mutex_);
  cache_[account.credentialKey()] = tokens;
}

void CredentialResolver::forgetTokens(const std::string& credentialKey) {
  std::lock_guard lock(mutex_);
  cache_.erase(credentialKey);
}

}  // namespace quenvale
