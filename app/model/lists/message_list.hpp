#pragma once
// The values of the message-list pipeline. A list request is built on the main thread from the
// state object, read off the main thread into a list content, and applied back on the main
// thread; none of these values refers to the state object, so they cross threads by copy.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/id_lookup.hpp"
#include "app/model/observation.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message_summary.hpp"
#include "core/rules/classification.hpp"
#include "core/rules/search_query.hpp"

namespace quenvale {
class AppDatabase;
class SearchCalendar;
}  // namespace quenvale

namespace kestovar {

/// The rows a move of the whole selection takes, found in the list without copying them: the
/// selected ids, the selected members of expanded conversations (copied: they are few), and what
/// the move decides by before the rows leave.
struct SelectionSurvey {
  std::shared_ptr<const IdLookup> selected;
  std::vector<quenvale::MessageSummary> members;
  std::set<std::int64_t> memberIds;
  /// Listed rows that leave with the selection, and the list position of the first.
  std::size_t listed = 0;
  std::optional<std::size_t> position;
  /// The mailboxes of the rows that leave (a large selection spans few).
  std::set<std::int64_t> mailboxIds;

  bool empty() const { return listed == 0 && members.empty(); }
  /// Whether a listed row with this id leaves: a selected row, or one with a selected member's id.
  bool leaves(std::int64_t id) const { return selected->contains(id) || memberIds.contains(id); }
};

/// The listed rows a move took out of the list, in list order. When `whole`, `rows` is the list
/// as it was: only the rows the survey says leave are the selection's, the others were moved out
/// of it and stay listed.
struct TakenRows {
  std::vector<quenvale::MessageSummary> rows;
  bool whole = false;
};

/// The cache key of a plain list (no search, no quick filter).
struct ListKey {
  std::optional<quenvale::MailboxScope> scope;
  bool threaded = false;
  bool unreadFirst = false;
  std::optional<quenvale::MailCategory> category{};
  bool showsCategories = false;
  quenvale::MessageSort sort = quenvale::MessageSort::date;
  bool ascending = false;
  bool operator==(const ListKey&) const = default;
};

/// Everything one list query needs: what is listed and in which order (its cache key's fields),
/// the search, and the quick filter.
struct ListRequest : ListKey {
  std::optional<quenvale::SearchQuery> search;
  /// Roles whose mailboxes a search also covers (trash, junk).
  std::set<quenvale::MailboxRole> includes;
  bool filterUnread = false;
  /// Raw values of the chosen quick-filter criteria.
  std::set<std::string> filterCriteria;
  std::set<std::string> vipAddresses;
  /// Lower-cased addresses of every account.
  std::set<std::string> ownAddresses;
  /// Mailboxes whose rows the quick filter hides.
  std::set<std::int64_t> excludedMailboxes;
  /// The selected row, kept in the filtered list although it no longer matches.
  std::optional<std::int64_t> keepId;
  /// Rows kept in the filtered list because they were shown in this context.
  std::set<std::int64_t> keepIds;
  /// How many rows the list wants: the first page, then more as the user scrolls to its end
  /// (the store has no offset, so a longer list is read again from its top).
  std::int64_t reach = 1000;
  /// The most rows of the list one quick-filter load reads while looking for matches.
  std::int64_t scan = 64000;
  /// The key's equality would compare only the key's fields.
  bool operator==(const ListRequest&) const = delete;
};

/// One loaded list.
struct ListContent {
  std::vector<quenvale::MessageSummary> messages;
  /// For each conversation head row: the flag of the row's own location (absent: not flagged).
  std::map<std::int64_t, std::optional<quenvale::FlagColor>> ownFlags;
  std::map<quenvale::MailCategory, std::int64_t> categoryUnread;
  std::int64_t total = 0;
  std::int64_t unread = 0;
  /// For each mailbox that gave a row: its removal version when the list was read (0: none).
  std::map<std::int64_t, std::int64_t> removals;
  /// The store may hold rows (or, filtered, matches) past those read: the list ended at its
  /// reach, or the filter stopped at its scan before the end of the list.
  bool more = false;
  /// Rows of the list the quick filter read (0 without the filter).
  std::int64_t scanned = 0;
  bool operator==(const ListContent&) const = default;
};

/// One row as the list view indexes it.
struct ListEntry {
  std::int64_t id = 0;
  std::int64_t threadId = 0;
  std::int64_t threadCount = 1;
  bool operator==(const ListEntry&) const = default;
};

/// The observable holder of one top-level row's summary; a row view observes only its own.
class RowModel {
 public:
  RowModel(Registrar& registrar, quenvale::MessageSummary summary) : summary(registrar, std::move(summary)) {}
  Observed<quenvale::MessageSummary> summary;
};

/// A flag write not yet stored: the colour it sets (none: unflagged) and the write it belongs to.
struct PendingFlag {
  std::optional<quenvale::FlagColor> color;
  std::uint64_t write = 0;
  bool operator==(const PendingFlag&) const = default;
};

/// The quick filter's choices as the message list keeps them.
struct ListFilterChoice {
  /// Raw criterion names ("unread", "flagged", "toMe", "ccMe", "vip", "attachments", "today").
  std::set<std::string> criteria;
  /// Accounts whose mail the filter hides (not in a single mailbox chosen directly).
  std::set<std::int64_t> excludedAccounts;
};

/// The last results of the most recently shown plain lists.
class ListCache {
 public:
  static constexpr std::size_t capacity = 6;
  const ListContent* find(const ListKey& key) const;
  /// Stores the content as the most recent; the least recently stored beyond six goes.
  void store(const ListKey& key, ListContent content);
  /// Keys, least recently stored first.
  const std::vector<ListKey>& order() const { return order_; }

