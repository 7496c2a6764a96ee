// The list pipeline: overlapping reloads fold into one load task that reads off the main thread
// and applies on it, only while its generation is current.
#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

using quenvale::MessageSummary;

namespace {

constexpr int immediateStaleQueries = 3;
constexpr Clock::Duration longestStaleWait = std::chrono::seconds(30);

// The call runs on the reading thread and touches only what the struct carries, never the model.
// Request and date are fixed when it is built on the main thread, so settings changed during the
// read cannot mix into its result.
struct LoadList {
  std::shared_ptr<quenvale::AppDatabase> db;
  std::shared_ptr<list_query::SharedReads> reads;
  ListRequest request;
  quenvale::Date now;
  /// Filled on the reading thread, read on the main thread once the load is back there.
  std::shared_ptr<ListLoadTimes> times;
  ListContent operator()() const {
    times->readBegun = std::chrono::steady_clock::now();
    ListContent content = reads->load(*db, request, now, &times->read);
    times->readEnded = std::chrono::steady_clock::now();
    return content;
  }
};

}  // namespace

// Every reload that does not join another pass raises listGeneration, which makes a read in flight
// outdated. The list is shown from the cache or emptied at once where possible; the database read
// then follows through startListLoad, a load already running, or the pass it joins.
void AppModel::reloadList(bool keepOrder, std::function<void()> then) {
  requireMainThread("reloadList");
  listAskedAt = std::chrono::steady_clock::now();
  const ListRequest request = makeListRequest();
  // A counts-and-list pass that has not begun reading this very list yet reads it after
  // everything stored so far: its read serves this reload too, unless it waits for another
  // pass's read to end (the list is read at once instead, and the pass reads only the counts).
  const bool queued = queuedCountsRefresh && queuedCountsRefresh->listAt == listGeneration;
  const bool joins = !listLoadRunning && !queued && listReadWithCounts &&
                     listReadWithCounts->generation == listGeneration && !listReadWithCounts->started->load() &&
                     list_query::sameRead(listReadWithCounts->request, request);
  if (!joins) {
    ++listGeneration;
    listReadWithCounts.reset();
  }
  // selectedScopeDidChange compares mailScope with this value to tell whether the list was already
  // asked for, so it has to be set on every reload, including a joining one.
  listedScope = mailScope.peek();
  if (then) afterListLoad.push_back(std::move(then));
  const std::string context = listContext(request);
  // The request above was built with the old reach and scan, so after the reset the method runs
  // again to build a new one. The second run finds both at their starting values and goes past
  // this block.
  if (shownContext != context && (listReach != list_query::firstPage || filterScan != list_query::lastPage)) {
    // Another list starts with one page again.
    listReach = list_query::firstPage;
    filterScan = list_query::lastPage;
    if (readingMore.peek()) readingMore = false;
    rowsAwaitRead = false;
    reloadList(keepOrder, std::move(then));
    return;
  }
  if (shownContext != context) {
    rowsAwaitRead = false;
    const auto key = listKey(request);
    const ListContent* cached = key ? listCache.find(*key) : nullptr;
    // A cached list is shown only if its removal versions still hold; otherwise it could bring
    // back rows that have since left the mailbox. The normal read still follows and replaces it.
    if (cached && checkMailboxRemovals(cached->removals)) {
      ListLoadTimes times;
      times.asked = listAskedAt;
      times.cached = true;
      times.checked = std::chrono::steady_clock::now();
      const ListContent content = *cached;  // applying stores it again
      applyListContent(content, request, false, true);
      times.applied = std::chrono::steady_clock::now();
      if (listLoadTimed) listLoadTimed(times);
    } else if (const std::string place = listPlace(request); shownPlace != place) {
      shownListKey = key;
      // Setting the context here makes applyListContent treat the coming rows as the same list and
      // skip its own resets. That is why the filter's ids and the row count are reset in this
      // branch too.
      shownContext = context;
      filterShownIds.clear();
      if (listRowsShown.peek() != 200) listRowsShown = 200;
      shownPlace = place;
      if (!messages.peek().empty()) replaceListRows({});
      if (!threadRows.peek().empty()) threadRows = {};
      if (!expandedThreads.peek().empty()) expandedThreads = {};
      if (!selectedMessageIds.peek().empty()) selectedMessageIds = {};
      if (selectedMessageId.peek()) selectedMessageId = std::nullopt;
      isLoadingList = true;
    }
  }
  // This comes after the cached apply, which clears the flag. The flag lasts until the next apply,
  // so one reload that asks for a new order wins over folded ones that would keep it.
  if (!keepOrder) listResorts = true;
  if (joins) return;
  if (listLoadRunning) {
    // Three reloads during one read raise the generation three times but set this flag once: the
    // running read is dropped and a single further read answers all three.
    listLoadPending = true;
    return;
  }
  startListLoad();
}

