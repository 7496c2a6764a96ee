// Bearer tokens matched to clients, and the transport's answers as HTTP answers.

#include "api/server/request_guard.hpp"

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"

namespace mailapi::guard {

using quenvale::APIClient;

namespace {
// Finds the client by hash; no match and a std::exception from the store both end as nothing, so a
// failing database admits nobody here. The hash must be that of the token, which is itself used
// only on the writer's path.
std::optional<APIClient> withHash(std::string_view token, const std::string& hash, const quenvale::AppDatabase& db,
                                  quenvale::Date now) {
  try {
    auto client = db.apiClientWithTokenHash(hash);
    if (!client || !quenvale::constantTimeEquals(client->tokenHash, hash)) return std::nullopt;
    // Most requests only read; the writer records a use once a minute (and checks again).
    if (!client->lastUsedAt || now - *client->lastUsedAt > std::chrono::seconds(60))
      return db.authenticateAPIClient(token, now);
    // Reached when the last use is at most 60 seconds old. At 61 seconds, or with no use recorded
    // yet, the writer's answer above is returned instead.
    return client;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

std::optional<APIClient> authenticate(const HTTPRequest& request, const quenvale::AppDatabase& db, quenvale::Date now) {
  const auto token = bearerToken(request);
  if (!token) return std::nullopt;
  return withHash(*token, APIClient::hashToken(*token), db, now);
}

std::optional<APIClient> authenticateAgain(const HTTPRequest& request, const APIClient& admitted,
                                           const quenvale::AppDatabase& db, quenvale::Date now) {
  const auto token = bearerToken(request);
  if (!token) return std::nullopt;
  return withHash(*token, admitted.tokenHash, db, now);
}

std::optional<APIClient> firstLook(const HTTPRequest& request, const quenvale::AppDatabase& db, quenvale::Date now) {
  if (const auto token = bearerToken(request)) {
    // A hit returns without withHash, so no use is recorded. A miss is not a refusal: the token
    // goes through the full check below.
    if (auto client = db.lastKeptAPIClientWithTokenHash(APIClient::hashToken(*token))) return client;
  }
  return authenticate(request, db, now);
}

HTTPResponse httpResponse(MCPHTTPResponse answer) {
  HTTPResponse response;
  switch (answer.kind) {
    case MCPHTTPResponse::Kind::accepted:
      response.status = 202;
      break;
    case MCPHTTPResponse::Kind::data:
      response.status = 200;
      break;
    case MCPHTTPResponse::Kind::error:
      response.status = answer.status;
      break;
  }
  // Names that isFieldName rejects are left out without an error; the rest of the answer still
  // goes through.
  for (const auto& [name, value] : answer.headers)
    if (isFieldName(name)) response.headers.emplace_back(name, value);
  if (answer.body) {
    response.body = std::move(*answer.body);
    // The JSON type is only a default: a type set by the transport stays, and an answer without a
    // body gets none.
    if (!response.header("Content-Type")) response.setHeader("Content-Type", "application/json");
  }
  return response;
}

}  // namespace mailapi::guard
