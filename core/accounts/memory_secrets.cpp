/*
 * Keeps secret items in a vector and answers lookups and changes with SecretStatus values, holding
 * one lock for the whole of each operation. A query passes through matches(), which find, update
 * and remove share, while add compares an item's full identity itself. A predicate can make chosen
 * writes fail, and a counter records the reads. Separately, a process-wide default backend sits
 * behind its own mutex and is created on first request.
 */
#include "core/accounts/secret_backend.hpp"

#include <algorithm>

namespace quenvale {

namespace {

std::mutex defaultMutex;
std::shared_ptr<SecretBackend> defaultBackend;

SecretStatus refusedWrite() { return {SecretStatus::refused, "The write was refused"}; }

}  // namespace

std::shared_ptr<SecretBackend> defaultSecretBackend() {
  std::lock_guard lock(defaultMutex);
  // Creation happens under the lock, so two first callers cannot build two backends. Setting a
  // null default makes the next call create a new one.
  if (!defaultBackend) defaultBackend = makeSecretServiceBackend();
  return defaultBackend;
}

void setDefaultSecretBackend(std::shared_ptr<SecretBackend> backend) {
  std::lock_guard lock(defaultMutex);
  defaultBackend = std::move(backend);
}

bool MemorySecrets::matches(const Item& item, const SecretQuery& query) {
  if (item.keychain != query.keychain || item.attributes.service != query.service) return false;
  // A query without an account matches every account of the service.
  if (query.account && item.attributes.account != *query.account) return false;
  switch (query.sync) {
    case SyncMatch::any:
      return true;
    case SyncMatch::synchronizable:
      return item.attributes.synchronizable;
    case SyncMatch::local:
      return !item.attributes.synchronizable;
  }
  return false;
}

SecretStatus MemorySecrets::find(const SecretQuery& query, std::string& data) {
  std::lock_guard lock(mutex_);
  // Misses count as reads too, and on a miss `data` keeps its former content.
  ++reads_;
  for (const auto& item : items_) {
    if (matches(item, query)) {
      data = item.data;
      return {};
    }
  }
  return {SecretStatus::itemNotFound, ""};
}

SecretStatus MemorySecrets::update(const SecretQuery& query, const std::string& data) {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (auto& item : items_) {
    if (!matches(item, query)) continue;
    // A refusal ends the loop at once, so items matched earlier already hold the new data.
    if (failingWrites_ && failingWrites_(item.attributes.account)) return refusedWrite();
    item.data = data;
    found = true;
  }
  return found ? SecretStatus{} : SecretStatus{SecretStatus::itemNotFound, ""};
}

SecretStatus MemorySecrets::add(const SecretItemAttributes& attributes, SecretKeychain keychain,
                                const std::string& data) {
  std::lock_guard lock(mutex_);
  if (failingWrites_ && failingWrites_(attributes.account)) return refusedWrite();
  // Keychain, service, account and the synchronizable flag together identify an item, so one
  // account may have both a local and a synchronizable entry.
  for (const auto& item : items_) {
    if (item.keychain == keychain && item.attributes.service == attributes.service &&
        item.attributes.account == attributes.account && item.attributes.synchronizable == attributes.synchronizable)
      return {SecretStatus::duplicateItem, ""};
  }
  items_.push_back(Item{attributes, keychain, data});
  return {};
}

SecretStatus MemorySecrets::remove(const SecretQuery& query) {
  std::lock_guard lock(mutex_);
  auto before = items_.size();
  // Removes all matches at once and does not consult the failing-writes predicate.
  std::erase_if(items_, [&](const Item& item) { return matches(item, query); });
  return items_.size() == before ? SecretStatus{SecretStatus::itemNotFound, ""} : SecretStatus{};
}

SecretStatus MemorySecrets::list(SecretKeychain keychain, std::vector<SecretItemAttributes>& out) {
  std::lock_guard lock(mutex_);
  // An empty keychain is a success with an empty list, not itemNotFound.
  out.clear();
  for (const auto& item : items_)
    if (item.keychain == keychain) out.push_back(item.attributes);
  return {};
}

std::vector<MemorySecrets::Item> MemorySecrets::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void MemorySecrets::setFailingWrites(std::function<bool(const std::string&)> fails) {
  std::lock_guard lock(mutex_);
  failingWrites_ = std::move(fails);
}

int MemorySecrets::readCount() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace quenvale
