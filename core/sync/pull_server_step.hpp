#pragma once
// The server side of a mailbox pull, run inside one operation of the account's session on its
// logged-in server: select the mailbox, decide whether it starts over, fetch what is new, bring
// the flags of stored messages up to date, find the messages that are gone and fetch again
// those the store lacks. New messages arrive in batches of at most
// mailbox_pull::newHeaderBatch: the first round returns the first batch with everything else,
// each further round (a fresh selection, then one batch) returns the next one, so a hundred
// thousand new messages never become one command, one answer or one transaction. A mailbox the
// connection kept selected since the last pull is not selected again: NOOP and a fetch of what
// changed since the stored modification sequence answer what a QRESYNC selection would, and the
// same steps follow.
//
// Generic over the server object; the engine instantiates it with the protocol library's IMAP
// server. Only the calls in `calls` below touch the server.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/sync/body_fetch.hpp"
#include "core/sync/mailbox_pull.hpp"
#include "core/sync/sync_conversions.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/search_criteria.hpp"

namespace quenvale::mailbox_pull {

/// Everything a pull knows before it talks to the server.
struct PullInputs {
  std::string path;
  /// The header window of a fresh pull.
  std::int64_t window = 100;
  std::int64_t bodiesPerMailbox = 40;
  StoredState stored;
  LocalState local;
  std::optional<std::int64_t> restoreBelow;
  std::set<std::int64_t> restoreFailed;
  ServerCapabilities capabilities;
};

/// New messages still to fetch after a round, and the state to store once they all are.
struct LaterBatches {
  std::int64_t uidValidity = 0;
  /// The batches still to fetch, lowest UIDs first.
  std::vector<tarnwick::IndexSet> batches;
  /// The new messages whose bodies are fetched ahead.
  std::set<std::int64_t> bodyUIDs;
  /// The state of the first round's selection, stored with the last batch.
  SyncedMailboxState finalState;
};

struct PullRound {
  MailboxPull pull;
  std::optional<LaterBatches> later;
};

/// The header fields every header fetch names (the complete header is fetched with them).
inline const std::vector<std::string>& headerFieldList() {
  static const std::vector<std::string> fields = {"List-Unsubscribe", "List-Unsubscribe-Post", "List-ID",
                                                  "Auto-Submitted", "Precedence"};
  return fields;
}

namespace calls {

using tarnwick::IndexSet;
using tarnwick::MessageIdentifierSet;
using tarnwick::SequenceNumber;
using tarnwick::UID;

template <class Server>
asio::awaitable<std::vector<tarnwick::Mailbox::Info>> listAll(Server& server) {
  const std::string pattern = "*";
  co_return co_await server.listMailboxes(pattern);
}

/// The same list asked on a connection of the server object kept for it. Measured on Dovecot:
/// once a session has sent LIST, each later SELECT or STATUS of a 100,000-message mailbox in
/// that session costs 75-125 ms instead of under 1 ms, and a LIST on another connection does
/// not slow it; so the connection that selects and asks STATUS never lists.
template <class Server>
asio::awaitable<std::vector<tarnwick::Mailbox::Info>> listAllAside(Server& server) {
  const std::string name = "folder list";
  const std::string pattern = "*";
  const auto aside = co_await server.connection(name);
  co_return co_await aside->listMailboxes(pattern);
}

template <class Server>
asio::awaitable<ServerCapabilities> capabilities(Server& server) {
  const std::vector<std::string> names = co_await server.fetchCapabilities();
  co_return ServerCapabilities(names);
}

/// Turns on what the selection needs to report modification sequences: a server that offers
/// CONDSTORE reports HIGHESTMODSEQ only once a client has enabled it (RFC 7162 section 3.1), so
/// without this no pull would ever store one. A refusal is ignored: the selection then simply
/// carries none.
template <class Server>
asio::awaitable<void> enableModSequences(Server& server, const ServerCapabilities& capabilities) {
  if (!capabilities.condstore) co_return;
  const std::vector<std::string> extension = {capabilities.qresync ? "QRESYNC" : "CONDSTORE"};
  try {
    co_await server.enable(extension);
  } catch (...) {
  }
}

/// The mailbox's UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ and message count without selecting it; nothing when the
/// server refused, and the pull then selects as it would have. A server may answer STATUS of the
/// selected mailbox from the session's own view, which lags behind other clients' changes (RFC
/// 3501 section 6.3.10 says not to use it so): a mailbox that may be selected is unselected
/// first, and without UNSELECT (RFC 3691) it is not asked at all.
template <class Server>
asio::awaitable<std::optional<tarnwick::Mailbox::Status>> unselectedStatus(Server& server, const std::string& path) {
  using tarnwick::StatusAttribute;
  try {
    if (server.mayHaveSelected(path)) co_await server.unselectMailbox();
    std::vector<StatusAttribute> items = {StatusAttribute::uidValidity, StatusAttribute::uidNext,
                                          StatusAttribute::highestModSeq, StatusAttribute::messages};
    co_return co_await server.mailboxStatus(path, std::move(items));
  } catch (const tarnwick::IMAPError&) {
  }
  co_return std::nullopt;
}

template <class Server>
asio::awaitable<tarnwick::Mailbox::Selection> select(Server& server, const std::string& path,
                                                     const ServerCapabilities& capabilities) {
  co_await enableModSequences(server, capabilities);
  co_return co_await server.selectMailbox(path);
}

template <class Server>
asio::awaitable<tarnwick::Mailbox::ResyncSelection> resyncSelect(Server& server, const std::string& path,
                                                                 std::int64_t uidValidity, std::int64_t modSeq) {
  co_await enableModSequences(server, ServerCapabilities(true, true));
  const tarnwick::UIDValidity validity = tarnwick::UIDValidity::fromInteger(uidValidity);
  const std::uint64_t sequence = static_cast<std::uint64_t>(modSeq);
  co_return co_await server.selectMailbox(path, validity, sequence);
}

/// The header fields a pull's summaries keep: only records (and the bodies fetched ahead, which
/// read no header field) are made of them, so the fields the records do not read are dropped as
/// the answers are read, as the backfill's are.
inline constexpr tarnwick::HeaderFieldFilter keptHeaderFields = &SyncConversions::readsHeaderField;

template <class Server>
asio::awaitable<std::vector<tarnwick::MessageInfo>> fetchSequenceRange(Server& server, std::int64_t first,
                                                                       std::int64_t last,
                                                                       tarnwick::FetchMessageInfoOptions options) {
  const auto set = MessageIdentifierSet<SequenceNumber>::range(first, last);
  const std::optional<std::vector<std::string>> fields = headerFieldList();
  co_return co_await server.fetchMessageInfosBulk(set, options, fields, keptHeaderFields);
}

template <class Server>
asio::awaitable<std::vector<tarnwick::MessageInfo>> fetchUIDs(Server& server, const IndexSet& uids,
                                                              tarnwick::FetchMessageInfoOptions options,
                                                              bool withHeaderFields) {
  MessageIdentifierSet<UID> set;
  set.indexSet = uids;
  std::optional<std::vector<std::string>> fields;
  tarnwick::HeaderFieldFilter kept = nullptr;
  if (withHeaderFields) {
    fields = headerFieldList();
    kept = keptHeaderFields;
  }
  co_return co_await server.fetchMessageInfosBulk(set, options, fields, kept);
}

template <class Server>
asio::awaitable<std::vector<tarnwick::MessageInfo>> fetchChangedSince(Server& server, std::int64_t first,
                                                                      std::int64_t modSeq,
                                                                      tarnwick::FetchMessageInfoOptions options) {
  const UID lower = UID::fromInteger(first);
  const std::uint64_t since = static_cast<std::uint64_t>(modSeq);
  co_return co_await server.fetchMessageInfos(lower, since, options);
}

/// The changes of the mailbox kept selected since the stored modification sequence (NOOP, then
/// a fetch of the flags of every message changed since it, with the UIDs expunged since it).
/// Nothing when the connection does not keep it selected under that UIDVALIDITY with QRESYNC
/// enabled, when the server cast doubt on the session's view, or when a command failed (the
/// connection is then restored by the selection that follows).
template <class Server>
asio::awaitable<std::optional<typename Server::SelectedChanges>> changesOfSelected(Server& server,
                                                                                   const std::string& path,
                                                                                   std::int64_t uidValidity,
                                                                                   std::int64_t modSeq) {
  const auto selected = server.selectedMailbox(path);
  if (!selected || static_cast<std::int64_t>(selected->uidValidity.value) != uidValidity || !selected->qresync)
    co_return std::nullopt;
  const tarnwick::UIDValidity validity = tarnwick::UIDValidity::fromInteger(uidValidity);
  const UID lower = UID::fromInteger(1);
  const std::uint64_t since = static_cast<std::uint64_t>(modSeq);
  const tarnwick::FetchMessageInfoOptions options{tarnwick::FetchMessageInfoOptions::flags};
  try {
    co_return co_await server.fetchChangesOfSelected(path, validity, lower, since, options);
  } catch (const tarnwick::IMAPError&) {
  }
  co_return std::nullopt;
}

template <class Server>
asio::awaitable<IndexSet> searchFrom(Server& server, std::int64_t first) {
  const std::optional<MessageIdentifierSet<UID>> set = MessageIdentifierSet<UID>::integersStartingAt(first);
  const std::vector<tarnwick::SearchCriteria> criteria = {tarnwick::SearchCriteria::all()};
  const MessageIdentifierSet<UID> found = co_await server.search(set, criteria);
  co_return found.indexSet;
}

/// The server's pipelined fetch in the form the body fetch plan asks for it.
template <class Server>
struct PipelinedParts {
  Server& server;

