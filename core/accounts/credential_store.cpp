/*
 * Reads, writes and removes secrets through a backend, turning its status codes into an empty
 * result or a Failure. query() derives from the two switches which keychain and which items a call
 * addresses, and secret(), save() and deleteItem() all go through it. Successful changes to an
 * iCloud store also refresh the handoff export.
 */
#include "core/accounts/credential_store.hpp"

#include "core/accounts/keychain_handoff.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

// The backend's own message wins; the fixed texts are used only when it is empty.
std::string statusMessage(const SecretStatus& status) {
  if (!status.message.empty()) return status.message;
  switch (status.code) {
    case SecretStatus::itemNotFound:
      return "The specified item could not be found in the keychain.";
    case SecretStatus::duplicateItem:
      return "The specified item already exists in the keychain.";
    case SecretStatus::notAvailable:
      return "No keychain is available.";
    case SecretStatus::refused:
      return "The user name or passphrase you entered is not correct.";
    default:
      return "unknown";
  }
}

// Valid text is returned unchanged. Otherwise the round trip through UTF-32 yields well-formed
// UTF-8.
std::string repairedUTF8(const std::string& bytes) {
  if (unicode::isValidUtf8(bytes)) return bytes;
  return unicode::toUtf8(unicode::toUtf32(bytes));
}

}  // namespace

CredentialStore::Failure::Failure(const SecretStatus& status)
    : std::runtime_error("Keychain error " + std::to_string(status.code) + ": " + statusMessage(status)),
      status_(status.code) {}

CredentialStore::CredentialStore(std::string service, bool iCloud, bool synchronizes,
                                 std::shared_ptr<SecretBackend> backend)
    : service_(std::move(service)), iCloud_(iCloud), synchronizes_(synchronizes), backend_(std::move(backend)) {}

CredentialStore CredentialStore::accounts(std::shared_ptr<SecretBackend> backend) {
  return CredentialStore(accountService, true, true, std::move(backend));
}
CredentialStore CredentialStore::aiProviders(std::shared_ptr<SecretBackend> backend) {
  return CredentialStore(aiProviderService, true, true, std::move(backend));
}
CredentialStore CredentialStore::aiClients(std::shared_ptr<SecretBackend> backend) {
  return CredentialStore(aiClientService, true, false, std::move(backend));
}

// For example, aiClients() sets iCloud but not synchronizes, so it addresses local items in the
// data-protection keychain.
SecretQuery CredentialStore::query(const std::string& key) const {
  if (!iCloud_) return legacyQuery(key);
  return SecretQuery{service_, key, SecretKeychain::dataProtection, synchronizes_ ? SyncMatch::any : SyncMatch::local};
}

SecretQuery CredentialStore::legacyQuery(const std::string& key) const {
  return SecretQuery{service_, key, SecretKeychain::legacy, SyncMatch::any};
}

std::optional<std::string> CredentialStore::secret(const std::string& key) const {
  std::string data;
  SecretStatus status = backend_->find(query(key), data);
  if (status.code == SecretStatus::itemNotFound) return std::nullopt;
  if (!status.ok()) throw Failure(status);
  return repairedUTF8(data);
}

// Tries an update first and adds an item only when none exists. Any other failure throws before
// the export is refreshed.
void CredentialStore::save(const std::string& secret, const std::string& key) const {
  SecretStatus status = backend_->update(query(key), secret);
  if (status.code == SecretStatus::itemNotFound) {
    // Without iCloud the synchronizes switch has no effect, so a legacy item is never marked
    // synchronisable.
    SecretItemAttributes item{service_, key, iCloud_ && synchronizes_};
    status = backend_->add(item, iCloud_ ? SecretKeychain::dataProtection : SecretKeychain::legacy, secret);
  }
  if (!status.ok()) throw Failure(status);
  if (iCloud_) KeychainHandoff::refreshExport();
}

void CredentialStore::deleteItem(const std::string& key) const {
  SecretStatus status = backend_->remove(query(key));
  // Nothing changed, so the export is not refreshed either.
  if (status.code == SecretStatus::itemNotFound) return;
  if (!status.ok()) throw Failure(status);
  if (iCloud_) KeychainHandoff::refreshExport();
}

void CredentialStore::migrateFromLocalKeychain(const std::string& key) const {
  if (!iCloud_) return;
  try {
    // A secret already in this store wins: the legacy one is neither copied nor removed.
    if (secret(key)) return;
  } catch (const Failure&) {
    // A failed read counts as "not there".
  }
  std::string data;
  if (!backend_->find(legacyQuery(key), data).ok()) return;
  try {
    save(repairedUTF8(data), key);
  } catch (const Failure&) {
    return;  // the legacy item stays until the secret is safely in this store
  }
  // Runs only after save() succeeded. The result is ignored, because a leftover legacy item is not
  // read again while this store can return its own secret.
  backend_->remove(legacyQuery(key));
}

void CredentialStore::saveTokens(const OAuthTokens& tokens, const Account& account) const {
  save(repairedUTF8(tokens.jsonText()), account.credentialKey());
}

}  // namespace quenvale
