#pragma once
// The history backfill: one batch of older headers per call, mailbox after mailbox (inbox, sent,
// archive, drafts, then the rest by path; never the "all", trash and junk mailboxes), below the
// lowest UID the store knows. Only headers are fetched; backfilled mail passes no filters and
// gives no new-mail notices.

#include <asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/engine_source.hpp"
#include "core/sync/sync_conversions.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/server/imap_server.hpp"
#include "mailproto/types/command_results.hpp"
#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/search_criteria.hpp"

namespace quenvale {

namespace engine_backfill {

/// The `count` highest members of a UID set, highest first, read from its ranges without
/// expanding the rest.
inline std::vector<tarnwick::UID> highest(const tarnwick::MessageIdentifierSet<tarnwick::UID>& set,
                                          std::int64_t count) {
  std::vector<tarnwick::UID> out;
  const auto& ranges = set.ranges();
  for (auto range = ranges.rbegin(); range != ranges.rend() && static_cast<std::int64_t>(out.size()) < count; ++range)
    for (std::int64_t v = range->upper; v >= range->lower && static_cast<std::int64_t>(out.size()) < count; --v)
      out.push_back(tarnwick::UID::fromInteger(v));
  return out;
}

/// The message count of `path` when the server says it is still selected under the UIDVALIDITY
/// the store knows; nothing when it has to be selected again.
inline std::optional<std::int64_t> stillSelected(const tarnwick::IMAPServer& server, const std::string& path,
                                                 const std::optional<std::int64_t>& uidValidity) {
  if (!uidValidity) return std::nullopt;
  const std::optional<tarnwick::SelectedMailbox> selected = server.selectedMailbox(path);
  if (!selected || static_cast<std::int64_t>(selected->uidValidity.value) != *uidValidity) return std::nullopt;
  return selected->messageCount;
}

/// What one batch found on the server.
struct Batch {
  std::vector<SyncedHeader> headers;
  std::int64_t serverCount = 0;
  bool done = false;
};

}  // namespace engine_backfill

/// One batch of the account's backfill. True when a batch was stored (or a mailbox closed),
/// false when the account has nothing left (or is a demo account, or has no id). A failure
/// stores nothing for the batch; the next call starts again from the same place.
template <class Host>
asio::awaitable<bool> backfill(Host& host, const Account& account, std::int64_t batch) {
  if (!account.id || account.isDemo) co_return false;
  AppDatabase& db = host.database();
  std::optional<Mailbox> mailbox = db.nextBackfillMailbox(*account.id);
  if (!mailbox || !mailbox->id) co_return false;
  auto session = host.session(account);
  const std::optional<std::int64_t> lowest = db.lowestUID(*mailbox->id);
  const std::string path = mailbox->path;
  const std::optional<std::int64_t> uidValidity = mailbox->uidValidity;
  const std::int64_t size = std::max<std::int64_t>(batch, 1);
  auto serverWork = [path, uidValidity, lowest, size](auto& server) -> asio::awaitable<engine_backfill::Batch> {
    using UIDSet = tarnwick::MessageIdentifierSet<tarnwick::UID>;
    engine_backfill::Batch out;
    // The mailbox is usually still selected from the previous batch: selecting it again would
    // change nothing here, and makes some servers re-read the whole folder's index.
    if (auto kept = engine_backfill::stillSelected(server, path, uidValidity)) {
      out.serverCount = *kept;
    } else {
      const auto selection = co_await server.selectMailbox(path);
      out.serverCount = selection.messageCount;
    }
    std::optional<UIDSet> below;
    if (!lowest) {
      if (out.serverCount > 0) below = UIDSet::range(1, UIDSet::maxValue);
    } else if (*lowest > 1) {
      // A corrupt stored UID above the protocol's range still only asks for real UIDs.
      below = UIDSet::range(1, std::min(*lowest, UIDSet::maxValue + 1) - 1);
    }
    if (!below) {
      out.done = true;
      co_return out;
    }
    // Named arguments: GCC 12 destroys temporaries of a call inside co_await twice.
    const std::optional<UIDSet> within = *below;
    const std::vector<tarnwick::SearchCriteria> criteria{tarnwick::SearchCriteria::all()};
    // With ESEARCH the answer holds ranges ("1:99500"), not every UID below the known ones.
    const std::vector<tarnwick::SearchSortCriterion> unsorted;
    const std::string charset = "UTF-8";
    const std::optional<tarnwick::SearchPartialRange> whole;
    const tarnwick::ExtendedSearchResult<tarnwick::UID> result =
        co_await server.extendedSearch(within, criteria, unsorted, charset, whole);
    const UIDSet uids = result.all ? *result.all : UIDSet();
    // EXISTS and EXPUNGE that came with the search give the newer count.
    if (auto kept = engine_backfill::stillSelected(server, path, uidValidity)) out.serverCount = *kept;
    if (uids.isEmpty()) {
      out.done = true;
      co_return out;
    }
    const std::vector<tarnwick::UID> newest = engine_backfill::highest(uids, size);
    const UIDSet wanted(newest);
    const tarnwick::FetchMessageInfoOptions options = SyncConversions::headerFetchOptions;
    const std::optional<std::vector<std::string>> headerList =
        tarnwick::FetchMessageInfoOptions::newsletterHeaderFields();
    const std::vector<tarnwick::MessageInfo> infos = co_await server.fetchMessageInfosBulk(wanted, options, headerList);
    for (const auto& info : infos)
      if (auto header = SyncConversions::syncedHeader(info)) out.headers.push_back(std::move(*header));
    out.done = uids.count() <= size;
    if (auto kept = engine_backfill::stillSelected(server, path, uidValidity)) out.serverCount = *kept;
    co_return out;
  };
  engine_backfill::Batch found = co_await session->withServer(true, serverWork);
  // The batch's headers and the mailbox's progress go in together: a failure stores neither.
  db.saveBackfillBatch(found.headers, *account.id, *mailbox->id, found.serverCount, found.done);
  co_await host.changed();
  co_return true;
}

}  // namespace quenvale