 private:
  std::vector<ListKey> order_;
  std::vector<ListContent> contents_;  // position by position with order_
};

/// The list query. Runs off the main thread on the request's copy; touches no state object.
namespace list_query {

/// Pages of the quick filter grow fourfold from the first to the request's scan (at first the
/// last page below).
inline constexpr std::int64_t firstPage = 1000;
inline constexpr std::int64_t lastPage = 64000;
/// A filtered list keeps this many rows, or the request's reach when that is more.
inline constexpr std::size_t filteredRows = 1000;

/// What one load read, for the tests and the benchmarks.
struct Reads {
  std::int64_t pages = 0;
  /// Rows looked at by the filter (rows of an earlier page reused unchanged are not).
  std::int64_t rowsFiltered = 0;
  /// How long the parts of the read took: the removal versions, the rows, their recipients,
  /// the conversations' own flags, the list's counts.
  std::chrono::steady_clock::duration removals{}, rows{}, recipients{}, flags{}, counts{};
  /// The load took another load's read of the same list.
  bool shared = false;
};

/// Whether two requests read the same list (every field, not only the cache key's).
bool sameRead(const ListRequest& a, const ListRequest& b);

/// Whether a row passes one criterion (names not listed never pass).
bool passes(const std::string& criterion, const quenvale::MessageSummary& row, const ListRequest& request, bool toMe,
            bool ccMe, quenvale::Date dayStart, quenvale::Date dayEnd);

std::vector<quenvale::MessageSummary> fetchPage(const quenvale::AppDatabase& db, const ListRequest& request,
                                                std::int64_t limit,
                                                const std::optional<std::set<std::int64_t>>& pinned);

ListContent build(const quenvale::AppDatabase& db, const ListRequest& request,
                  std::map<std::int64_t, std::int64_t> removals, quenvale::Date now, Reads* reads = nullptr);

/// Reads the removal versions first, then the list: a removal while the rows are read always
/// makes the result stale.
ListContent load(const quenvale::AppDatabase& db, const ListRequest& request, quenvale::Date now,
                 Reads* reads = nullptr);

/// Loads of the same list that overlap, or that follow one another within a moment, share one
/// read while nothing is written to the store: a scope change starts the list's load, the
/// counts pass reads the same list beside its counts, and the load reads once more when that
/// pass has moved the list generation on. Used from any thread.
class SharedReads {
 public:
  /// How long a finished read serves the loads that follow it.
  static constexpr std::chrono::milliseconds served{1000};
  /// How many recent reads are held.
  static constexpr std::size_t held = 2;

  /// `load` above, or the content of a read of the same request (on the same local day)
  /// begun under the store's present write mark, waiting for it when it has not ended yet.
  ListContent load(const quenvale::AppDatabase& db, const ListRequest& request, quenvale::Date now,
                   Reads* reads = nullptr);
  /// How many loads read the store themselves (the others shared a read).
  std::int64_t readsMade() const { return readsMade_.load(); }

 private:
  struct Read {
    std::int64_t number = 0;
    std::uint64_t mark = 0;
    ListRequest request;
    quenvale::Date day;
    std::chrono::steady_clock::time_point begun;
    std::shared_future<ListContent> content;
  };
  std::mutex mutex_;
  std::deque<Read> reads_;  // oldest first
  std::atomic<std::int64_t> readsMade_{0};
};

}  // namespace list_query

/// When one list load passed its steps (the benchmarks' breakdown of a list shown): asked for,
/// its read begun and ended on the background thread, back on the main thread, its removal
/// versions checked there, applied.
struct ListLoadTimes {
  using Time = std::chrono::steady_clock::time_point;
  Time asked, readBegun, readEnded, resumed, checked, applied;
  /// What the read did, with its parts' times (none when it took another load's read).
  list_query::Reads read;
  /// Shown from the list cache: no read.
  bool cached = false;
};

}  // namespace kestovar