  asio::awaitable<SyncConversions::FetchedParts> fetchPartsPipelined(
      const std::vector<SyncConversions::PartRequest>& requests, std::optional<double> timeoutSeconds) {
    std::vector<std::pair<UID, tarnwick::Section>> parts;
    parts.reserve(requests.size());
    for (const auto& request : requests) parts.emplace_back(UID::fromInteger(request.uid), request.section);
    std::optional<int> limit;
    if (timeoutSeconds) limit = static_cast<int>(*timeoutSeconds);
    auto answer = co_await server.fetchPartsPipelined(parts, limit);
    SyncConversions::FetchedParts fetched;
    for (auto& [uid, items] : answer) fetched[uid.value] = std::move(items);
    co_return fetched;
  }
};

}  // namespace calls

namespace detail {

inline std::vector<SyncedHeader> headerRecords(const std::vector<tarnwick::MessageInfo>& infos) {
  std::vector<SyncedHeader> records;
  records.reserve(infos.size());
  for (const auto& info : infos)
    if (auto record = SyncConversions::syncedHeader(info)) records.push_back(std::move(*record));
  return records;
}

inline std::int64_t uidOf(const tarnwick::MessageInfo& info) { return info.uid ? info.uid->value : 0; }

template <class Server>
asio::awaitable<std::map<std::int64_t, FetchedBody>> bodiesAhead(Server& server,
                                                                 const std::vector<tarnwick::MessageInfo>& infos,
                                                                 const std::set<std::int64_t>& chosen) {
  std::vector<tarnwick::MessageInfo> ahead;
  for (const auto& info : infos)
    if (info.uid && chosen.contains(info.uid->value)) ahead.push_back(info);
  calls::PipelinedParts<Server> pipelined{server};
  co_return co_await fetchBodies(ahead, pipelined);
}

/// The new messages among a batch's answer (a message without UID, or one below the batch,
/// is not one of them).
inline std::vector<tarnwick::MessageInfo> inBatch(std::vector<tarnwick::MessageInfo> infos,
                                                  const tarnwick::IndexSet& batch) {
  std::erase_if(infos,
                [&](const tarnwick::MessageInfo& info) { return !info.uid || !batch.contains(info.uid->value); });
  return infos;
}

}  // namespace detail

/// The round of a mailbox that STATUS shows as the store left it (asked only when
/// asksStatusFirst holds): no selection, and the store step only writes the state again, as after
/// a selection that found nothing new. Nothing when the mailbox changed or the server did not
/// answer: the pull then selects it with pullFirstRound.
template <class Server>
asio::awaitable<std::optional<PullRound>> unchangedRound(Server& server, const PullInputs& in) {
  const std::optional<tarnwick::Mailbox::Status> status = co_await calls::unselectedStatus(server, in.path);
  if (!status || !unchangedSince(in.stored, *status)) co_return std::nullopt;
  PullRound round;
  round.pull.state = {*in.stored.uidValidity, *in.stored.uidNext, in.stored.highestModSeq};
  co_return round;
}

/// What the pull learnt of the mailbox before it looks at messages: a selection's answer, or
/// what the mailbox kept selected reported in the same terms.
struct SelectionAnswer {
  tarnwick::Mailbox::Selection selection;
  /// A QRESYNC selection (or the kept mailbox): `vanished` and `flags` hold everything that
  /// changed since the stored modification sequence.
  bool resync = false;
  tarnwick::IndexSet vanished;
  std::map<std::int64_t, SyncedFlags> flags;
  /// The new messages, when the answer names them all (otherwise they are searched for).
  std::optional<tarnwick::IndexSet> newFound;
};

/// The mailbox selected for the pull: with QRESYNC when usesResyncSelection holds.
template <class Server>
asio::awaitable<SelectionAnswer> selectForPull(Server& server, const PullInputs& in) {
  SelectionAnswer answer;
  answer.resync = usesResyncSelection(in.capabilities, in.stored);
  if (answer.resync) {
    const tarnwick::Mailbox::ResyncSelection resynced =
        co_await calls::resyncSelect(server, in.path, *in.stored.uidValidity, *in.stored.highestModSeq);
    answer.selection = resynced.selection();
    answer.vanished = resynced.vanished().indexSet;
    for (const auto& range : resynced.vanishedEarlier().ranges()) answer.vanished.insert(range.lower, range.upper);
    for (const auto& [uid, list] : resynced.changedFlags())
      answer.flags[uid.value] = SyncConversions::syncedFlags(list);
  } else {
    answer.selection = co_await calls::select(server, in.path, in.capabilities);
  }
  co_return answer;
}

/// What the mailbox kept selected reported, as a QRESYNC selection would have: the stored
/// UIDVALIDITY; UIDNEXT past the highest UID fetched (never below the stored one); the
/// HIGHESTMODSEQ the server reported last, else the largest MODSEQ fetched, else the stored
/// one; every fetched message's flags (a later answer of a UID wins); the vanished UIDs as the
/// server's ranges; the fetched UIDs from the stored UIDNEXT up as the new messages (a message
/// new since the stored modification sequence has a higher one, so the fetch named them all).
template <class Changes>
SelectionAnswer keptSelectionAnswer(const StoredState& stored, const Changes& changes) {
  SelectionAnswer answer;
  answer.resync = true;
  const std::int64_t uidNext = stored.uidNext.value_or(1);
  std::int64_t highestUID = 0;
  std::vector<std::int64_t> fresh;
  for (const auto& info : changes.infos) {
    if (!info.uid) continue;
    const std::int64_t uid = info.uid->value;
    answer.flags[uid] = SyncConversions::syncedFlags(info.flags);
    highestUID = std::max(highestUID, uid);
    if (uid >= uidNext) fresh.push_back(uid);
  }
  answer.newFound.emplace();
  answer.newFound->insertValues(std::move(fresh));
  answer.vanished = changes.changes.vanished.indexSet;
  tarnwick::Mailbox::Selection& selection = answer.selection;
  selection.uidValidity = tarnwick::UIDValidity::fromInteger(stored.uidValidity.value_or(0));
  selection.uidNext =
      tarnwick::UID::fromInteger(std::clamp<std::int64_t>(std::max(uidNext, highestUID + 1), 1, 4294967295LL));
  selection.messageCount = changes.messageCount;
  if (changes.changes.highestModSequence)
    selection.highestModSequence = changes.changes.highestModSequence;
  else if (changes.changes.largestFetchedModSequence)
    selection.highestModSequence = changes.changes.largestFetchedModSequence;
  else if (stored.highestModSeq)
    selection.highestModSequence = static_cast<std::uint64_t>(*stored.highestModSeq);
  return answer;
}

/// The rest of a pull's first round once `selected` is known; `in.local.knownUIDs` must be
/// read, or, for a QRESYNC answer, `in.local.knownAmong` set.
template <class Server>
asio::awaitable<PullRound> pullFromSelection(Server& server, const PullInputs& in, SelectionAnswer selected) {
  using tarnwick::IndexSet;
  PullRound round;
  MailboxPull& pull = round.pull;

  std::map<std::int64_t, SyncedFlags> flags = std::move(selected.flags);
  const IndexSet resyncVanished = std::move(selected.vanished);
  const bool resync = selected.resync;
  const tarnwick::Mailbox::Selection& selection = selected.selection;
  const std::int64_t uidValidity = selection.uidValidity.value;
  const std::int64_t uidNext = selection.uidNext.value;
  const std::optional<std::int64_t> modSeq = storedModSeq(selection.highestModSequence);
  const PullKind kind = decide(in.stored, uidValidity, uidNext);
  pull.state = {uidValidity, uidNext, modSeq};

  if (kind == PullKind::fresh) {
    pull.fresh = true;
    const auto range = windowRange(selection.messageCount, in.window);
    if (!range) co_return round;
    std::vector<tarnwick::MessageInfo> infos;
    for (std::int64_t first = range->first; first <= range->second; first += newHeaderBatch) {
      const std::int64_t last = std::min(range->second, first + newHeaderBatch - 1);
      auto part = co_await calls::fetchSequenceRange(server, first, last, SyncConversions::headerFetchOptions);
      infos.insert(infos.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    std::vector<std::int64_t> uids;
    for (const auto& info : infos) uids.push_back(detail::uidOf(info));
    std::sort(uids.rbegin(), uids.rend());
    uids.resize(
        std::min<std::size_t>(uids.size(), static_cast<std::size_t>(std::max<std::int64_t>(in.bodiesPerMailbox, 0))));
    const std::set<std::int64_t> chosen(uids.begin(), uids.end());
    pull.bodies = co_await detail::bodiesAhead(server, infos, chosen);
    pull.headers = detail::headerRecords(infos);
    co_return round;
  }

  // The stored UIDs the pull looks at: after a QRESYNC selection only those the server reported
  // as vanished or changed can be vanished, known or missing, so only those are read.
  std::vector<std::int64_t> knownNamed;
  if (resync && in.local.knownAmong) {
    IndexSet named = resyncVanished;
    std::vector<std::int64_t> changed;
    changed.reserve(flags.size());
    for (const auto& entry : flags) changed.push_back(entry.first);
    named.insertValues(changed);
    knownNamed = in.local.knownAmong(named);
  }
  const std::vector<std::int64_t>& known = resync && in.local.knownAmong ? knownNamed : in.local.knownUIDs;
  // The new UIDs, found by one search (a set of ranges) and fetched batch by batch.
  IndexSet fresh;
  if (kind == PullKind::newMessages) {
    const std::int64_t from = std::max<std::int64_t>(*in.stored.uidNext, 1);
    tarnwick::IndexSet found;
    if (selected.newFound)
      found = *selected.newFound;
    else
      found = co_await calls::searchFrom(server, from);
    fresh = newUIDs(found, from);
  }

  // Flags and vanished messages, from the lowest stored message up (the whole mailbox once its
  // history is complete). With none stored, the whole mailbox too: what the server still holds
  // below the stored UIDNEXT is fetched again below, newest first, and the backfill goes on under it.
  const std::int64_t lower = in.local.backfillDone || known.empty() ? 1 : std::max<std::int64_t>(known.front(), 1);
  IndexSet present;
  if (resync) {
    for (std::int64_t uid : intersection(known, resyncVanished)) pull.vanished.insert(uid);
  } else if (selection.messageCount == 0) {
    pull.vanished.insert(known.begin(), known.end());
  } else {
    std::vector<tarnwick::MessageInfo> flagInfos;
    const tarnwick::FetchMessageInfoOptions flagOptions{tarnwick::FetchMessageInfoOptions::flags};
    if (in.capabilities.condstore && in.stored.highestModSeq && modSeq) {
      if (*in.stored.highestModSeq != *modSeq)
        flagInfos = co_await calls::fetchChangedSince(server, lower, *in.stored.highestModSeq, flagOptions);
    } else {
      IndexSet range;
      range.insert(lower, tarnwick::MessageIdentifierSet<tarnwick::UID>::maxValue);
      flagInfos = co_await calls::fetchUIDs(server, range, flagOptions, false);
    }
    for (const auto& info : flagInfos)
      if (info.uid) flags[info.uid->value] = SyncConversions::syncedFlags(info.flags);
    present = co_await calls::searchFrom(server, lower);
    for (std::int64_t uid : known)
      if (!present.contains(uid)) pull.vanished.insert(uid);
  }

  // Messages the server has in the covered range and the store lacks are fetched again.
  std::vector<std::int64_t> presentByFlags;
  for (const auto& [uid, value] : flags)
    if (!value.deleted) presentByFlags.push_back(uid);
  present.insertValues(presentByFlags);
  std::vector<std::int64_t> skip = known;
  skip.insert(skip.end(), in.local.pendingUIDs.begin(), in.local.pendingUIDs.end());
  const IndexSet missing = subtracting(subtracting(present, std::move(skip)), fresh);
  const RestorePlan restore = planRestore(missing, in.restoreBelow, in.restoreFailed);
  if (!restore.batch.empty()) {
    IndexSet batch;
    batch.insertValues(restore.batch);
    const auto infos = co_await calls::fetchUIDs(server, batch, SyncConversions::headerFetchOptions, true);
    pull.restored = detail::headerRecords(detail::inBatch(infos, batch));
    pull.restoreAttempted = restore.batch;
  }
  if (restore.workLeft) pull.state.highestModSeq.reset();

  // A message marked \Deleted counts as gone.
  for (auto it = flags.begin(); it != flags.end();) {
    if (it->second.deleted) {
      pull.vanished.insert(it->first);
      it = flags.erase(it);
    } else {
      ++it;
    }
  }
  pull.flags = std::move(flags);

  // The first batch of new messages; the rest follow in later rounds.
  if (!fresh.isEmpty()) {
    tarnwick::MessageIdentifierSet<tarnwick::UID> all;
    all.indexSet = fresh;
    std::vector<IndexSet> batches;
    for (auto& chunk : all.chunked(newHeaderBatch)) batches.push_back(std::move(chunk.indexSet));
    const auto top = highest(fresh, static_cast<std::size_t>(std::max<std::int64_t>(in.bodiesPerMailbox, 0)));
    const std::set<std::int64_t> bodyUIDs(top.begin(), top.end());
    const auto answer = co_await calls::fetchUIDs(server, batches.front(), SyncConversions::headerFetchOptions, true);
    const auto infos = detail::inBatch(answer, batches.front());
    pull.bodies = co_await detail::bodiesAhead(server, infos, bodyUIDs);
    pull.headers = detail::headerRecords(infos);
    if (batches.size() > 1) {
      LaterBatches later;
      later.uidValidity = uidValidity;
      later.batches.assign(std::make_move_iterator(batches.begin() + 1), std::make_move_iterator(batches.end()));
      later.bodyUIDs = bodyUIDs;
      later.finalState = pull.state;
      later.finalState.uidNext = std::max(uidNext, fresh.last() + 1);
      pull.state.uidNext = batches.front().last() + 1;
      pull.state.highestModSeq.reset();
      round.later = std::move(later);
    } else {
      pull.state.uidNext = std::max(uidNext, fresh.last() + 1);
    }
  }
  co_return round;
}

/// The first round of a pull that selects the mailbox; `in.local.knownUIDs` must be read, or,
/// for a QRESYNC selection, `in.local.knownAmong` set.
template <class Server>
asio::awaitable<PullRound> pullFirstRound(Server& server, const PullInputs& in) {
  SelectionAnswer selected = co_await selectForPull(server, in);
  co_return co_await pullFromSelection(server, in, std::move(selected));
}

/// The first round of a pull of the mailbox the connection kept selected since the last one
/// (asked only when usesKeptSelection holds; `in.local.knownAmong` must be set): no STATUS, no
/// selection, and the same steps as after a QRESYNC selection. Nothing when it is not kept so:
/// the pull then goes the way of STATUS and selection.
template <class Server>
asio::awaitable<std::optional<PullRound>> pullKeptRound(Server& server, const PullInputs& in) {
  const auto changes =
      co_await calls::changesOfSelected(server, in.path, *in.stored.uidValidity, *in.stored.highestModSeq);
  if (!changes) co_return std::nullopt;
  SelectionAnswer selected = keptSelectionAnswer(in.stored, *changes);
  co_return co_await pullFromSelection(server, in, std::move(selected));
}

/// A later round: the next batch of new messages, after a selection that shows the mailbox is
/// still the same (nothing, when its UIDVALIDITY changed: the next pull starts it over).
template <class Server>
asio::awaitable<std::optional<PullRound>> pullLaterRound(Server& server, const std::string& path, LaterBatches later) {
  const ServerCapabilities plain;
  const tarnwick::Mailbox::Selection selection = co_await calls::select(server, path, plain);
  if (selection.uidValidity.value != later.uidValidity || later.batches.empty()) co_return std::nullopt;
  PullRound round;
  const tarnwick::IndexSet batch = later.batches.front();
  later.batches.erase(later.batches.begin());
  const auto answer = co_await calls::fetchUIDs(server, batch, SyncConversions::headerFetchOptions, true);
  const auto infos = detail::inBatch(answer, batch);
  round.pull.bodies = co_await detail::bodiesAhead(server, infos, later.bodyUIDs);
  round.pull.headers = detail::headerRecords(infos);
  if (later.batches.empty()) {
    round.pull.state = later.finalState;
  } else {
    round.pull.state = {later.uidValidity, batch.last() + 1, std::nullopt};
    round.later = std::move(later);
  }
  co_return round;
}

}  // namespace quenvale::mailbox_pull
