// The sidebar counts with the list: the user's own changes (refreshCountsAndList) and changes
// made behind the interface's back (reloadAfterChanges). Reads run off the main thread; each
// result is applied only while the generation it was read under is still current.
#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MailCategory;

namespace {

struct CountsAndList {
  Counts counts;
  ListContent list;
  /// The removal versions read after the list, and the store's write mark they hold under: while
  /// the mark stays, they are the store's present versions without a read on the main thread.
  std::optional<std::pair<std::uint64_t, std::map<std::int64_t, std::int64_t>>> removals;
};

struct LoadCountsAndList {
  std::shared_ptr<quenvale::AppDatabase> db;
  std::shared_ptr<list_query::SharedReads> reads;
  CountsRequest counts;
  ListRequest list;
  quenvale::Date now;
  /// Set when the list's read begins: from then on it may miss a later write.
  std::shared_ptr<std::atomic<bool>> listStarted = std::make_shared<std::atomic<bool>>(false);
  /// Whether the list is read (not when another read took its place before this one began).
  bool withList = true;
  CountsAndList operator()() const {
    CountsAndList result;
    result.counts = AppModel::loadCounts(*db, counts, false);
    listStarted->store(true);
    if (!withList) return result;
    result.list = reads->load(*db, list, now);
    const std::uint64_t mark = db->dbWriter().writeMark();
    if (mark % 2 == 0) {
      try {
        auto versions = db->mailboxRemovals();
        if (db->dbWriter().writeMark() == mark) result.removals.emplace(mark, std::move(versions));
      } catch (const std::exception&) {
        // Read on the main thread instead.
      }
    }
    return result;
  }
};

/// Whether the list's removal versions are still the store's, as `checkMailboxRemovals` tells,
/// from the versions read with it when no write has begun since.
bool listStillCurrent(const AppModel& model, const quenvale::AppDatabase& db, const CountsAndList& result) {
  if (!result.removals || db.dbWriter().writeMark() != result.removals->first) {
    return model.checkMailboxRemovals(result.list.removals);
  }
  const auto& current = result.removals->second;
  for (const auto& [mailboxId, version] : result.list.removals) {
    auto found = current.find(mailboxId);
    if ((found == current.end() ? 0 : found->second) != version) return false;
  }
  return true;
}

/// Applies what of a counts-and-list read is still current: the counts while the counts
/// generation is `countsAt`, the list while the list generation is `listAt` and the read still
/// holds (else the list is read again). Whether the list was applied.
bool applyCountsAndList(AppModel& model, const quenvale::AppDatabase& db, const CountsAndList& result,
                        const ListRequest& asked, std::int64_t countsAt, std::int64_t listAt) {
  if (model.countsGeneration == countsAt) {
    model.applyCounts(result.counts);
    model.countSlowSmart(countsAt, result.counts.slowSmartIds);
  }
  if (model.listGeneration != listAt) return false;
  if (!listStillCurrent(model, db, result)) {
    model.reloadList(true);
    return false;
  }
  model.applyListContent(result.list, asked, true, true);
  return true;
}

struct StoreRecords {
  std::vector<quenvale::Account> accounts;
  std::vector<quenvale::SmartMailbox> smart;
  std::vector<quenvale::Mailbox> mailboxes;
};

struct ReadStoreRecords {
  std::shared_ptr<quenvale::AppDatabase> db;
  StoreRecords operator()() const { return StoreRecords{db->accounts(), db->smartMailboxes(), db->mailboxes()}; }
};

}  // namespace

