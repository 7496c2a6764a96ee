#pragma once
// CredentialStore: the one place where secrets are read and written (mail passwords, OAuth
// token JSON, CalDAV passwords, AI provider keys, AI client tokens). A small value naming a
// service and two switches; every operation is one call into the secret backend. A missing item
// is never an error.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/accounts/oauth.hpp"
#include "core/accounts/secret_backend.hpp"
#include "core/model/account.hpp"

namespace quenvale {

class CredentialStore {
 public:
  /// A failed call of the secret store: "Keychain error <status>: <message>".
  class Failure : public std::runtime_error {
   public:
    explicit Failure(const SecretStatus& status);
    int status() const { return status_; }

   private:
    int status_;
  };

  static constexpr const char* accountService = "com.brennacott.kestovar.account";
  static constexpr const char* aiProviderService = "com.brennacott.kestovar.aiprovider";
  static constexpr const char* aiClientService = "com.brennacott.kestovar.aiclient";

  /// `iCloud`: the data-protection keychain (else the legacy local one). `synchronizes` (only
  /// with `iCloud`): new items are synchronisable, and reads, updates and deletes match
  /// synchronisable and local items alike.
  CredentialStore(std::string service, bool iCloud, bool synchronizes,
                  std::shared_ptr<SecretBackend> backend = defaultSecretBackend());

  /// Mail passwords and OAuth tokens (synchronised).
  static CredentialStore accounts(std::shared_ptr<SecretBackend> backend = defaultSecretBackend());
  static CredentialStore aiProviders(std::shared_ptr<SecretBackend> backend = defaultSecretBackend());
  /// Tokens of outside AI clients (data-protection keychain, not synchronised).
  static CredentialStore aiClients(std::shared_ptr<SecretBackend> backend = defaultSecretBackend());

  /// The secret, ill-formed UTF-8 replaced; nothing when no item exists. Throws Failure.
  std::optional<std::string> secret(const std::string& key) const;
  /// Creates the item or replaces its secret (an existing item keeps its other attributes).
  void save(const std::string& secret, const std::string& key) const;
  /// Removes the item; a missing one is no error. (`delete` in the platform's naming.)
  void deleteItem(const std::string& key) const;
  /// Moves one secret out of the legacy keychain into this store; never fails.
  void migrateFromLocalKeychain(const std::string& key) const;
  /// Stores the JSON text of the tokens under the account's credential key.
  void saveTokens(const OAuthTokens& tokens, const Account& account) const;

  const std::string& service() const { return service_; }
  bool iCloud() const { return iCloud_; }
  bool synchronizes() const { return synchronizes_; }
  const std::shared_ptr<SecretBackend>& backend() const { return backend_; }

 private:
  SecretQuery query(const std::string& key) const;
  SecretQuery legacyQuery(const std::string& key) const;

  std::string service_;
  bool iCloud_;
  bool synchronizes_;
  std::shared_ptr<SecretBackend> backend_;
};

}  // namespace quenvale
