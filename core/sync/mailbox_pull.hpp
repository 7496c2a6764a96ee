#pragma once
// The decisions of a mailbox pull that need neither the server nor the store: what the server's
// capability list allows, which folders of a LIST become stored mailboxes and which of them an
// account pass pulls, whether a pull starts the mailbox over, which messages are new, which are
// missing from the store and worth fetching again, and the restore walk kept between pulls.
// No coroutines here: the engine (sync_engine.hpp) runs these steps against the server.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/mailbox.hpp"
#include "core/store/sync_values.hpp"
#include "core/sync/sync_conversions.hpp"
#include "mailproto/types/index_set.hpp"
#include "mailproto/types/mailbox.hpp"

namespace quenvale {

class AppDatabase;

/// What the server's capability list lets a pull use.
struct ServerCapabilities {
  bool qresync = false;
  /// CONDSTORE, or QRESYNC (which implies it).
  bool condstore = false;

  ServerCapabilities() = default;
  ServerCapabilities(bool qresync, bool condstore) : qresync(qresync), condstore(condstore || qresync) {}
  /// From the capability names the server reported: a name counts only when it matches whole,
  /// case ignored ("QRESYNC", "CONDSTORE"); a name with a parameter appended does not count.
  explicit ServerCapabilities(const std::vector<std::string>& capabilities);