Counts AppModel::loadCounts(const quenvale::AppDatabase& db, const CountsRequest& request, bool slowSmart) {
  Counts counts;
  counts.unread = db.unreadCounts();
  if (request.primaryOnly) {
    for (std::int64_t inbox : request.inboxIds) {
      counts.unread[inbox] = db.count(MailboxScope::mailbox(inbox), true, MailCategory::primary);
    }
  }
  auto& smart = counts.smart;
  smart[MailboxScope::role(MailboxRole::inbox)] =
      db.count(MailboxScope::role(MailboxRole::inbox), true,
               request.primaryOnly ? std::optional(MailCategory::primary) : std::nullopt);
  // The flagged scopes are counted from one read of the flagged locations.
  const auto flags = db.flagCounts();
  smart[MailboxScope::unread()] = db.count(MailboxScope::unread());
  smart[MailboxScope::flagged()] = flags.flagged;
  smart[MailboxScope::important()] = db.count(MailboxScope::important(), true);
  smart[MailboxScope::role(MailboxRole::drafts)] = db.count(MailboxScope::role(MailboxRole::drafts));
  for (MailboxRole role : {MailboxRole::sent, MailboxRole::junk, MailboxRole::trash}) {
    smart[MailboxScope::role(role)] = db.count(MailboxScope::role(role), true);
  }
  auto flaggedOf = [](const std::map<std::int64_t, std::int64_t>& counts, std::int64_t key) {
    auto found = counts.find(key);
    return found == counts.end() ? std::int64_t{0} : found->second;
  };
  for (std::int64_t account : request.accountIds) {
    smart[MailboxScope::accountFlagged(account)] = flaggedOf(flags.byAccount, account);
  }
  for (quenvale::FlagColor color : quenvale::allFlagColors) {
    smart[MailboxScope::flagColor(color)] = flaggedOf(flags.byColor, quenvale::rawValue(color));
  }
  for (std::int64_t id : request.smartIds) smart[MailboxScope::smart(id)] = db.count(MailboxScope::smart(id), true);
  if (slowSmart) {
    for (std::int64_t id : request.slowSmartIds) {
      smart[MailboxScope::smart(id)] = db.count(MailboxScope::smart(id), true);
    }
  } else {
    counts.slowSmartIds = request.slowSmartIds;
  }
  smart[MailboxScope::today()] = db.count(MailboxScope::today(), true);
  counts.flagColors = flags.colorsInUse;
  return counts;
}

void AppModel::applyCounts(const Counts& counts) {
  if (unreadCounts.peek() != counts.unread) unreadCounts = counts.unread;
  if (flagColorsInUse.peek() != counts.flagColors) flagColorsInUse = counts.flagColors;
  if (counts.slowSmartIds.empty()) {
    if (smartCounts.peek() != counts.smart) smartCounts = counts.smart;
  } else {
    // The slow smart mailboxes keep the counts they show until their own reads replace them.
    auto smart = counts.smart;
    for (std::int64_t id : counts.slowSmartIds) {
      const auto scope = MailboxScope::smart(id);
      if (auto shown = smartCounts.peek().find(scope); shown != smartCounts.peek().end()) smart[scope] = shown->second;
    }
    if (smartCounts.peek() != smart) smartCounts = std::move(smart);
  }
  if (setDockBadge) {
    auto inbox = counts.smart.find(MailboxScope::role(MailboxRole::inbox));
    setDockBadge(inbox == counts.smart.end() ? 0 : inbox->second);
  }
}

void AppModel::countSlowSmart(std::int64_t countsAt, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  auto self = shared_from_this();
  spawn([self, countsAt, ids]() -> asio::awaitable<void> {
    for (std::int64_t id : ids) {
      if (self->countsGeneration != countsAt) co_return;
      const auto scope = MailboxScope::smart(id);
      std::optional<std::int64_t> count;
      try {
        std::function<std::int64_t()> read = [db = self->db_, scope] { return db->count(scope, true); };
        count = co_await self->offMain<std::int64_t>(std::move(read));
      } catch (const std::exception&) {
      }
      // A newer pass counts them again; a failed read leaves the count shown.
      if (self->countsGeneration != countsAt) co_return;
      if (!count) continue;
      auto shown = self->smartCounts.peek().find(scope);
      if (shown != self->smartCounts.peek().end() && shown->second == *count) continue;
      self->smartCounts.modify([&](auto& counts) { counts[scope] = *count; });
    }
  });
}

