// The list query: one request read into one list content off the main thread, and the list
// cache the main thread keeps of plain lists.
#include <algorithm>
#include <chrono>

#include "app/model/lists/message_list.hpp"
#include "core/store/app_database.hpp"

namespace kestovar {

using quenvale::MessageSummary;

// Reads a request from the store into a ListContent and keeps finished contents for reuse.
// SharedReads::load lets equal requests share one read and otherwise calls list_query::load, which
// notes the mailbox removal versions and has build gather rows, recipient marks, flags and counts.
// ListCache holds keys and contents in two parallel vectors, oldest stored first, so both must
// change together at the same index. The pointer find returns goes into that vector, and a later
// store can invalidate it.
const ListContent* ListCache::find(const ListKey& key) const {
  auto at = std::find(order_.begin(), order_.end(), key);
  return at == order_.end() ? nullptr : &contents_[static_cast<std::size_t>(at - order_.begin())];
}

void ListCache::store(const ListKey& key, ListContent content) {
  // A key already present is removed first and appended again, so it appears once and counts as
  // the newest.
  if (auto at = std::find(order_.begin(), order_.end(), key); at != order_.end()) {
    contents_.erase(contents_.begin() + (at - order_.begin()));
    order_.erase(at);
  }
  order_.push_back(key);
  contents_.push_back(std::move(content));
  // The entry stored longest ago goes first; find does not reorder, so being looked up does not
  // keep an entry alive.
  if (order_.size() > capacity) {
    order_.erase(order_.begin());
    contents_.erase(contents_.begin());
  }
}

namespace list_query {

namespace {

// Folds only ASCII letters, whatever the locale; other bytes, such as those of UTF-8 characters,
// pass through unchanged.
std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<std::int64_t> messageIdsOf(const std::vector<MessageSummary>& rows, std::size_t from = 0) {
  std::vector<std::int64_t> ids;
  // The min keeps the unsigned subtraction from wrapping when from lies past the end.
  ids.reserve(rows.size() - std::min(from, rows.size()));
  for (std::size_t i = from; i < rows.size(); ++i) ids.push_back(rows[i].messageId);
  return ids;
}

// The To and Cc matches of the user's addresses; a failed read matches nothing.
quenvale::AppDatabase::AddressedTo addressedTo(const quenvale::AppDatabase& db, const ListRequest& request,
                                               const std::vector<std::int64_t>& messageIds) {
  try {
    return db.addressedTo(request.ownAddresses, messageIds);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Decides whether one request may be answered with another's content. A request field that affects
// what build returns has to be compared here, or a load could receive rows read for different
// choices.
bool sameRead(const ListRequest& a, const ListRequest& b) {
  return static_cast<const ListKey&>(a) == static_cast<const ListKey&>(b) && a.search == b.search &&
         a.includes == b.includes && a.filterUnread == b.filterUnread && a.filterCriteria == b.filterCriteria &&
         a.vipAddresses == b.vipAddresses && a.ownAddresses == b.ownAddresses &&
         a.excludedMailboxes == b.excludedMailboxes && a.keepId == b.keepId && a.keepIds == b.keepIds &&
         a.reach == b.reach && a.scan == b.scan;
}

// Tests a row against one criterion; build takes a row when any chosen criterion passes. An
// unknown name matches nothing. The sender is lowered before the lookup, so VIP addresses match
// only if they are held in lower case.
bool passes(const std::string& criterion, const MessageSummary& row, const ListRequest& request, bool toMe, bool ccMe,
            quenvale::Date dayStart, quenvale::Date dayEnd) {
  if (criterion == "unread") return !row.isSeen;
  if (criterion == "flagged") return row.isFlagged;
  if (criterion == "toMe") return toMe;
  if (criterion == "ccMe") return ccMe;
  if (criterion == "vip") return request.vipAddresses.contains(lowered(row.fromAddress));
  if (criterion == "attachments") return row.hasAttachments;
  if (criterion == "today") return row.date >= dayStart && row.date < dayEnd;
  return false;
}

std::vector<MessageSummary> fetchPage(const quenvale::AppDatabase& db, const ListRequest& request, std::int64_t limit,
                                      const std::optional<std::set<std::int64_t>>& pinned) {
  // A search takes precedence over the scope: it covers every mailbox and passes no category.
  if (request.search) {
    return db.messages(quenvale::MailboxScope::everywhere(), request.search, request.threaded, request.unreadFirst,
                       std::nullopt, request.sort, request.ascending, request.includes, pinned, limit);
  }
  if (!request.scope) return {};
  return db.messages(*request.scope, std::nullopt, request.threaded, request.unreadFirst, request.category,
                     request.sort, request.ascending, {}, pinned, limit);
}

ListContent build(const quenvale::AppDatabase& db, const ListRequest& request,
                  std::map<std::int64_t, std::int64_t> removals, quenvale::Date now, Reads* reads) {
  Reads ignored;
  Reads& counted = reads ? *reads : ignored;
  ListContent content;
  content.removals = std::move(removals);

  // The unread criterion alone is left to the store, which keeps the shown rows besides.
  std::optional<std::set<std::int64_t>> pinned;
  if (request.filterUnread && request.filterCriteria == std::set<std::string>{"unread"}) {
    pinned = request.keepIds;
    if (request.keepId) pinned->insert(*request.keepId);
  }
  using Steady = std::chrono::steady_clock;
  // Returns the time since start and moves start to now, so consecutive calls charge each phase to
  // its own counter without overlap.
  auto since = [](Steady::time_point& start) {
    const auto at = Steady::now();
    return at - std::exchange(start, at);
  };
  auto start = Steady::now();
  if (request.scope && !request.search && request.showsCategories) {
    content.categoryUnread = db.unreadCountsByCategory(*request.scope, now);
  }
  counted.counts += since(start);

  const std::int64_t reach = std::max(firstPage, request.reach);
  if (!request.filterUnread) {
    content.messages = fetchPage(db, request, reach, pinned);
    ++counted.pages;
    // A full page counts as having more: with a reach of 200, exactly 200 rows report more even if
    // the list ends there, while 199 do not.
    content.more = static_cast<std::int64_t>(content.messages.size()) >= reach;
  } else {
    const quenvale::Date dayStart = quenvale::AppDatabase::startOfLocalDay(now);
    // Adding 36 hours to midnight lands inside the next day whether this one lasts 23, 24 or 25
    // hours, and rounding down gives the next midnight. Adding 24 would stay in the same day when
    // it lasts 25.
    const quenvale::Date dayEnd = quenvale::AppDatabase::startOfLocalDay(dayStart + std::chrono::hours(36));
    const bool readsRecipients = request.filterCriteria.contains("toMe") || request.filterCriteria.contains("ccMe");
    // The decision for every row of the last page read. A larger page starts with the same rows
    // while the store has not changed; those keep their decision instead of being filtered (and
    // their recipients read) again.
    std::vector<MessageSummary> page;
    std::vector<char> taken;
    std::int64_t limit = firstPage;
    const std::size_t wanted = std::max(filteredRows, static_cast<std::size_t>(reach));
    const std::int64_t scan = std::max(firstPage, request.scan);
    for (;;) {
      std::vector<MessageSummary> next = fetchPage(db, request, limit, pinned);
      ++counted.pages;
      std::size_t same = 0;
      while (same < page.size() && same < next.size() && next[same] == page[same]) ++same;
      // Decisions are kept only for the unchanged leading rows; taken must stay index for index
      // with page, and the loop below appends the rest.
      taken.resize(same);
      page = std::move(next);
      quenvale::AppDatabase::AddressedTo matches;
      // Recipients are read only for rows after the shared prefix, and only when a chosen
      // criterion needs them.
      if (readsRecipients && same < page.size()) matches = addressedTo(db, request, messageIdsOf(page, same));
      for (std::size_t i = same; i < page.size(); ++i) {
        const MessageSummary& row = page[i];
        ++counted.rowsFiltered;
        bool take = false;
        // Rows the request asks to keep are taken before the mailbox exclusion and the criteria
        // are looked at, so they stay even when they match neither.
        if (row.id == request.keepId || request.keepIds.contains(row.id)) {
          take = true;
        } else if (!request.excludedMailboxes.contains(row.mailboxId)) {
          const bool toMe = matches.to.contains(row.messageId);
          const bool ccMe = matches.cc.contains(row.messageId);
          take = std::any_of(request.filterCriteria.begin(), request.filterCriteria.end(), [&](const std::string& c) {
            return passes(c, row, request, toMe, ccMe, dayStart, dayEnd);
          });
        }
        taken.push_back(take ? 1 : 0);
      }
      const auto takenCount = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), 1));
      const bool ended = static_cast<std::int64_t>(page.size()) < limit;
      // Reading stops when enough rows match, when a short page shows the list has ended, or when
      // the scan limit is reached.
      if (takenCount >= wanted || ended || limit >= scan) {
        // Matches may lie past the rows read unless the list ended here; the caller reads on
        // while the matches do not fill what is shown.
        content.more = !ended;
        content.scanned = static_cast<std::int64_t>(page.size());
        break;
      }
      // Each round reads again from the top with four times the limit, capped at scan: a first
      // page of 100 and a scan of 1000 would give 100, 400, then 1000.
      limit = std::min(limit * 4, scan);
    }
    for (std::size_t i = 0; i < page.size() && content.messages.size() < wanted; ++i) {
      if (taken[i]) content.messages.push_back(std::move(page[i]));
    }
  }
  counted.rows += since(start);

