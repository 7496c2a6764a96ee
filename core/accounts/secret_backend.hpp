#pragma once
// Where secrets are kept: items of class "generic password", each identified by a service, an
// account (the key) and the keychain it lives in, with a synchronisable mark.
//
// Two keychains stand side by side: the data-protection keychain (whose items may be marked
// synchronisable) and the legacy local one, which secrets are moved out of. On Linux both live
// in the desktop's Secret Service, told apart by an attribute; MemorySecrets keeps them in the
// process for tests. Status codes follow the keychain's: 0 success, -25300 not found.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenvale {

struct SecretStatus {
  static constexpr int success = 0;
  static constexpr int itemNotFound = -25300;
  static constexpr int duplicateItem = -25299;
  /// The secret store cannot be reached (no Secret Service on the session bus, say).
  static constexpr int notAvailable = -25291;
  /// The store refused the operation (a locked collection, a dismissed prompt).
  static constexpr int refused = -25293;

  int code = success;
  /// The store's own text for a failure; empty when the code speaks for itself.
  std::string message;

  bool ok() const { return code == success; }
};

enum class SecretKeychain { legacy, dataProtection };
enum class SyncMatch { any, synchronizable, local };

struct SecretQuery {
  std::string service;
  /// Absent only when listing.
  std::optional<std::string> account;
  SecretKeychain keychain = SecretKeychain::dataProtection;
  /// Which items match by their synchronisable mark (legacy items have none: use `any`).
  SyncMatch sync = SyncMatch::any;
};

struct SecretItemAttributes {
  std::string service;
  std::string account;
  bool synchronizable = false;
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  /// The data of the first matching item.
  virtual SecretStatus find(const SecretQuery& query, std::string& data) = 0;
  /// Replaces the data of every matching item, keeping its other attributes.
  virtual SecretStatus update(const SecretQuery& query, const std::string& data) = 0;
  /// Adds an item; duplicateItem when one with the same attributes exists.
  virtual SecretStatus add(const SecretItemAttributes& item, SecretKeychain keychain, const std::string& data) = 0;
  /// Removes every matching item; itemNotFound when there was none.
  virtual SecretStatus remove(const SecretQuery& query) = 0;
  /// The attributes of every item of the keychain (any service), without data.
  virtual SecretStatus list(SecretKeychain keychain, std::vector<SecretItemAttributes>& items) = 0;
};

/// The Secret Service of the user's desktop session (libsecret), items in the default collection.
std::shared_ptr<SecretBackend> makeSecretServiceBackend();

/// The backend that stores use when none is given: the Secret Service unless the application or
/// a test set another one.
std::shared_ptr<SecretBackend> defaultSecretBackend();
void setDefaultSecretBackend(std::shared_ptr<SecretBackend> backend);

/// Items in memory, for tests. Thread-safe.
class MemorySecrets final : public SecretBackend {
 public:
  struct Item {
    SecretItemAttributes attributes;
    SecretKeychain keychain = SecretKeychain::dataProtection;
    std::string data;
  };

  SecretStatus find(const SecretQuery& query, std::string& data) override;
  SecretStatus update(const SecretQuery& query, const std::string& data) override;
  SecretStatus add(const SecretItemAttributes& item, SecretKeychain keychain, const std::string& data) override;
  SecretStatus remove(const SecretQuery& query) override;
  SecretStatus list(SecretKeychain keychain, std::vector<SecretItemAttributes>& items) override;

  /// Every item, in the order added.
  std::vector<Item> items() const;
  /// Makes adds and updates of items whose account matches fail with `refused`.
  void setFailingWrites(std::function<bool(const std::string& account)> fails);
  /// How many reads (find) ran; lets a test see that a path did not touch the store.
  int readCount() const;

 private:
  static bool matches(const Item& item, const SecretQuery& query);
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::function<bool(const std::string&)> failingWrites_;
  int reads_ = 0;
};

}  // namespace quenvale