void AppModel::refreshCountsAndList() {
  requireMainThread("refreshCountsAndList");
  CountsRefresh pass{countsRequest(),    makeListRequest(), clock().now(), std::make_shared<std::atomic<bool>>(false),
                     ++countsGeneration, ++listGeneration};
  listReadWithCounts = ListReadWithCounts{pass.listAt, pass.list, pass.listStarted};
  if (countsRefreshRunning) {
    // The read under way is of an older generation and will be dropped: this pass follows it,
    // standing for every pass asked for in the meantime.
    queuedCountsRefresh = std::move(pass);
    return;
  }
  countsRefreshRunning = true;
  auto self = shared_from_this();
  spawn([self, pass = std::move(pass)]() mutable -> asio::awaitable<void> {
    std::optional<CountsRefresh> next = std::move(pass);
    while (next) {
      co_await self->runCountsRefresh(std::move(*next));
      next = std::exchange(self->queuedCountsRefresh, std::nullopt);
    }
    self->countsRefreshRunning = false;
  });
}

asio::awaitable<void> AppModel::runCountsRefresh(CountsRefresh pass) {
  auto self = shared_from_this();
  const std::int64_t countsAt = pass.countsAt;
  const std::int64_t listAt = pass.listAt;
  LoadCountsAndList load{db_,
                         sharedListReads,
                         std::move(pass.counts),
                         std::move(pass.list),
                         pass.now,
                         std::move(pass.listStarted),
                         listGeneration == listAt};
  std::optional<CountsAndList> result;
  try {
    std::function<CountsAndList()> read = load;  // named: see offMain
    result = co_await offMain<CountsAndList>(std::move(read));
  } catch (const std::exception&) {
  }
  if (listReadWithCounts && listReadWithCounts->generation == listAt) listReadWithCounts.reset();
  if (!result) {
    // The list this pass stood for may have been the user's own load, dropped when the pass
    // began: read it again rather than leave the list empty.
    if (listGeneration == listAt) reloadList(true);
    co_return;
  }
  // Reloads that took this pass's read wait for it like for a load of their own.
  if (applyCountsAndList(*this, *db_, *result, load.list, countsAt, listAt) && !listLoadRunning) {
    auto actions = std::move(afterListLoad);
    afterListLoad.clear();
    for (auto& action : actions) action();
  }
  mailChanges.modify([](std::int64_t& count) { ++count; });
  if (afterRefresh) afterRefresh();
}

asio::awaitable<void> AppModel::reloadAfterChanges(std::function<void(const std::exception&)> unread) {
  auto self = shared_from_this();
  const std::int64_t countsAt = ++countsGeneration;
  const std::int64_t listAt = ++listGeneration;
  const std::int64_t baseAt = ++baseGeneration;
  // A failure while this reload still owns the list generation: the user's own load it
  // overtook is read again, so the list is not left empty.
  auto recover = [self, listAt] {
    if (self->listGeneration == listAt) self->reloadList(true);
  };
  std::optional<StoreRecords> records;
  try {
    std::function<StoreRecords()> read = ReadStoreRecords{db_};  // named: see offMain
    records = co_await offMain<StoreRecords>(std::move(read));
  } catch (const std::exception& error) {
    if (unread) unread(error);
  }
  if (!records || baseGeneration != baseAt) {
    recover();
    co_return;
  }
  if (accounts.peek() != records->accounts) accounts = std::move(records->accounts);
  if (smartMailboxes.peek() != records->smart) smartMailboxes = std::move(records->smart);
  if (mailboxes.peek() != records->mailboxes) mailboxes = std::move(records->mailboxes);
  LoadCountsAndList load{db_, sharedListReads, countsRequest(), makeListRequest(), clock().now()};
  std::optional<CountsAndList> result;
  try {
    std::function<CountsAndList()> read = load;  // named: see offMain
    result = co_await offMain<CountsAndList>(std::move(read));
  } catch (const std::exception&) {
  }
  if (!result) {
    recover();
    co_return;
  }
  applyCountsAndList(*this, *db_, *result, load.list, countsAt, listAt);
  if (countsGeneration != countsAt || listGeneration != listAt) refreshCountsAndList();
}

}  // namespace kestovar