  bool operator==(const ServerCapabilities&) const = default;
};

/// The outcome of a pull's server step, handed to its store step.
struct MailboxPull {
  /// The mailbox was started over: its stored messages no longer describe the server's.
  bool fresh = false;
  /// The server state to store together with what this pull fetched.
  SyncedMailboxState state;
  /// Messages new in this pull.
  std::vector<SyncedHeader> headers;
  /// Flags of messages the store already knows.
  std::map<std::int64_t, SyncedFlags> flags;
  /// Messages that no longer exist on the server.
  std::set<std::int64_t> vanished;
  /// Bodies fetched ahead for some of the new messages.
  std::map<std::int64_t, FetchedBody> bodies;
  /// Messages fetched again because the store lacked them.
  std::vector<SyncedHeader> restored;
  /// The UIDs the restore asked the server for.
  std::vector<std::int64_t> restoreAttempted;
};

namespace mailbox_pull {

/// How many new messages one header fetch asks for at most; more arrive in further batches.
inline constexpr std::int64_t newHeaderBatch = 1000;
/// How many missing messages one pull fetches again at most.
inline constexpr std::size_t restoreBatch = 500;
/// How many UIDs the server kept refusing are remembered per mailbox at most.
inline constexpr std::size_t restoreFailedLimit = 10000;

// --- The folder list

/// The stored form of a server's folder list: one record per selectable folder, in the
/// server's order, with the role the folder finders give it (the All Mail folder's role wins
/// over Archive when both name the same folder; a later role wins over an earlier one for the
/// same folder in the order inbox, sent, drafts, trash, junk).
std::vector<Mailbox> mailboxRecords(const std::vector<tarnwick::Mailbox::Info>& folders, std::int64_t accountId);

/// The mailboxes an account pass pulls, in order: those of role inbox, drafts, sent, junk, trash
/// and archive in that order, then at most `maxCustomFolders` of those without a role, by path
/// in a natural order (case ignored, numbers by value). All Mail is never pulled.
std::vector<Mailbox> mailboxesToPull(const std::vector<Mailbox>& stored, std::int64_t maxCustomFolders);

/// Natural order of folder paths: case-insensitive, runs of digits compared by value, ties
/// broken by the plain byte order so that the order is total.
bool pathLess(const std::string& a, const std::string& b);

// --- The pull's decisions

enum class PullKind { fresh, newMessages, noNewMessages };

/// What the pull knows before it talks to the server.
struct StoredState {
  std::optional<std::int64_t> uidValidity;
  std::optional<std::int64_t> uidNext;
  std::optional<std::int64_t> highestModSeq;
  bool hasKnownUIDs = false;
};

/// Whether the QRESYNC selection may be used: the server offers it and the store has a
/// UIDVALIDITY, a modification sequence and at least one message to resynchronise.
bool usesResyncSelection(const ServerCapabilities& capabilities, const StoredState& stored);

/// Whether the pull asks STATUS before it selects, so that a mailbox nothing happened to is not
/// selected at all: the server offers QRESYNC and the store has a UIDVALIDITY, a UIDNEXT and a
/// modification sequence (absent while the restore has work left).
/// Plain CONDSTORE is not enough: only QRESYNC makes a server count expunges in HIGHESTMODSEQ
/// (RFC 7162 section 3.2), so with CONDSTORE alone an expunge could leave all three unchanged.
bool asksStatusFirst(const ServerCapabilities& capabilities, const StoredState& stored);

/// Whether the pull first asks the mailbox its connection kept selected since the last pull
/// (NOOP and a fetch of what changed since the stored modification sequence) instead of STATUS
/// and a selection (the engine does so for the inbox alone): as asksStatusFirst, and the store
/// holds at least one of its messages. The
/// connection's part (the same mailbox selected under the stored UIDVALIDITY, QRESYNC enabled)
/// is checked on the connection.
bool usesKeptSelection(const ServerCapabilities& capabilities, const StoredState& stored);

/// Whether a STATUS answer shows the mailbox as the store left it: the same UIDVALIDITY (no
/// new mailbox), UIDNEXT (no new message) and HIGHESTMODSEQ (no flag change, no expunge), and,
/// when the store holds none of its messages, no message on the server either (otherwise it is
/// selected, and what the store lacks is fetched again). An item the answer lacks counts as a
/// change.
bool unchangedSince(const StoredState& stored, const tarnwick::Mailbox::Status& status);

/// Fresh when no UIDVALIDITY is stored or it changed, or when the store holds none of the
/// mailbox's messages and no UIDNEXT either; new messages when the server's UIDNEXT passed the
/// stored one (also for a mailbox the store holds nothing of: what arrived since its last pass is
/// new mail); otherwise nothing new.
PullKind decide(const StoredState& stored, std::int64_t uidValidity, std::int64_t uidNext);

/// The sequence numbers of the newest `window` of `messageCount` messages, or nothing for an
/// empty mailbox. A window below 1 counts as 1.
std::optional<std::pair<std::int64_t, std::int64_t>> windowRange(std::int64_t messageCount, std::int64_t window);

/// The modification sequence as the store keeps it: nothing when absent or beyond a signed
/// 64-bit integer.
std::optional<std::int64_t> storedModSeq(const std::optional<std::uint64_t>& highestModSequence);

/// The UIDs of `found` at or above `uidNext` (a server answers n:* with its highest UID even
/// when that lies below n).
tarnwick::IndexSet newUIDs(const tarnwick::IndexSet& found, std::int64_t uidNext);

/// The `count` highest members of `uids`, or of those below `below` when given.
std::vector<std::int64_t> highest(const tarnwick::IndexSet& uids, std::size_t count,
                                  std::optional<std::int64_t> below = std::nullopt);

/// The members of `values` that `set` holds (the stored UIDs a server range names).
std::vector<std::int64_t> intersection(const std::vector<std::int64_t>& values, const tarnwick::IndexSet& set);

/// `set` without the members of `values`, still as ranges: a range of a few bytes from the
/// server costs no more than its two ends.
tarnwick::IndexSet subtracting(const tarnwick::IndexSet& set, std::vector<std::int64_t> values);
tarnwick::IndexSet subtracting(const tarnwick::IndexSet& set, const tarnwick::IndexSet& other);

// --- The restore walk

struct RestorePlan {
  /// The UIDs to fetch again, highest first.
  std::vector<std::int64_t> batch;
  /// Missing UIDs are left for a later pull (neither in this batch nor known failures): the
  /// pull must not store its modification sequence, so the next one looks at them again.
  bool workLeft = false;
};

/// The highest `restoreBatch` missing UIDs below `restoreBelow`, or, when none lies below it
/// (or it is unset), the highest of all missing UIDs.
RestorePlan planRestore(const tarnwick::IndexSet& missing, const std::optional<std::int64_t>& restoreBelow,
                        const std::set<std::int64_t>& restoreFailed);

/// The mailbox's restore walk after a pull that asked for `attempted` and got `restored` back:
/// the next walk starts below the lowest attempted UID, and the UIDs that did not come back
/// join the failures unless that would keep more than `restoreFailedLimit` of them.
struct RestoreWalk {
  std::int64_t below = 0;
  std::set<std::int64_t> failed;
};
RestoreWalk nextRestoreWalk(const std::vector<std::int64_t>& attempted, const std::vector<SyncedHeader>& restored,
                            const std::set<std::int64_t>& failedBefore);

// --- The store side

/// What the pull reads of the store before it talks to the server.
struct LocalState {
  /// The store holds at least one message of the mailbox at a UID.
  bool hasKnownUIDs = false;
  /// The stored UIDs of the mailbox, ascending: left empty by readLocalState and read only once
  /// the mailbox is to be selected (an unchanged mailbox of 100,000 messages never needs them).
  std::vector<std::int64_t> knownUIDs;
  /// When set, the pull reads only the stored UIDs among those the server named (ascending)
  /// instead of `knownUIDs`: a QRESYNC selection reports what changed since the last pass, and
  /// nothing else of the mailbox is needed.
  std::function<std::vector<std::int64_t>(const tarnwick::IndexSet&)> knownAmong;
  /// UIDs that queued server actions still address in this mailbox.
  std::set<std::int64_t> pendingUIDs;
  /// The mailbox's history is complete down to its first message.
  bool backfillDone = false;
};
LocalState readLocalState(const AppDatabase& db, const Mailbox& mailbox, std::int64_t accountId);

/// The stored UIDs of the mailbox, ascending.
std::vector<std::int64_t> readKnownUIDs(const AppDatabase& db, std::int64_t mailboxId);

/// The stored UIDs of the mailbox that `uids` holds, ascending: a look-up per range of the set.
std::vector<std::int64_t> readKnownUIDsAmong(const AppDatabase& db, std::int64_t mailboxId,
                                             const tarnwick::IndexSet& uids);

/// The message stored at a UID of a mailbox.
std::optional<std::int64_t> messageIdAt(const AppDatabase& db, std::int64_t mailboxId, std::int64_t uid);

struct Committed {
  /// Messages that already lay in a mailbox other than All Mail when their header was saved.
  std::set<std::int64_t> elsewhere;
  /// The Message-IDs of the messages that left the mailbox (read only when asked for).
  std::vector<std::string> departed;
};

/// Stores a pull in ONE write transaction: the server state together with the vanished
/// messages, the new and restored headers and the flags it covers, so that the state can never
/// claim messages the store lacks (a pull cancelled or killed before this point stores nothing
/// and the next one fetches the same messages again). UIDs with queued server actions keep
/// their location and local flags. Messages the pull leaves in no mailbox (vanished, or dropped
/// with a changed UIDVALIDITY and not found again) are deleted; nothing else of the store is
/// looked at. Bodies are not part of it.
Committed commitPull(const AppDatabase& db, std::int64_t mailboxId, std::int64_t accountId, const MailboxPull& pull,
                     const std::set<std::int64_t>& pendingUIDs, bool readDepartures);

}  // namespace mailbox_pull
}  // namespace quenvale
