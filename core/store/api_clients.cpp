// API clients of the local API: creation with a fresh token, listing, changes and token checks.

#include <algorithm>

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"

namespace quenvale {

AppDatabase::CreatedAPIClient AppDatabase::createAPIClient(std::string name, std::vector<APIScope> scopes,
                                                           Date now) const {
  std::string token = APIClient::generateToken();
  APIClient client;
  client.name = std::move(name);
  client.tokenHash = APIClient::hashToken(token);
  client.tokenPrefix = token.substr(0, APIClient::tokenPrefixLength);
  client.scopes = std::move(scopes);
  client.createdAt = now;
  dbWriter().write([&](Database& db) { insertRecord(db, client); });
  return {std::move(client), std::move(token)};
}

std::vector<APIClient> AppDatabase::apiClients() const {
  return dbWriter().read(
      [](Database& db) { return fetchRecords<APIClient>(db, "SELECT * FROM apiClient ORDER BY createdAt"); });
}

void AppDatabase::updateAPIClient(const APIClient& client) const {
  dbWriter().write([&](Database& db) {
    if (!updateRecord(db, client)) {
      throw StoreError(StoreError::Kind::misuse, 0,
                       "No API client with id " + std::to_string(*client.id) + " to update");
    }
  });
}

void AppDatabase::deleteAPIClient(std::int64_t id) const {
  dbWriter().write([&](Database& db) { db.execute("DELETE FROM apiClient WHERE id = ?", {id}); });
}

std::optional<APIClient> AppDatabase::authenticateAPIClient(std::string_view token, Date now) const {
  if (!token.starts_with(APIClient::tokenMarker)) return std::nullopt;
  const std::string hash = APIClient::hashToken(token);
  return dbWriter().write([&](Database& db) -> std::optional<APIClient> {
    auto client = fetchRecord<APIClient>(db, "SELECT * FROM apiClient WHERE tokenHash = ?", {hash});
    // The index finds the row; the stored hash is compared again in constant time.
    if (!client || !constantTimeEquals(client->tokenHash, hash)) return std::nullopt;
    // Record the use at most once a minute, so most requests only read. A lastUsedAt in the
    // future (the clock was set back) stays.
    if (!client->lastUsedAt || now - *client->lastUsedAt > std::chrono::seconds(60)) {
      client->lastUsedAt = now;
      updateRecord(db, *client);
    }
    return client;
  });
}

std::shared_ptr<const AppDatabase::KeptAPIClients> AppDatabase::keptAPIClients() const {
  // Taken before the store is read: the kept clients hold for as long as the count stays the
  // same, that is while nothing at all is committed (most requests: they cost one statement).
  const auto count = dbWriter().commitCount();
  {
    std::lock_guard lock(keptAPIClientsMutex_);
    if (count && keptAPIClients_ && keptCommitCount_ == count) return keptAPIClients_;
  }
  const auto version =
      dbWriter().read([](Database& db) { return db.fetchInt64("SELECT version FROM apiClientVersion").value_or(0); });
  {
    std::lock_guard lock(keptAPIClientsMutex_);
    if (keptAPIClients_ && keptAPIClients_->version == version) {
      // Something else was committed: the clients are those read before, as of the count.
      keptCommitCount_ = count;
      return keptAPIClients_;
    }
  }
  // The counter and the rows come from one transaction, so the rows are those of that value.
  // A row that does not decode (a scope of a later version) leaves nothing kept: the callers
  // then look each client up on its own, so that one row locks out only its own client.
  auto kept = dbWriter().read([](Database& db) -> std::shared_ptr<KeptAPIClients> {
    auto fresh = std::make_shared<KeptAPIClients>();
    fresh->version = db.fetchInt64("SELECT version FROM apiClientVersion").value_or(0);
    try {
      fresh->byTokenHash = fetchRecords<APIClient>(db, "SELECT * FROM apiClient");
    } catch (const StoreError& error) {
      if (error.kind() != StoreError::Kind::decoding) throw;
      return nullptr;
    }
    std::sort(fresh->byTokenHash.begin(), fresh->byTokenHash.end(),
              [](const APIClient& a, const APIClient& b) { return a.tokenHash < b.tokenHash; });
    return fresh;
  });
  std::lock_guard lock(keptAPIClientsMutex_);
  // Rows read after the count was taken hold while it stays. When another thread kept rows
  // meanwhile, the last read stays with its own count: a count once passed never comes back, so
  // an older pair is only read again.
  keptAPIClients_ = kept;
  keptCommitCount_ = kept ? count : std::nullopt;
  return kept;
}

namespace {
std::optional<APIClient> withTokenHash(const std::vector<APIClient>& byTokenHash, std::string_view tokenHash) {
  const auto found =
      std::lower_bound(byTokenHash.begin(), byTokenHash.end(), tokenHash,
                       [](const APIClient& client, std::string_view hash) { return client.tokenHash < hash; });
  if (found == byTokenHash.end() || !constantTimeEquals(found->tokenHash, tokenHash)) return std::nullopt;
  return *found;
}
}  // namespace

std::optional<APIClient> AppDatabase::apiClientWithTokenHash(std::string_view tokenHash) const {
  const auto kept = keptAPIClients();
  if (!kept) {
    return dbWriter().read([&](Database& db) {
      auto client = fetchRecord<APIClient>(db, "SELECT * FROM apiClient WHERE tokenHash = ?", {std::string(tokenHash)});
      if (client && !constantTimeEquals(client->tokenHash, tokenHash)) client.reset();
      return client;
    });
  }
  return withTokenHash(kept->byTokenHash, tokenHash);
}

std::optional<APIClient> AppDatabase::lastKeptAPIClientWithTokenHash(std::string_view tokenHash) const {
  std::shared_ptr<const KeptAPIClients> kept;
  {
    std::lock_guard lock(keptAPIClientsMutex_);
    kept = keptAPIClients_;
  }
  if (!kept) return std::nullopt;
  return withTokenHash(kept->byTokenHash, tokenHash);
}

std::optional<APIClient> AppDatabase::apiClientWithId(std::int64_t id) const {
  const auto kept = keptAPIClients();
  if (!kept) {
    return dbWriter().read(
        [&](Database& db) { return fetchRecord<APIClient>(db, "SELECT * FROM apiClient WHERE id = ?", {id}); });
  }
  for (const auto& client : kept->byTokenHash)
    if (client.id == id) return client;
  return std::nullopt;
}

}  // namespace quenvale
