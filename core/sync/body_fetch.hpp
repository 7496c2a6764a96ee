#pragma once
// The readable bodies of many messages fetched in one pipelined request, inside a server
// operation the caller already holds. Kept apart from sync_conversions.hpp so that code without
// coroutines can use the engine's conversions.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/sync/sync_conversions.hpp"

namespace quenvale {

/// The plan's sections in one request to `server`, which answers
/// `fetchPartsPipelined(requests, timeoutSeconds)` with the SyncConversions::FetchedParts of those
/// requests; no time limit is given. Sends nothing when the plan has no request; the server's
/// error propagates. The server must outlive the fetch.
template <typename Server>
asio::awaitable<std::map<std::int64_t, FetchedBody>> fetchPlannedBodies(SyncConversions::BodyFetchPlan plan,
                                                                        Server& server) {
  if (plan.requests.empty()) co_return std::map<std::int64_t, FetchedBody>{};
  const SyncConversions::FetchedParts answer = co_await server.fetchPartsPipelined(plan.requests, std::nullopt);
  co_return SyncConversions::fetchedBodies(plan, answer);
}

/// The text and HTML bodies of the messages (see SyncConversions::planBodyFetch), by UID. The plan is
/// made at the call, so the messages need not outlive it.
template <typename Server>
asio::awaitable<std::map<std::int64_t, FetchedBody>> fetchBodies(const std::vector<tarnwick::MessageInfo>& infos,
                                                                 Server& server) {
  return fetchPlannedBodies(SyncConversions::planBodyFetch(infos), server);
}

}  // namespace quenvale
