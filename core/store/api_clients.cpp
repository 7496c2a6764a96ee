// API clients of the local API: creation with a fresh token, listing, changes and token checks.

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

}  // namespace quenvale