  if (!content.messages.empty()) {
    try {
      auto matches = db.addressedTo(request.ownAddresses, messageIdsOf(content.messages));
      for (auto& row : content.messages) {
        if (matches.to.contains(row.messageId)) {
          row.addressedToMe = 1;
        } else if (matches.cc.contains(row.messageId)) {
          row.addressedToMe = 2;
        } else {
          // A row matching neither is cleared, so a mark it was read with does not outlast a
          // successful lookup.
          row.addressedToMe.reset();
        }
      }
    } catch (const std::exception&) {
      // The rows keep what they were read with.
    }
  }
  counted.recipients += since(start);

  std::vector<std::int64_t> heads;
  for (const auto& row : content.messages) {
    // Only rows standing for more than one message have their own flags looked up.
    if (row.threadCount > 1) heads.push_back(row.id);
  }
  if (!heads.empty()) {
    try {
      content.ownFlags = db.ownFlags(heads);
    } catch (const std::exception&) {
      content.ownFlags.clear();
    }
  }
  counted.flags += since(start);

  // Totals for a plain scope come from the store and cover more than the rows read; searches,
  // calendar scopes and requests without a scope count the rows in hand.
  if (!request.search && request.scope && !request.scope->isCalendar()) {
    auto totals = db.totalAndUnread(*request.scope, request.category);
    content.total = totals.total;
    content.unread = totals.unread;
  } else {
    content.total = static_cast<std::int64_t>(content.messages.size());
    content.unread = std::count_if(content.messages.begin(), content.messages.end(),
                                   [](const MessageSummary& row) { return !row.isSeen; });
  }
  counted.counts += since(start);
  return content;
}

ListContent load(const quenvale::AppDatabase& db, const ListRequest& request, quenvale::Date now, Reads* reads) {
  const auto start = std::chrono::steady_clock::now();
  // The versions are read before the rows. A removal landing in between leaves the content with
  // the older version, so it looks out of date; read afterwards, the version could vouch for rows
  // fetched before that removal.
  const auto versions = db.mailboxRemovals();
  if (reads) reads->removals += std::chrono::steady_clock::now() - start;
  ListContent content = build(db, request, {}, now, reads);
  for (const auto& row : content.messages) {
    if (content.removals.contains(row.mailboxId)) continue;
    auto found = versions.find(row.mailboxId);
    // Each mailbox with a row in the content gets an entry, with 0 standing for one that has no
    // recorded removal.
    content.removals.emplace(row.mailboxId, found == versions.end() ? 0 : found->second);
  }
  return content;
}

// Loads that find an equal request under the same write mark and local day wait for its result
// instead of reading again. The first to ask registers a future under the lock, then reads outside
// it, so other requests are not held up.
ListContent SharedReads::load(const quenvale::AppDatabase& db, const ListRequest& request, quenvale::Date now,
                              Reads* reads) {
  const std::uint64_t mark = db.dbWriter().writeMark();
  // While a write runs, what a read sees depends on when it begins.
  if (mark % 2 != 0) {
    ++readsMade_;
    return list_query::load(db, request, now, reads);
  }
  const quenvale::Date day = quenvale::AppDatabase::startOfLocalDay(now);
  const auto begun = std::chrono::steady_clock::now();
  std::promise<ListContent> promise;
  std::shared_future<ListContent> shared;
  std::int64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // A changed write mark or too great an age retires an entry. Loads already waiting hold their
    // own copy of the future and still get their result.
    std::erase_if(reads_, [&](const Read& read) { return read.mark != mark || begun - read.begun > served; });
    for (const Read& read : reads_) {
      if (read.day == day && sameRead(read.request, request)) shared = read.content;
    }
    if (!shared.valid()) {
      // The number identifies this load's entry later, since its place in the queue can shift or
      // the entry may already be gone.
      number = ++readsMade_;
      reads_.push_back(Read{number, mark, request, day, begun, promise.get_future().share()});
      if (reads_.size() > held) reads_.pop_front();
    }
  }
  if (shared.valid()) {
    if (reads) reads->shared = true;
    // Blocks until the load that registered the read finishes, and rethrows its exception if it
    // failed.
    return shared.get();
  }
  try {
    ListContent content = list_query::load(db, request, now, reads);
    promise.set_value(content);
    return content;
  } catch (...) {
    // The loads that waited for it fail with it; the next one reads again.
    {
      std::lock_guard lock(mutex_);
      std::erase_if(reads_, [&](const Read& read) { return read.number == number; });
    }
    // The failure is published after the entry is removed, so a load arriving from then on cannot
    // pick up the failed future.
    promise.set_exception(std::current_exception());
    throw;
  }
}

}  // namespace list_query

}  // namespace kestovar