// The flag is set before the task is spawned, so a reload that arrives before the task's first
// step folds into it and does not start a second one.
void AppModel::startListLoad() {
  listLoadRunning = true;
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> { co_await self->runListLoad(); });
}

// Reads until no reload is pending. In this do-while loop "continue" jumps to the condition, not
// to the top, so an outcome that sets no pending flag ends the loop.
asio::awaitable<void> AppModel::runListLoad() {
  auto self = shared_from_this();  // held strongly until the task ends
  std::optional<std::int64_t> staleGeneration;
  int staleCount = 0;
  do {
    listLoadPending = false;
    // Generation and request are taken together, before the wait. The request is built anew each
    // round, so a folded reload is read with the settings of this moment.
    const std::int64_t generation = listGeneration;
    const ListRequest request = makeListRequest();
    ++listQueries;
    std::optional<ListContent> content;
    std::optional<std::string> failure;
    auto times = std::make_shared<ListLoadTimes>();
    times->asked = listAskedAt;
    try {
      std::function<ListContent()> read =
          LoadList{db_, sharedListReads, request, clock().now(), times};  // named: see offMain
      content = co_await offMain<ListContent>(std::move(read));
    } catch (const std::exception& error) {
      // The error is only kept here and is reported after the generation check, so a failed read
      // that a newer reload has replaced shows no message.
      failure = error.what();
    }
    times->resumed = std::chrono::steady_clock::now();
    if (listGeneration != generation) continue;
    if (!content) {
      // A failed read leaves the rows on screen as they are, but the loading marks must be cleared
      // or they would stay until another load succeeds.
      if (isLoadingList.peek()) isLoadingList = false;
      if (readingMore.peek()) readingMore = false;
      rowsAwaitRead = false;
      errorMessage = failure;
      continue;
    }
    // One read of the removal versions decides both whether the list may be shown and whether
    // it counts as fresh.
    const bool current = checkMailboxRemovals(content->removals);
    times->checked = std::chrono::steady_clock::now();
    if (current) {
      applyListContent(*content, request, true, true);
      times->applied = std::chrono::steady_clock::now();
      if (listLoadTimed) listLoadTimed(*times);
      continue;
    }
    // Stale reads are counted per generation; a newer reload starts again at one. The empty
    // optional of the first round equals no generation.
    if (staleGeneration == generation) {
      ++staleCount;
    } else {
      staleGeneration = generation;
      staleCount = 1;
    }
    // Stale reads one to three are repeated at once. The fourth is shown as it is and a later
    // retry is spawned, so constant removals can neither keep the list from appearing nor keep
    // this loop spinning.
    if (staleCount <= immediateStaleQueries) {
      listLoadPending = true;
      continue;
    }
    const Clock::Duration delay = staleRetryDelay;
    // After a fresh apply has set the delay to one second, the waits grow 1, 2, 4, 8, 16 and then
    // stay at 30 seconds, as 32 is cut to the limit.
    staleRetryDelay = std::min(delay * 2, longestStaleWait);
    spawn([weak = weak_from_this(), delay, generation]() { return staleRetry(weak, delay, generation); });
    applyListContent(*content, request, true, false);
  } while (listLoadPending);
  // The flag falls before the actions run, and the queue is emptied first. An action may therefore
  // call reloadList itself: that starts a new load, and its own follow-up waits for that load.
  listLoadRunning = false;
  auto actions = std::move(afterListLoad);
  afterListLoad.clear();
  for (auto& action : actions) action();
}

