/*
 * Works out what a mailbox pull should do and writes its result to the store, without talking to
 * the server itself. Folder infos become Mailbox records, which mailboxesToPull then filters and
 * orders for a pass. For one mailbox, the stored state is compared with the server's numbers to
 * pick a selection and a PullKind, and the set helpers cut UID ranges down to what is new or
 * missing. planRestore and nextRestoreWalk form a loop across pulls: the lower bound and failures
 * returned by one are the shape of input the other takes. commitPull comes last and applies
 * everything in one write transaction.
 */
#include "core/sync/mailbox_pull.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include "core/store/app_database.hpp"

namespace quenvale {

namespace {

std::string upperASCII(std::string text) {
  // The cast to unsigned char is required: std::toupper is undefined for a negative value, which a
  // byte above 0x7F would be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next run of digits or of non-digits starting at `at`.
std::string_view nextRun(std::string_view text, std::size_t at) {
  // `at` must lie inside the text. The run then holds at least one character, so pathLess moves
  // forward on every round and can call front() on it.
  const bool digits = isDigit(text[at]);
  std::size_t end = at;
  while (end < text.size() && isDigit(text[end]) == digits) ++end;
  return text.substr(at, end - at);
}

// Digit runs by value: fewer significant digits first, then digit by digit.
int compareNumbers(std::string_view a, std::string_view b) {
  // Drops leading zeros, so "007" becomes "7"; a run of zeros becomes empty and therefore sorts
  // below every other number.
  auto significant = [](std::string_view run) {
    const auto first = run.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : run.substr(first);
  };
  const std::string_view x = significant(a);
  const std::string_view y = significant(b);
  // Without leading zeros the longer run is the larger number. Nothing is converted to an integer,
  // so a run of digits of any length cannot overflow.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

ServerCapabilities::ServerCapabilities(const std::vector<std::string>& capabilities) {
  for (const std::string& name : capabilities) {
    const std::string upper = upperASCII(name);
    if (upper == "QRESYNC") qresync = true;
    if (upper == "CONDSTORE") condstore = true;
  }
  // Done after the loop so that the order in which the server lists its names does not matter.
  condstore = condstore || qresync;
}

namespace mailbox_pull {

std::vector<Mailbox> mailboxRecords(const std::vector<tarnwick::Mailbox::Info>& folders, std::int64_t accountId) {
  namespace M = tarnwick::Mailbox;
  std::map<std::string, MailboxRole> roles;
  // Writes by folder name, so a second call for the same folder replaces its role; the order of
  // the calls below therefore decides which role wins.
  auto assign = [&](const std::optional<M::Info>& folder, MailboxRole role) {
    if (folder) roles[folder->name()] = role;
  };
  assign(M::inbox(folders), MailboxRole::inbox);
  assign(M::sent(folders), MailboxRole::sent);
  assign(M::drafts(folders), MailboxRole::drafts);
  assign(M::trash(folders), MailboxRole::trash);
  assign(M::junk(folders), MailboxRole::junk);
  const auto allMail = M::all(folders);
  const auto archive = M::archive(folders);
  if (allMail) {
    roles[allMail->name()] = MailboxRole::all;
    // A folder that both finders return must not have the role written just above replaced.
    if (archive && archive->name() != allMail->name()) roles[archive->name()] = MailboxRole::archive;
  } else {
    assign(archive, MailboxRole::archive);
  }

  std::vector<Mailbox> records;
  for (const M::Info& folder : folders) {
    // Folders that cannot be selected are skipped only here, after the finders have seen the full
    // list.
    if (!folder.isSelectable()) continue;
    const std::string& path = folder.name();
    std::string name = path;
    const auto& delimiter = folder.hierarchyDelimiter();
    // The display name is the part after the last delimiter: "Work/Projects/2024" with "/" gives
    // "2024". Without a delimiter, or when the path does not contain it, the name stays the whole
    // path.
    if (delimiter && !delimiter->empty()) {
      const auto cut = path.rfind(*delimiter);
      if (cut != std::string::npos) name = path.substr(cut + delimiter->size());
    }
    std::optional<MailboxRole> role;
    if (auto found = roles.find(path); found != roles.end()) role = found->second;
    records.push_back(Mailbox::make(std::nullopt, accountId, path, name, delimiter, role));
  }
  return records;
}

// Walks both paths run by run and lets the first differing pair decide. For "Box 2" and "Box 10"
// the runs "Box " are equal, then 2 is less than 10, so "Box 2" comes first although plain byte
// order would put it last.
bool pathLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::string_view x = nextRun(a, i);
    const std::string_view y = nextRun(b, j);
    int order = 0;
    if (isDigit(x.front()) && isDigit(y.front())) {
      order = compareNumbers(x, y);
    } else {
      const std::string fx = AppDatabase::folded(x);
      const std::string fy = AppDatabase::folded(y);
      order = fx < fy ? -1 : (fy < fx ? 1 : 0);
    }
    if (order != 0) return order < 0;
    // Each index moves by the length of its own run, because equal runs can differ in length:
    // "007" and "7" have the same value.
    i += x.size();
    j += y.size();
  }
  // One path ran out first, and the shorter one sorts first: "Work" comes before "Work/Old".
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Paths that are equal run by run can still differ in case or leading zeros. "a01" and "a1" get
  // here, and the byte order puts "a01" first; only identical paths compare as equal.
  return a < b;
}

std::vector<Mailbox> mailboxesToPull(const std::vector<Mailbox>& stored, std::int64_t maxCustomFolders) {
  std::vector<Mailbox> withRole;
  std::vector<Mailbox> custom;
  for (const Mailbox& box : stored) {
    if (!box.role) {
      // A mailbox with the role `all` matches neither branch and so drops out of the result.
      custom.push_back(box);
    } else if (*box.role != MailboxRole::all) {
      withRole.push_back(box);
    }
  }
  std::stable_sort(withRole.begin(), withRole.end(),
                   [](const Mailbox& x, const Mailbox& y) { return sortOrder(*x.role) < sortOrder(*y.role); });
  std::stable_sort(custom.begin(), custom.end(),
                   [](const Mailbox& x, const Mailbox& y) { return pathLess(x.path, y.path); });
  // Clamped before the cast below, where a negative limit would turn into a huge unsigned number
  // and let every custom folder through.
  if (maxCustomFolders < 0) maxCustomFolders = 0;
  // The size check matters because resize would otherwise grow a shorter list with empty
  // mailboxes.
  if (custom.size() > static_cast<std::size_t>(maxCustomFolders))
    custom.resize(static_cast<std::size_t>(maxCustomFolders));
  withRole.insert(withRole.end(), custom.begin(), custom.end());
  return withRole;
}

bool usesResyncSelection(const ServerCapabilities& capabilities, const StoredState& stored) {
  // A stored UIDNEXT is not required here, so this can hold for a mailbox for which
  // asksStatusFirst is false.
  return capabilities.qresync && stored.uidValidity && stored.highestModSeq && stored.hasKnownUIDs;
}

bool asksStatusFirst(const ServerCapabilities& capabilities, const StoredState& stored) {
  return capabilities.qresync && stored.uidValidity && stored.uidNext && stored.highestModSeq;
}

bool usesKeptSelection(const ServerCapabilities& capabilities, const StoredState& stored) {
  return asksStatusFirst(capabilities, stored) && stored.hasKnownUIDs;
}

bool unchangedSince(const StoredState& stored, const tarnwick::Mailbox::Status& status) {
  // The dereferences in the final comparison depend on this check and the next one: all three
  // values must be present on both sides.
  if (!stored.uidValidity || !stored.uidNext || !stored.highestModSeq) return false;
  if (!status.uidValidity || !status.uidNext || !status.highestModSequence) return false;
  if (!stored.hasKnownUIDs && status.messageCount != 0) return false;
  return status.uidValidity->value == *stored.uidValidity && status.uidNext->value == *stored.uidNext &&
         *status.highestModSequence == *stored.highestModSeq;
}

PullKind decide(const StoredState& stored, std::int64_t uidValidity, std::int64_t uidNext) {
  // Compared first, because UIDs stored under another UIDVALIDITY say nothing about the messages
  // the server has now, and neither does the stored UIDNEXT.
  if (!stored.uidValidity || *stored.uidValidity != uidValidity) return PullKind::fresh;
  // A mailbox the store holds nothing of (emptied, or empty when first pulled) still has the
  // UIDNEXT its last pass stored with everything that pass fetched: whatever lies at or above it
  // arrived since. Only without one is there nothing to go by.
  if (!stored.hasKnownUIDs && !stored.uidNext) return PullKind::fresh;
  // With 120 stored and 125 from the server, messages may have arrived at UIDs 120 to 124. A store
  // that holds messages but no UIDNEXT falls through to noNewMessages.
  if (stored.uidNext && *stored.uidNext < uidNext) return PullKind::newMessages;
  return PullKind::noNewMessages;
}

std::optional<std::pair<std::int64_t, std::int64_t>> windowRange(std::int64_t messageCount, std::int64_t window) {
  if (messageCount < 1) return std::nullopt;
  window = std::max<std::int64_t>(window, 1);
  // Sequence numbers count from 1, both ends included: 250 messages with a window of 100 give 151
  // to 250. With 40 messages `first` would be -59, so it is raised to 1 and the result is 1 to 40.
  const std::int64_t first = messageCount - window + 1;
  return std::pair{std::max<std::int64_t>(first, 1), messageCount};
}

std::optional<std::int64_t> storedModSeq(const std::optional<std::uint64_t>& highestModSequence) {
  if (!highestModSequence) return std::nullopt;
  // Compared while still unsigned, since the cast below would make such a value negative. With
  // nothing stored, usesResyncSelection and asksStatusFirst return false on later pulls.
  if (*highestModSequence > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*highestModSequence);
}

tarnwick::IndexSet newUIDs(const tarnwick::IndexSet& found, std::int64_t uidNext) {
  std::vector<tarnwick::IndexSet::Range> kept;
  for (const auto& range : found.ranges()) {
    // With `uidNext` 50, a range 10 to 49 is dropped and a range 40 to 60 is cut to 50 to 60.
    if (range.upper < uidNext) continue;
    kept.push_back({std::max(range.lower, uidNext), range.upper});
  }
  tarnwick::IndexSet result;
  result.insertRanges(std::move(kept));
  return result;
}

std::vector<std::int64_t> highest(const tarnwick::IndexSet& uids, std::size_t count,
                                  std::optional<std::int64_t> below) {
  std::vector<std::int64_t> result;
  const auto& ranges = uids.ranges();
  // Walks the ranges from the back, relying on their ascending order, so the result is descending.
  // For 1 to 5 and 10 to 12 with `count` 4 and `below` 12 it is 11, 10, 5, 4.
  for (auto range = ranges.rbegin(); range != ranges.rend() && result.size() < count; ++range) {
    std::int64_t top = range->upper;
    // For a range wholly at or above `below`, the top falls under the range's lower end and the
    // inner loop adds nothing.
    if (below) top = std::min(top, *below - 1);
    for (std::int64_t uid = top; uid >= range->lower && result.size() < count; --uid) result.push_back(uid);
  }
  return result;
}

std::vector<std::int64_t> intersection(const std::vector<std::int64_t>& values, const tarnwick::IndexSet& set) {
  std::vector<std::int64_t> result;
  // The result keeps the order of `values`, so an ascending input gives an ascending output.
  for (std::int64_t value : values)
    if (set.contains(value)) result.push_back(value);
  return result;
}

tarnwick::IndexSet subtracting(const tarnwick::IndexSet& set, std::vector<std::int64_t> values) {
  // Sorted because the lower_bound search below needs it; `values` is a copy, so the caller's
  // order is left alone.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<tarnwick::IndexSet::Range> kept;
  auto value = values.begin();
  for (const auto& range : set.ranges()) {
    std::int64_t lower = range.lower;
    // The search resumes where the previous range stopped, as both the ranges and the values
    // ascend.
    value = std::lower_bound(value, values.end(), lower);
    for (; value != values.end() && *value <= range.upper; ++value) {
      // `lower` is the first UID not yet dealt with. Taking 4 and 5 out of 1 to 10 keeps 1 to 3 at
      // the 4, adds nothing at the 5, and leaves 6 to 10 for the line after the loop.
      if (*value > lower) kept.push_back({lower, *value - 1});
      lower = *value + 1;
    }
    if (lower <= range.upper) kept.push_back({lower, range.upper});
  }
  tarnwick::IndexSet result;
  result.insertRanges(std::move(kept));
  return result;
}

tarnwick::IndexSet subtracting(const tarnwick::IndexSet& set, const tarnwick::IndexSet& other) {
  std::vector<tarnwick::IndexSet::Range> kept;
  const auto& cuts = other.ranges();
  auto cut = cuts.begin();
  for (const auto& range : set.ranges()) {
    std::int64_t lower = range.lower;
    while (cut != cuts.end() && cut->upper < lower) ++cut;
    // Uses its own iterator because one cut can reach into several ranges and `cut` must still
    // point at it for the next one. Taking 4 to 9 out of 1 to 5 and 8 to 12 gives 1 to 3 and 10 to
    // 12, with the same cut applied twice.
    for (auto c = cut; c != cuts.end() && c->lower <= range.upper; ++c) {
      if (c->lower > lower) kept.push_back({lower, c->lower - 1});
      lower = std::max(lower, c->upper + 1);
      if (lower > range.upper) break;
    }
    if (lower <= range.upper) kept.push_back({lower, range.upper});
  }
  tarnwick::IndexSet result;
  result.insertRanges(std::move(kept));
  return result;
}

RestorePlan planRestore(const tarnwick::IndexSet& missing, const std::optional<std::int64_t>& restoreBelow,
                        const std::set<std::int64_t>& restoreFailed) {
  RestorePlan plan;
  if (missing.isEmpty()) return plan;
  if (restoreBelow) plan.batch = highest(missing, restoreBatch, restoreBelow);
  // Reached on the first walk, or when the walk has passed the lowest missing UID; it then starts
  // again from the top, known failures included.
  if (plan.batch.empty()) plan.batch = highest(missing, restoreBatch);

  // Left for later: missing UIDs outside the batch that are not known failures.
  std::int64_t left = missing.count() - static_cast<std::int64_t>(plan.batch.size());
  const std::set<std::int64_t> inBatch(plan.batch.begin(), plan.batch.end());
  // Failures inside the batch are already subtracted with it, so only those outside count here.
  // With 1200 missing UIDs and a batch of 500, 700 are left; if all 700 are known failures, no
  // work is left.
  for (std::int64_t uid : restoreFailed)
    if (missing.contains(uid) && !inBatch.contains(uid)) --left;
  plan.workLeft = left > 0;
  return plan;
}

RestoreWalk nextRestoreWalk(const std::vector<std::int64_t>& attempted, const std::vector<SyncedHeader>& restored,
                            const std::set<std::int64_t>& failedBefore) {
  RestoreWalk walk;
  if (attempted.empty()) {
    // Nothing was asked for, so the failures carry over unchanged and `below` keeps its default of
    // 0.
    walk.failed = failedBefore;
    return walk;
  }
  walk.below = *std::min_element(attempted.begin(), attempted.end());
  std::set<std::int64_t> got;
  for (const SyncedHeader& header : restored) got.insert(header.uid);
  std::set<std::int64_t> old;
  // An earlier failure that has now come back is forgotten.
  for (std::int64_t uid : failedBefore)
    if (!got.contains(uid)) old.insert(uid);
  std::set<std::int64_t> failed;
  for (std::int64_t uid : attempted)
    if (!got.contains(uid)) failed.insert(uid);
  walk.failed = old;
  // The new failures join all together or not at all: 9,900 old and 200 new ones exceed the limit,
  // so none of the 200 is added. planRestore then goes on counting them as work left while they
  // are missing. A UID in both sets counts twice here.
  if (old.size() + failed.size() <= restoreFailedLimit) walk.failed.insert(failed.begin(), failed.end());
  return walk;
}

LocalState readLocalState(const AppDatabase& db, const Mailbox& mailbox, std::int64_t accountId) {
  LocalState local;
  // A mailbox without an id has no rows to look up, so it gets the default state: no known UIDs
  // and no finished backfill.
  if (!mailbox.id) return local;
  const std::int64_t id = *mailbox.id;
  db.dbWriter().read([&](Database& reader) {
    // EXISTS only needs one matching row, so a large mailbox is not read through. Rows without a
    // UID do not count.
    local.hasKnownUIDs =
        reader.fetchInt64("SELECT EXISTS (SELECT 1 FROM messageLocation WHERE mailboxId = ? AND uid IS NOT NULL)", {id})
            .value_or(0) != 0;
    local.backfillDone = reader.fetchInt64("SELECT backfillDone FROM mailbox WHERE id = ?", {id}).value_or(0) != 0;
  });
  local.pendingUIDs = db.pendingUIDs(accountId, mailbox.path);
  return local;
}

std::vector<std::int64_t> readKnownUIDs(const AppDatabase& db, std::int64_t mailboxId) {
  std::vector<std::int64_t> uids =
      db.dbWriter().read([&](Database& reader) { return AppDatabase::knownUIDs(reader, mailboxId); });
  std::sort(uids.begin(), uids.end());
  return uids;
}

std::vector<std::int64_t> readKnownUIDsAmong(const AppDatabase& db, std::int64_t mailboxId,
                                             const tarnwick::IndexSet& uids) {
  std::vector<std::int64_t> found;
  if (uids.isEmpty()) return found;
  db.dbWriter().read([&](Database& reader) {
    // The ranges ascend and each query sorts its own rows, so the joined result is ascending
    // without another sort.
    for (const auto& range : uids.ranges()) {
      const auto some =
          reader.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? AND uid BETWEEN ? AND ? ORDER BY uid",
                             {mailboxId, range.lower, range.upper});
      found.insert(found.end(), some.begin(), some.end());
    }
  });
  return found;
}

std::optional<std::int64_t> messageIdAt(const AppDatabase& db, std::int64_t mailboxId, std::int64_t uid) {
  return db.dbWriter().read([&](Database& reader) {
    return reader.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, uid});
  });
}

