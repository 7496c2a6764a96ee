#pragma once
// The history backfill: one batch of older headers per call, mailbox after mailbox (inbox, sent,
// archive, drafts, then the rest by path; never the "all", trash and junk mailboxes), below the
// lowest UID the store knows (below the stored UIDNEXT while it knows none). Only headers are
// fetched; backfilled mail passes no filters and gives no new-mail notices.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/accounts/open_once_gate.hpp"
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

using UIDSet = tarnwick::MessageIdentifierSet<tarnwick::UID>;

/// The members of a UID set below `lowest` (all of them without one).
inline UIDSet below(const UIDSet& set, const std::optional<std::int64_t>& lowest) {
  if (!lowest) return set;
  std::vector<tarnwick::IndexSet::Range> ranges;
  for (const auto& range : set.ranges())
    if (range.lower < *lowest) ranges.push_back({range.lower, std::min(range.upper, *lowest - 1)});
  return UIDSet::fromRanges(ranges);
}

/// What one batch found on the server.
struct Batch {
  std::vector<SyncedHeader> headers;
  std::int64_t serverCount = 0;
  bool done = false;
  /// The UIDs one search found below the store's lowest UID, for the batches after this one;
  /// absent when a message of it had gone (the next batch then searches again).
  std::optional<UIDSet> searched;
};

/// The server part of one batch, as one operation of the session that pulls the mailbox: the mailbox selected
/// (unless it still is), the UIDs below `lowest` searched, the newest `size` of them fetched.
/// With `searched` (the UIDs an earlier batch of the mailbox found), the part of it below
/// `lowest` stands for the search: the server holds no new messages below UIDs it has given out.
inline auto serverWork(std::string path, std::optional<std::int64_t> uidValidity, std::optional<std::int64_t> lowest,
                       std::int64_t size, std::optional<UIDSet> searched) {
  return [path, uidValidity, lowest, size, searched](tarnwick::IMAPServer& server) -> asio::awaitable<Batch> {
    Batch out;
    // The mailbox is usually still selected from the previous batch: selecting it again would
    // change nothing here, and makes some servers re-read the whole folder's index.
    if (auto kept = stillSelected(server, path, uidValidity)) {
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
    UIDSet uids;
    if (searched) {
      uids = engine_backfill::below(*searched, lowest);
      out.searched = searched;
    } else {
      // Named arguments: GCC 12 destroys temporaries of a call inside co_await twice.
      const std::optional<UIDSet> within = *below;
      const std::vector<tarnwick::SearchCriteria> criteria{tarnwick::SearchCriteria::all()};
      // With ESEARCH the answer holds ranges ("1:99500"), not every UID below the known ones.
      const std::vector<tarnwick::SearchSortCriterion> unsorted;
      const std::string charset = "UTF-8";
      const std::optional<tarnwick::SearchPartialRange> whole;
      const tarnwick::ExtendedSearchResult<tarnwick::UID> result =
          co_await server.extendedSearch(within, criteria, unsorted, charset, whole);
      uids = result.all ? *result.all : UIDSet();
      out.searched = uids;
      // EXISTS and EXPUNGE that came with the search give the newer count.
      if (auto kept = stillSelected(server, path, uidValidity)) out.serverCount = *kept;
    }
    if (uids.isEmpty()) {
      out.done = true;
      co_return out;
    }
    const std::vector<tarnwick::UID> newest = highest(uids, size);
    const UIDSet wanted(newest);
    const tarnwick::FetchMessageInfoOptions options = SyncConversions::headerFetchOptions;
    const std::optional<std::vector<std::string>> headerList =
        tarnwick::FetchMessageInfoOptions::newsletterHeaderFields();
    // Only the records are made of the answers: the header fields they do not read are dropped as
    // the answers are read.
    const tarnwick::HeaderFieldFilter kept = &SyncConversions::readsHeaderField;
    const std::vector<tarnwick::MessageInfo> infos =
        co_await server.fetchMessageInfosBulk(wanted, options, headerList, kept);
    for (const auto& info : infos)
      if (auto header = SyncConversions::syncedHeader(info)) out.headers.push_back(std::move(*header));
    // Fewer answers than UIDs asked for: messages went meanwhile, and the next batch searches.
    if (infos.size() < newest.size()) out.searched.reset();
    out.done = uids.count() <= size;
    if (auto kept = stillSelected(server, path, uidValidity)) out.serverCount = *kept;
    co_return out;
  };
}

/// The first batch a run of calls takes of a mailbox, unless the caller asks for fewer. Each
/// batch after it is twice the one before, up to the caller's: the first older mail is stored
/// soon, and the store writes a batch while the next one is fetched from early on instead of
/// after one long fetch. Small batches cost little to commit while the store is small.
constexpr std::int64_t firstBatch = 1000;

/// The batch that follows one of `size` messages, for a caller asking for `batch` a call.
inline std::int64_t nextSize(std::int64_t size, std::int64_t batch) { return std::min(batch, 2 * size); }

/// The next batch of a mailbox, fetched while the store writes the one before it. The call that
/// comes next takes it when the mailbox and the store's lowest UID are still those it was chosen
/// for, and fetches afresh otherwise.
struct Ahead {
  explicit Ahead(asio::any_io_executor executor) : finished(std::move(executor)) {}
  std::int64_t mailboxId = 0;
  std::optional<std::int64_t> uidValidity;
  std::optional<std::int64_t> lowest;
  std::int64_t size = 0;           ///< the most it asked for
  std::optional<UIDSet> searched;  ///< what the batch was chosen from
  std::optional<Batch> found;      ///< absent when the fetch failed
  OpenOnceGate finished;
};

}  // namespace engine_backfill

