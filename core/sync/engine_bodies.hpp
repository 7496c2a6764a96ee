#pragma once
// The sync engine's on-demand fetches of one stored message: its readable body (with its
// attachment records rebuilt from the fetched structure), its raw source, its list headers, and
// its parts named by Content-ID. Each runs its server work as one operation of the account's
// session (retried once after a lost connection), always selecting the source mailbox first,
// and writes the store only after the server work succeeded. A message the store no longer
// knows, without a location with a UID, or whose account is gone gives the empty result.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine_source.hpp"
#include "core/sync/lowered_text.hpp"
#include "core/sync/sync_conversions.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/message_part.hpp"

namespace quenvale {

/// One decoded part handed to a caller: the bytes without transfer encoding, and the MIME type.
struct InlinePart {
  std::string data;
  std::string mimeType;
  bool operator==(const InlinePart&) const = default;
};

namespace engine_bodies {

/// A Content-ID without "<", ">" and spaces at either end.
inline std::string trimmedContentId(std::string_view contentId) {
  const auto drop = [](char c) { return c == '<' || c == '>' || c == ' '; };
  while (!contentId.empty() && drop(contentId.front())) contentId.remove_prefix(1);
  while (!contentId.empty() && drop(contentId.back())) contentId.remove_suffix(1);
  return std::string(contentId);
}

/// The content type up to the first ";" (empty pieces skipped), trimmed, case kept;
/// "application/octet-stream" when nothing is left.
inline std::string mimeTypeKeepingCase(std::string_view contentType) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t start = 0;
  while (start <= contentType.size()) {
    std::size_t end = contentType.find(';', start);
    if (end == std::string_view::npos) end = contentType.size();
    std::string_view piece = contentType.substr(start, end - start);
    if (!piece.empty()) {
      while (!piece.empty() && isSpace(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && isSpace(piece.back())) piece.remove_suffix(1);
      return piece.empty() ? std::string("application/octet-stream") : std::string(piece);
    }
    start = end + 1;
  }
  return "application/octet-stream";
}

/// The value of the first header whose name is `name` (compared lower-cased).
inline std::optional<std::string> headerValue(const tarnwick::MessageInfo& info, std::string_view name) {
  if (info.additionalHeaderFields) {
    for (const auto& field : *info.additionalHeaderFields)
      if (loweredText(field.name) == name) return field.value;
  }
  if (info.additionalFields) {
    for (const auto& [field, value] : *info.additionalFields)
      if (loweredText(field) == name) return value;
  }
  return std::nullopt;
}

}  // namespace engine_bodies

/// Fetches the readable body of a message, stores it, then rebuilds its attachment records.
template <class Host>
asio::awaitable<void> loadBody(Host& host, std::int64_t messageId) {
  auto source = sessionSource(host, messageId);
  if (!source) co_return;
  struct Fetched {
    std::optional<FetchedBody> body;
    std::vector<SyncedAttachment> attachments;
  };
  const std::string path = source->source.mailboxPath;
  const tarnwick::UID uid = source->uid;
  auto serverWork = [path, uid](auto& server) -> asio::awaitable<Fetched> {
    co_await server.selectMailbox(path);
    std::vector<tarnwick::MessagePart> parts = co_await server.fetchStructure(uid);
    std::vector<tarnwick::MessageInfo> infos(1);
    infos[0].sequenceNumber = tarnwick::SequenceNumber(1);
    infos[0].uid = uid;
    infos[0].parts = parts;
    const SyncConversions::BodyFetchPlan plan = SyncConversions::planBodyFetch(infos);
    std::map<std::int64_t, FetchedBody> bodies;
    if (!plan.requests.empty()) {
      std::vector<std::pair<tarnwick::UID, tarnwick::Section>> requests;
      for (const auto& request : plan.requests)
        requests.emplace_back(tarnwick::UID::fromInteger(request.uid), request.section);
      const std::optional<int> noTimeLimit;
      const auto answer = co_await server.fetchPartsPipelined(requests, noTimeLimit);
      SyncConversions::FetchedParts fetchedParts;
      for (const auto& [fetchedUid, items] : answer) fetchedParts[fetchedUid.value] = items;
      bodies = SyncConversions::fetchedBodies(plan, fetchedParts);
    }
    Fetched out;
    if (auto found = bodies.find(uid.value); found != bodies.end()) out.body = found->second;
    out.attachments = SyncConversions::attachments(parts);
    co_return out;
  };
  Fetched fetched = co_await source->session->withServer(true, serverWork);
  AppDatabase& db = host.database();
  db.saveBody(messageId, fetched.body ? fetched.body->text : std::nullopt,
              fetched.body ? fetched.body->html : std::nullopt);
  db.replaceAttachments(fetched.attachments, messageId);
}

/// The message's complete source exactly as the server holds it.
template <class Host>
asio::awaitable<std::optional<std::string>> rawSource(Host& host, std::int64_t messageId) {
  auto source = sessionSource(host, messageId);
  if (!source) co_return std::nullopt;
  const std::string path = source->source.mailboxPath;
  const tarnwick::UID uid = source->uid;
  auto serverWork2 = [path, uid](auto& server) -> asio::awaitable<std::string> {
    co_await server.selectMailbox(path);
    co_return co_await server.fetchRawMessage(uid);
  };
  std::string raw = co_await source->session->withServer(true, serverWork2);
  co_return raw;
}

/// Fetches and stores List-Unsubscribe ("" when missing: looked up, none there) and
/// List-Unsubscribe-Post (absent when missing).
template <class Host>
asio::awaitable<void> loadListHeaders(Host& host, std::int64_t messageId) {
  auto source = sessionSource(host, messageId);
  if (!source) co_return;
  using Found = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const std::string path = source->source.mailboxPath;
  const tarnwick::UID uid = source->uid;
  auto serverWork3 = [path, uid](auto& server) -> asio::awaitable<Found> {
    co_await server.selectMailbox(path);
    const std::optional<std::vector<std::string>> noHeaderList;
    const tarnwick::FetchMessageInfoOptions options{tarnwick::FetchMessageInfoOptions::flags,
                                                    tarnwick::FetchMessageInfoOptions::fullHeader};
    std::optional<tarnwick::MessageInfo> info = co_await server.fetchMessageInfo(uid, options, noHeaderList);
    if (!info) co_return Found{};
    co_return Found{engine_bodies::headerValue(*info, "list-unsubscribe"),
                    engine_bodies::headerValue(*info, "list-unsubscribe-post")};
  };
  Found found = co_await source->session->withServer(true, serverWork3);
  host.database().dbWriter().write([&](Database& db) {
    AppDatabase::saveListUnsubscribe(db, found.first.value_or(std::string()), found.second, messageId);
  });
}

/// The first part whose Content-ID matches (brackets, spaces and case ignored), decoded.
template <class Host>
asio::awaitable<std::optional<InlinePart>> inlinePart(Host& host, std::int64_t messageId, std::string contentId) {
  auto source = sessionSource(host, messageId);
  if (!source) co_return std::nullopt;
  const std::string wanted = loweredText(engine_bodies::trimmedContentId(contentId));
  const std::string path = source->source.mailboxPath;
  const tarnwick::UID uid = source->uid;
  auto serverWork4 = [path, uid, wanted](auto& server) -> asio::awaitable<std::optional<InlinePart>> {
    co_await server.selectMailbox(path);
    std::vector<tarnwick::MessagePart> parts = co_await server.fetchStructure(uid);
    for (tarnwick::MessagePart& part : parts) {
      if (!part.contentId || loweredText(engine_bodies::trimmedContentId(*part.contentId)) != wanted) continue;
      part.data = co_await server.fetchPart(part.section, uid);
      co_return InlinePart{part.decodedData().value_or(std::string()),
                           engine_bodies::mimeTypeKeepingCase(part.contentType)};
    }
    co_return std::nullopt;
  };
  co_return co_await source->session->withServer(true, serverWork4);
}

/// Every part with a Content-ID that `accept(contentId, isInlineImage)` wants, decoded and turned
/// into the caller's value by `keep`, keyed by the Content-ID without brackets (case kept; the
/// first of equal ones wins). An error of a fetch or of `keep` ends the whole operation.
template <class Host, class Value>
asio::awaitable<std::map<std::string, Value>> inlineParts(
    Host& host, std::int64_t messageId, std::function<bool(const std::string&, bool)> accept,
    std::function<Value(const std::string&, const InlinePart&)> keep) {
  auto source = sessionSource(host, messageId);
  if (!source) co_return std::map<std::string, Value>{};
  const std::string path = source->source.mailboxPath;
  const tarnwick::UID uid = source->uid;
  auto serverWork5 = [path, uid, accept, keep](auto& server) -> asio::awaitable<std::map<std::string, Value>> {
    co_await server.selectMailbox(path);
    std::vector<tarnwick::MessagePart> parts = co_await server.fetchStructure(uid);
    std::map<std::string, Value> found;
    for (tarnwick::MessagePart& part : parts) {
      if (!part.contentId) continue;
      const std::string key = engine_bodies::trimmedContentId(*part.contentId);
      if (key.empty() || found.contains(key)) continue;
      const bool isInlineImage = loweredText(part.contentType).starts_with("image/") &&
                                 !(part.disposition && loweredText(*part.disposition).starts_with("attachment"));
      if (!accept(key, isInlineImage)) continue;
      part.data = co_await server.fetchPart(part.section, uid);
      InlinePart decoded{part.decodedData().value_or(std::string()),
                         engine_bodies::mimeTypeKeepingCase(part.contentType)};
      found.emplace(key, keep(key, decoded));
    }
    co_return found;
  };
  co_return co_await source->session->withServer(true, serverWork5);
}

}  // namespace quenvale