namespace {

// The most UIDs put into one IN list, which bounds the number of arguments per statement: 1,200
// UIDs take three statements, of 500, 500 and 200.
constexpr std::size_t argumentGroup = 500;

std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

// The messages at these UIDs of the mailbox.
std::vector<std::int64_t> messagesAt(Database& db, std::int64_t mailboxId, const std::vector<std::int64_t>& uids) {
  std::vector<std::int64_t> ids;
  for (std::size_t start = 0; start < uids.size(); start += argumentGroup) {
    const std::size_t count = std::min(argumentGroup, uids.size() - start);
    // The mailbox id goes in first because its placeholder stands before the IN list in the SQL.
    Arguments arguments{mailboxId};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(uids[i]);
    const auto found = db.fetchInt64s(
        "SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid IN (" + placeholders(count) + ")",
        arguments);
    ids.insert(ids.end(), found.begin(), found.end());
  }
  return ids;
}

void deletePlaces(Database& db, std::int64_t mailboxId, const std::vector<std::int64_t>& uids) {
  for (std::size_t start = 0; start < uids.size(); start += argumentGroup) {
    const std::size_t count = std::min(argumentGroup, uids.size() - start);
    Arguments arguments{mailboxId};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(uids[i]);
    db.execute("DELETE FROM messageLocation WHERE mailboxId = ? AND uid IN (" + placeholders(count) + ")", arguments);
  }
}

}  // namespace

