// Removing a mail account with what the application keeps for it: its session in the sync
// engine, its secrets, its row in the store (and by cascade its mail), and its record in the
// synced account list.
//
// A removal either completes or leaves the account as it was: the secrets are read before they
// are deleted and put back when a later step fails, and the synced list is told only once the
// account is gone here, so that a failure never removes it from the user's other computers while
// it stays on this one.
#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "core/accounts/credential_store.hpp"

namespace kestovar {

namespace {

/// The secrets deleted so far, to be put back when the removal fails.
class SecretsRemoval {
 public:
  explicit SecretsRemoval(const quenvale::CredentialStore& store) : store_(store) {}

  void remove(const std::string& key) {
    const auto before = store_.secret(key);
    store_.deleteItem(key);
    if (before) removed_.emplace_back(key, *before);
  }
  /// Puts back every deleted secret; a secret that cannot be put back is not worth hiding the
  /// first failure for.
  void undo() const noexcept {
    for (const auto& [key, secret] : removed_) {
      try {
        store_.save(secret, key);
      } catch (const std::exception&) {
      }
    }
  }

 private:
  const quenvale::CredentialStore& store_;
  std::vector<std::pair<std::string, std::string>> removed_;
};

}  // namespace

asio::awaitable<void> MailboxOps::removeAccount(quenvale::Account account, std::int64_t id) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  ++running_;
  // The engine lets go of the account first: no pass or IDLE session may use it while it goes.
  // Forgetting is harmless when the removal fails: the next pass opens a new session.
  if (auto sync = model->sync.peek()) co_await sync->forget(id);

  bool removed = false;
  try {
    const auto& db = *model->db();
    const std::string key = account.credentialKey();
    const auto others = db.realAccounts();
    const bool shared = std::any_of(others.begin(), others.end(), [&](const quenvale::Account& other) {
      return other.id != id && other.credentialKey() == key;
    });
    std::optional<SecretsRemoval> secrets;
    if (!shared) {
      if (!model->credentials) throw std::runtime_error("Pelwyn is still starting.");
      secrets.emplace(*model->credentials);
    }
    try {
      if (secrets) {
        secrets->remove(key);
        secrets->remove(key + "#calendar");
      }
      db.deleteAccount(id);
    } catch (...) {
      if (secrets) secrets->undo();
      throw;
    }
    removed = true;
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
  }

  if (removed) {
    if (auto list = model->accountSync.peek()) {
      try {
        co_await list->accountDeleted(account.syncId);
      } catch (const std::exception& error) {
        model->errorMessage = std::string(error.what());
      }
    }
  }
  model->accountRefresh();
  if (model->hooks.reloadVisibleEvents) model->hooks.reloadVisibleEvents();
  --running_;
}

}  // namespace kestovar