/// One batch of the account's backfill, of at most `batch` messages (the first calls of a run
/// take fewer: `first`, then twice as many each call, see firstBatch). True when a batch was
/// stored (or a mailbox closed), false when the account has nothing left (or is a demo account,
/// or has no id). A failure stores nothing for the batch; the next call starts again from the
/// same place.
template <class Host>
asio::awaitable<bool> backfill(Host& host, const Account& account, std::int64_t batch,
                               std::int64_t first = engine_backfill::firstBatch) {
  if (!account.id || account.isDemo) co_return false;
  AppDatabase& db = host.database();
  std::optional<Mailbox> mailbox = db.nextBackfillMailbox(*account.id);
  if (!mailbox || !mailbox->id) co_return false;
  auto session = host.sessionFor(account, *mailbox);
  // With none of the mailbox's messages stored, the stored UIDNEXT marks where the history ends:
  // what lies at or above it is new mail, the pull's to store (filtered and announced).
  std::optional<std::int64_t> lowest = db.lowestUID(*mailbox->id);
  if (!lowest) lowest = mailbox->uidNext;
  const std::string path = mailbox->path;
  const std::optional<std::int64_t> uidValidity = mailbox->uidValidity;
  const std::int64_t most = std::max<std::int64_t>(batch, 1);
  std::int64_t size = std::clamp<std::int64_t>(first, 1, most);
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<engine_backfill::Ahead> ahead = std::exchange(host.backfillAhead(account), nullptr);
  std::optional<engine_backfill::Batch> found;
  std::optional<engine_backfill::UIDSet> searched;
  if (ahead && ahead->mailboxId == *mailbox->id && ahead->uidValidity == uidValidity) {
    searched = ahead->searched;
    // The run goes on where the batch fetched ahead left it, smaller if the caller now asks
    // for fewer.
    size = std::min(ahead->size, most);
    if (ahead->lowest == lowest && ahead->size <= most) {
      co_await ahead->finished.wait();
      found = std::move(ahead->found);
    }
  }
  if (!found) {
    auto work = engine_backfill::serverWork(path, uidValidity, lowest, size, searched);
    found = co_await session->withServer(true, work);
  }
  // The next batch is fetched while this one is stored: below the lowest UID the store will know
  // once this batch is in. A store failure leaves another lowest UID, so the next call does not
  // take it.
  if (!found->done) {
    std::optional<std::int64_t> below = lowest;
    for (const auto& header : found->headers)
      if (!below || header.uid < *below) below = header.uid;
    if (below != lowest) {
      auto next = std::make_shared<engine_backfill::Ahead>(executor);
      next->mailboxId = *mailbox->id;
      next->uidValidity = uidValidity;
      next->lowest = below;
      next->size = engine_backfill::nextSize(size, most);
      next->searched = found->searched;
      auto work = engine_backfill::serverWork(path, uidValidity, below, next->size, found->searched);
      auto fetching = [next, session, work]() -> asio::awaitable<void> {
        try {
          next->found = co_await session->withServer(true, work);
        } catch (...) {
          // The next call fetches the batch itself and meets the error there.
        }
        next->finished.open();
      };
      asio::co_spawn(executor, std::move(fetching), asio::detached);
      host.backfillAhead(account) = next;
    }
  }
  // The batch's headers and the mailbox's progress go in together: a failure stores neither. The
  // write runs on the host's executor for blocking work, so the fetch ahead goes on meanwhile.
  auto storing = [&db, accountId = *account.id, mailboxId = *mailbox->id,
                  result = std::move(*found)]() -> asio::awaitable<void> {
    db.saveBackfillBatch(result.headers, accountId, mailboxId, result.serverCount, result.done);
    co_return;
  };
  auto stored = asio::co_spawn(host.blockingExecutor(), std::move(storing), asio::use_awaitable);
  co_await std::move(stored);
  co_await host.changed();
  co_return true;
}

}  // namespace quenvale