Committed commitPull(const AppDatabase& db, std::int64_t mailboxId, std::int64_t accountId, const MailboxPull& pull,
                     const std::set<std::int64_t>& pendingUIDs, bool readDepartures) {
  std::vector<std::int64_t> gone;
  // A UID that a queued action still addresses keeps its place, even though the server reported it
  // gone.
  for (std::int64_t uid : pull.vanished)
    if (!pendingUIDs.contains(uid)) gone.push_back(uid);
  std::vector<SyncedHeader> headers = pull.headers;
  headers.insert(headers.end(), pull.restored.begin(), pull.restored.end());
  std::map<std::int64_t, SyncedFlags> flags;
  for (const auto& [uid, value] : pull.flags)
    if (!pendingUIDs.contains(uid)) flags.emplace(uid, value);

  Committed committed;
  db.dbWriter().write([&](Database& writer) {
    const auto storedValidity = writer.fetchInt64("SELECT uidValidity FROM mailbox WHERE id = ?", {mailboxId});
    // Asked separately because the query above gives no value both for a missing row and for a row
    // without a UIDVALIDITY. If the mailbox was deleted in the meantime, nothing is written and
    // the result is empty.
    if (!writer.fetchInt64("SELECT id FROM mailbox WHERE id = ?", {mailboxId})) return;
    // Messages that may be left in no mailbox by this pull.
    std::vector<std::int64_t> unplaced;
    // Must run before saveMailboxState, while the old UIDVALIDITY can still be read and the places
    // under it can still be listed.
    if (storedValidity && *storedValidity != pull.state.uidValidity)
      unplaced = writer.fetchInt64s("SELECT messageId FROM messageLocation WHERE mailboxId = ?", {mailboxId});
    AppDatabase::saveMailboxState(writer, mailboxId, pull.state);
    if (!gone.empty()) {
      // Both this and messagesAt look messages up by their place in the mailbox, so they have to
      // come before deletePlaces removes those rows.
      if (readDepartures) committed.departed = AppDatabase::messageIdHeaders(writer, gone, mailboxId);
      const auto ids = messagesAt(writer, mailboxId, gone);
      unplaced.insert(unplaced.end(), ids.begin(), ids.end());
      deletePlaces(writer, mailboxId, gone);
    }
    // Saved before the placeless messages are deleted, so that a message found again has a place
    // by then and is kept.
    if (!headers.empty()) committed.elsewhere = AppDatabase::saveHeaders(writer, headers, accountId, mailboxId);
    if (!flags.empty()) AppDatabase::applyFlags(writer, flags, mailboxId);
    // Of these messages, those left in no mailbox go: the work is the size of what changed, not
    // of the store.
    AppDatabase::deletePlacelessMessages(writer, std::move(unplaced));
  });
  return committed;
}

}  // namespace mailbox_pull
}  // namespace quenvale