// Renews once at once and then after each period, which is read again every round. The model is
// locked only inside the block, so the sleep does not keep it alive; the loop ends when the model
// or its reminders are gone.
asio::awaitable<void> AppModel::renewReminders(std::weak_ptr<AppModel> weak) {
  for (;;) {
    // Not held in the frame: a sleeping loop kept by the clock must not keep the clock.
    Clock* clock = nullptr;
    Clock::Duration period{};
    if (auto model = weak.lock(); model && model->reminders) {
      model->reminders->renew(model->clock().now());
      clock = model->env_.clock.get();
      period = model->reminderRenewal;
    }
    if (!clock) co_return;
    co_await clock->sleep(period);
  }
}

// Holds the clock but not the model while it sleeps. If the generation has moved on by then, a
// newer reload has taken over and the retry does nothing.
asio::awaitable<void> AppModel::staleRetry(std::weak_ptr<AppModel> weak, Clock::Duration delay,
                                           std::int64_t generation) {
  std::shared_ptr<Clock> clock;
  if (auto model = weak.lock()) clock = model->env_.clock;
  if (!clock) co_return;
  co_await clock->sleep(delay);
  auto model = weak.lock();
  if (!model || model->listGeneration != generation) co_return;
  model->reloadList(true);
}

// Shows a read or cached list on the main thread. Content that is not fresh is also cached, which
// does no harm because reloadList checks the removal versions before it uses a cached list.
void AppModel::applyListContent(const ListContent& content, const ListRequest& request, bool keepOrder, bool fresh) {
  const auto key = listKey(request);
  const std::string context = listContext(request);
  const bool keep = keepOrder && !listResorts;
  listResorts = false;
  if (fresh) staleRetryDelay = std::chrono::seconds(1);
  // Only the first page is kept: a list read longer is read from its first page again when
  // shown anew.
  if (key && request.reach <= list_query::firstPage) listCache.store(*key, content);
  // Compared before shownContext is overwritten below; the later resets depend on whether this was
  // another list until now.
  const bool sameContext = shownContext == context;
  std::vector<MessageSummary> rows = content.messages;
  // With unread first, a message just read would drop down the list at the next reload; keeping
  // the shown order leaves it in place. Due reminders are moved up afterwards, so they come first
  // even when the order is kept.
  if (keep && request.unreadFirst && sameContext) rows = keepingShownOrder(std::move(rows));
  if (!request.search && request.scope && isInboxScope(*request.scope)) {
    if (reminders) rows = reminders->dueFirst(std::move(rows));
  }
  shownListKey = key;
  if (request.filterUnread) {
    if (!sameContext) filterShownIds.clear();
    // Within one context the ids add up over reloads, so rows shown earlier stay in the set even
    // when this read no longer returns them.
    for (const auto& row : rows) filterShownIds.insert(row.id);
  } else {
    filterShownIds.clear();
  }
  shownContext = context;
  shownPlace = listPlace(request);
  if (isLoadingList.peek()) isLoadingList = false;
  ownFlagsCache = content.ownFlags;
  // Pending flag changes are laid over the rows before the comparison, so a read that does not
  // hold them yet neither undoes them on screen nor counts as a change.
  rows = applyPendingFlags(std::move(rows), true);
  if (rows != messages.peek()) replaceListRows(std::move(rows));
  if (!sameContext) resetListRowsShown(selectedMessageId.peek());
  if (categoryUnread.peek() != content.categoryUnread) categoryUnread = content.categoryUnread;
  if (listTotal.peek() != content.total) listTotal = content.total;
  if (listUnread.peek() != content.unread) listUnread = content.unread;
  refreshThreadRows();
  if (selectedMessageIds.peek().size() > 1) repairMultiSelection();
  if (const auto selected = selectedMessageId.peek(); selected && !summary(*selected)) {
    selectedMessageId = std::nullopt;
  }
  if (listHasMore.peek() != content.more) listHasMore = content.more;
  // The quick filter reads further down the list while its matches do not fill the rows shown;
  // each further load looks four times as far, until the list ends.
  if (request.filterUnread && content.more && content.scanned >= request.scan &&
      static_cast<std::int64_t>(messages.peek().size()) < listRowsShown.peek()) {
    // With a scan of 1000 used up, more mail below and 40 matches for 200 rows, the next scan is
    // 4000. shownContext is already set, so the reload keeps this wider scan and does not fall
    // back to one page.
    filterScan = std::max(filterScan, request.scan) * 4;
    if (!readingMore.peek()) readingMore = true;
    reloadList(true);
  } else if (readingMore.peek()) {
    readingMore = false;
  }
  showAwaitedRows();
}

