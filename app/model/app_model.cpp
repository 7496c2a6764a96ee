/*
 * Builds the application's state object from the stored settings, writes several fields back when
 * they change, and gives the model its way to run tasks and store writes. Construction has a fixed
 * order: fields are loaded first, helper objects are made over the same settings and registrar,
 * and the after-actions come last. From then on, assigning one of the persisted fields handled
 * here stores its new value and may call a hook. Store changes go through one write chain made on
 * first use, and what a write leaves to do reaches the model through a weak pointer.
 */
#include "app/model/app_model.hpp"
#include "app/model/lists/list_filter.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/conversation_alerts.hpp"
#include "app/model/store_write_chain.hpp"
#include "core/store/own_reader.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/support/logger.hpp"

#include <cstdlib>

namespace kestovar {

// Weak, so being the current instance does not keep the model alive; current() gives null once the
// last owner lets go.
std::weak_ptr<AppModel> AppModel::current_;

namespace {

// "folderOrder": a dictionary whose every value is a list of integers; anything else as a whole
// gives no order.
std::map<std::string, std::vector<std::int64_t>> readFolderOrder(const Settings& settings) {
  std::map<std::string, std::vector<std::int64_t>> order;
  auto stored = settings.dictionary("folderOrder");
  if (!stored) return order;
  for (const auto& [key, value] : *stored) {
    const SettingList* list = value.asList();
    if (!list) return {};
    std::vector<std::int64_t> ids;
    for (const auto& element : *list) {
      const std::int64_t* id = element.asInteger();
      if (!id) return {};
      ids.push_back(*id);
    }
    order.emplace(key, std::move(ids));
  }
  return order;
}

// A missing list and an empty one both give an empty set. Duplicates collapse and the stored order
// is lost, so this suits membership tests only.
std::set<std::string> readTextSet(const Settings& settings, std::string_view key) {
  auto texts = settings.textList(key);
  return texts ? std::set<std::string>(texts->begin(), texts->end()) : std::set<std::string>{};
}

std::optional<quenvale::Invitation::Response> responseFromRaw(std::string_view text) {
  using R = quenvale::Invitation::Response;
  if (text == "accepted") return R::accepted;
  if (text == "tentative") return R::tentative;
  if (text == "declined") return R::declined;
  return std::nullopt;
}

// The start of the local calendar day holding `now`.
quenvale::Date startOfDay(quenvale::Date now) { return quenvale::AppDatabase::startOfLocalDay(now); }

}  // namespace

// The constructor is private, which rules out std::make_shared. weak_from_this() yields nothing
// until this shared_ptr owns the object, so work that needs it has to wait until after
// construction.
std::shared_ptr<AppModel> AppModel::create(std::shared_ptr<quenvale::AppDatabase> db, Environment environment) {
  std::shared_ptr<AppModel> model(new AppModel(std::move(db), std::move(environment)));
  return model;
}

// The settings and the clock must be present, since both are dereferenced here; the database and
// the main context are checked for null. The parameters have been moved from, so the body uses the
// members.
AppModel::AppModel(std::shared_ptr<quenvale::AppDatabase> db, Environment environment)
    : db_(std::move(db)), env_(std::move(environment)) {
  // The main thread reads through a connection of its own: long background reads never make it
  // wait for a reader.
  if (db_ && env_.main && env_.main->isCurrentThread()) quenvale::keepOwnReader(db_->dbWriter());
  readSettings();
  reminders = std::make_shared<MailReminders>(env_.settings, registrar_, clock().now());
  quickFilter = std::make_shared<ListFilter>(env_.settings, registrar_);
  listFilter = quickFilter->choice();
  for (FieldId field : {quickFilter->criteria.id(), quickFilter->excludedAccounts.id()})
    registrar_.onEveryChange(field, [this] { listFilter = quickFilter->choice(); });
  vipList = std::make_shared<VIPList>(env_.settings, registrar_);
  vipAddresses = vipList->addresses.peek();
  conversationAlerts = std::make_shared<ConversationAlerts>(registrar_, env_.settings);
  // Must follow readSettings(): installed earlier, these actions would write each loaded value
  // back and call the reload hooks during construction.
  installAfterActions();
  installListActions();
}

AppModel::~AppModel() = default;

// A value that is missing, of the wrong kind or unknown leaves the field at its declared default,
// for example date for sortBy and true for organizeByConversation.
void AppModel::readSettings() {
  // Initial values are stored directly: reading the settings back is no change of the user's.
  const Settings& s = settings();
  folderOrder = readFolderOrder(s);
  if (auto text = s.text("sortBy")) {
    if (auto sort = quenvale::messageSortFromRawValue(*text)) sortBy = *sort;
  }
  // The condition asks whether the value is a Boolean, not whether it is true, so a stored false
  // is applied as well.
  if (auto stored = s.object("sortAscending"); stored && stored->asBool()) sortAscending = *stored->asBool();
  if (auto stored = s.object("organizeByConversation"); stored && stored->asBool())
    organizeByConversation = *stored->asBool();
  if (auto stored = s.object("aiPanelShown"); stored && stored->asBool()) aiPanelShown = *stored->asBool();
  favorites = loadFavorites();
  hiddenFavorites = readTextSet(s, "hiddenFavorites");
  if (auto text = s.text("calendarMode")) {
    if (auto mode = calendarModeFromRaw(*text)) calendarMode = *mode;
  }
  calendarDay = startOfDay(clock().now());
  if (auto text = s.text("sidebarCalendarAccountOrder")) calendarAccountOrder = splitLines(*text);
  hiddenCalendarIds = readTextSet(s, "hiddenCalendarIds");
  sidebarHiddenCalendars = readTextSet(s, "sidebarHiddenCalendars");
  brokenConnections = readTextSet(s, "brokenAIConnections");
  awaitingFirstUse = readTextSet(s, "aiAwaitingFirstUse");
  if (auto stored = s.dictionary("invitationAnswers")) {
    std::map<std::string, quenvale::Invitation::Response> answers;
    for (const auto& [key, value] : *stored) {
      const std::string* text = value.asText();
      // A bad answer is skipped on its own and the others are kept, unlike readFolderOrder, where
      // one bad element discards everything.
      if (!text) continue;
      if (auto response = responseFromRaw(*text)) answers.emplace(key, *response);
    }
    invitationAnswers = std::move(answers);
  }
}

// The argument passed to an action is the previous value, so the new one is read from the field
// with peek().
void AppModel::installAfterActions() {
  // Each runs after every assignment, equal or not. The actions hold the model by a plain
  // pointer: the fields are members and never outlive it.
  organizeByConversation.setAfter(
      [this](const bool&) { settings().set("organizeByConversation", organizeByConversation.peek()); });
  aiPanelShown.setAfter([this](const bool& previous) { aiPanelShownDidChange(previous); });
  calendarMode.setAfter([this](const CalendarMode&) {
    settings().set("calendarMode", std::string(rawValue(calendarMode.peek())));
    if (hooks.reloadVisibleEvents) hooks.reloadVisibleEvents();
  });
  calendarAccountOrder.setAfter([this](const std::vector<std::string>&) {
    // Order matters here, so the ids are stored as lines of one text: {"b", "a"} becomes b, a
    // newline, then a, with no newline at either end. readSettings() splits it again.
    std::string joined;
    for (const auto& id : calendarAccountOrder.peek()) {
      if (!joined.empty()) joined += '\n';
      joined += id;
    }
    settings().set("sidebarCalendarAccountOrder", joined);
    // Re-sorts the accounts already shown. It assigns calendarAccounts and not the order field, so
    // this action does not set itself off.
    calendarAccounts = sortCalendarAccounts(calendarAccounts.peek(), calendarAccountOrder.peek());
  });
  hiddenCalendarIds.setAfter([this](const std::set<std::string>&) {
    settings().set("hiddenCalendarIds",
                   textListValue({hiddenCalendarIds.peek().begin(), hiddenCalendarIds.peek().end()}));
    if (hooks.reloadVisibleEvents) hooks.reloadVisibleEvents();
  });
  sidebarHiddenCalendars.setAfter([this](const std::set<std::string>&) {
    settings().set("sidebarHiddenCalendars",
                   textListValue({sidebarHiddenCalendars.peek().begin(), sidebarHiddenCalendars.peek().end()}));
  });
  brokenConnections.setAfter([this](const std::set<std::string>&) {
    settings().set("brokenAIConnections",
                   textListValue({brokenConnections.peek().begin(), brokenConnections.peek().end()}));
  });
  awaitingFirstUse.setAfter([this](const std::set<std::string>&) {
    settings().set("aiAwaitingFirstUse",
                   textListValue({awaitingFirstUse.peek().begin(), awaitingFirstUse.peek().end()}));
  });
  notice.setAfter([this](const Opt<Notice>& previous) { noticeDidChange(previous); });
  draftToReopen.setAfter([this](const Opt<ComposeDraft>&) { draftToReopenDidChange(); });
}

void AppModel::setServices(std::shared_ptr<SyncService> syncService, std::shared_ptr<AccountListService> accountList) {
  sync = std::move(syncService);
  accountSync = std::move(accountList);
}

// Needs a main context, which is dereferenced unchecked. The logger is static and made only on the
// failing path.
void AppModel::requireMainThread(const char* where) const {
  if (env_.main->isCurrentThread()) return;
  static const quenvale::Logger log("com.brennacott.kestovar", "model");
  log.fault("{} ran off the main thread", {quenvale::pub(where)});
  std::abort();
}

// The callable is moved into the coroutine, so its captures live until the body ends. An exception
// leaving the body is dropped by asio::detached, so a body has to handle its own failures.
void AppModel::spawn(std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(asio::any_io_executor(executor()), std::move(body), asio::detached);
}

void AppModel::writeStore(StoreWrite write) {
  // Without a background executor (some tests) the writes run in place, as the reads do.
  if (!storeWrites_) storeWrites_ = StoreWriteChain::make(db_, env_.background, env_.background ? env_.main : nullptr);
  storeWrites_->add(
      [weak = weak_from_this(), body = std::move(write)](const quenvale::AppDatabase& db) -> StoreWriteChain::Landing {
        // The body gets only the database, because it may run off the main thread; model changes
        // belong in the function it returns. An empty result means there is nothing to land.
        auto left = body(db);
        if (!left) return {};
        // The model is locked only when the landing runs. If it is gone by then, the store write
        // stands and the follow-up is skipped.
        return [weak, left = std::move(left)] {
          if (auto self = weak.lock()) left(*self);
        };
      });
}

// False before the first write too, when no chain exists yet.
bool AppModel::storeWritesPending() const { return storeWrites_ && storeWrites_->pending(); }

}  // namespace kestovar