// Rows already shown keep their relative order, rows no longer read drop out, and new ones go to
// the index they have in the read. With 1, 2, 3 shown and 4, 3, 1 read, the result is 4, 1, 3.
std::vector<MessageSummary> AppModel::keepingShownOrder(std::vector<MessageSummary> rows) const {
  std::unordered_map<std::int64_t, std::size_t> position;
  const auto& shown = messages.peek();
  position.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) position.emplace(shown[i].id, i);
  std::vector<MessageSummary> result;
  result.reserve(rows.size());
  for (const auto& row : rows) {
    if (position.contains(row.id)) result.push_back(row);
  }
  std::stable_sort(result.begin(), result.end(), [&](const MessageSummary& a, const MessageSummary& b) {
    return position.at(a.id) < position.at(b.id);
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (position.contains(rows[i].id)) continue;
    // Going upwards, each index already counts the new rows placed before it. The index is capped
    // at the end, because the result can still be shorter than the read.
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(std::min(i, result.size())), std::move(rows[i]));
  }
  return result;
}

// Collapses expanded conversations whose head has left the list or is down to one message, then
// loads the members of the others again. It works on the rows in messages, so these must be
// replaced first.
void AppModel::refreshThreadRows() {
  if (expandedThreads.peek().empty()) return;
  std::set<std::int64_t> heads;
  for (const auto& row : messages.peek()) {
    if (row.threadCount > 1) heads.insert(row.threadId);
  }
  std::set<std::int64_t> kept;
  for (std::int64_t thread : expandedThreads.peek()) {
    if (heads.contains(thread)) kept.insert(thread);
  }
  expandedThreads.modify([&](std::set<std::int64_t>& set) { set = std::move(kept); });
  std::map<std::int64_t, std::vector<MessageSummary>> rowsByThread;
  for (const auto& row : messages.peek()) {
    // Only the first row of a thread loads its members, so each expanded conversation is read once
    // even if several of its rows are listed.
    if (!expandedThreads.peek().contains(row.threadId) || rowsByThread.contains(row.threadId)) continue;
    rowsByThread.emplace(row.threadId, applyPendingFlags(loadThreadRows(row), false));
  }
  if (rowsByThread != threadRows.peek()) threadRows = std::move(rowsByThread);
}

// A pending change of a whole conversation goes before one of the single message, but only for
// rows standing for two or more messages. Member rows are passed with conversations false, so they
// take only their own changes.
std::vector<MessageSummary> AppModel::applyPendingFlags(std::vector<MessageSummary> rows, bool conversations) const {
  if (pendingFlags.empty() && pendingConversationFlags.empty()) return rows;
  for (auto& row : rows) {
    const PendingFlag* pending = nullptr;
    if (conversations && row.threadCount >= 2) {
      if (auto found = pendingConversationFlags.find(row.id); found != pendingConversationFlags.end()) {
        pending = &found->second;
      }
    }
    if (!pending) {
      if (auto found = pendingFlags.find(row.id); found != pendingFlags.end()) pending = &found->second;
    }
    if (!pending) continue;
    // A pending change without a color takes the flag away and leaves flagColor as it was read.
    row.isFlagged = pending->color.has_value();
    if (pending->color) row.flagColor = quenvale::rawValue(*pending->color);
  }
  return rows;
}

}  // namespace kestovar
