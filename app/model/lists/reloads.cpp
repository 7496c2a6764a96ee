// The state object's answers to changes it did not make: the sync engine's change callback
// (at most one reload start per second), the account list's changes from the cloud, duplicate
// accounts, and the hooks the sync engine calls.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/off_main.hpp"
#include "core/support/localized.hpp"
#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::Account;

namespace {

const quenvale::Logger dedupLog("com.brennacott.kestovar", "dedup");

std::string asciiLowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

namespace detail {

// Services call back on their own executors; the body runs on the main thread while the model
// exists, and the service's coroutine resumes on its own executor once the body has run.
struct MainThreadBody {
  std::weak_ptr<AppModel> weak;
  std::function<void(AppModel&)> body;
  asio::awaitable<void> operator()() const {
    if (auto model = weak.lock()) body(*model);
    co_return;
  }
};

asio::awaitable<void> onMainThread(std::weak_ptr<AppModel> weak, MainExecutor main,
                                   std::function<void(AppModel&)> body) {
  // Named arguments: GCC 12 destroys temporaries of a call inside co_await twice.
  asio::any_io_executor executor(main);
  MainThreadBody task{std::move(weak), std::move(body)};
  co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

// The handler the engine awaits for new mail: the notices go to the main thread, where `post`
// runs; the engine goes on at once.
struct NewMailForwarder {
  MainExecutor main;
  std::function<void(std::vector<quenvale::NewMailNotice>)> post;
  asio::awaitable<void> operator()(std::vector<quenvale::NewMailNotice> notices) const {
    auto forward = post;
    main.context().post([forward, notices = std::move(notices)] { forward(notices); });
    co_return;
  }
};

std::function<std::set<std::string>()> contactAddressProvider(std::shared_ptr<ContactAddressSource> book) {
  return [book] { return AppModel::contactAddresses(*book); };
}

}  // namespace detail

using detail::onMainThread;

std::function<asio::awaitable<void>()> AppModel::syncChangeCallback() {
  std::weak_ptr<AppModel> weak = weak_from_this();
  MainExecutor main = executor();
  return [weak, main]() { return onMainThread(weak, main, [](AppModel& model) { model.syncEngineDidChange(); }); };
}

std::function<asio::awaitable<void>(std::vector<Account>)> AppModel::accountListChangeCallback() {
  std::weak_ptr<AppModel> weak = weak_from_this();
  MainExecutor main = executor();
  return [weak, main](std::vector<Account> changed) {
    return onMainThread(weak, main, [changed](AppModel& model) { model.accountListDidChange(changed); });
  };
}

void AppModel::syncEngineDidChange() {
  requireMainThread("syncEngineDidChange");
  // A scheduled reload reads everything afresh, so it covers this change too; so does one
  // waiting for the running reload to end.
  if (reloadPending || syncReloadWanted_) return;
  const Clock::Monotonic now = clock().monotonicNow();
  const Clock::Duration wait =
      lastSyncReload ? std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(1)) - (now - *lastSyncReload)
                     : Clock::Duration::min();
  if (wait > Clock::Duration::zero()) {
    reloadPending = true;
    asio::co_spawn(asio::any_io_executor(executor()), delayedSyncReload(weak_from_this(), env_.clock, now + wait),
                   asio::detached);
    return;
  }
  lastSyncReload = now;
  startSyncReload();
}

asio::awaitable<void> AppModel::delayedSyncReload(std::weak_ptr<AppModel> weak, std::weak_ptr<Clock> weakClock,
                                                  Clock::Monotonic due) {
  // The wait is measured to a deadline taken when the change arrived, not from when this task
  // first runs. The waiting task holds the clock weakly too: a clock that holds the task's
  // wake-up must not be kept alive by it.
  Clock* clock = nullptr;
  Clock::Duration wait{};
  {
    auto held = weakClock.lock();
    if (!held) co_return;
    clock = held.get();
    wait = due - clock->monotonicNow();
  }
  co_await clock->sleep(wait);
  auto model = weak.lock();
  auto held = weakClock.lock();
  if (!model || !held) co_return;
  model->reloadPending = false;
  model->lastSyncReload = held->monotonicNow();
  model->startSyncReload();
}

void AppModel::startSyncReload() {
  if (syncReloadRunning_) {
    syncReloadWanted_ = true;
    return;
  }
  ++syncReloadStarts_;
  syncReloadRunning_ = true;
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> { co_await self->syncReload(); });
}

asio::awaitable<void> AppModel::syncReload() {
  auto self = shared_from_this();
  try {
    co_await reloadStore();
  } catch (...) {
    syncReloadRunning_ = false;  // or no sync change would reload again
    throw;
  }
  syncReloadRunning_ = false;
  if (syncReloadWanted_) {
    // Changes came while it read; the last start is at least a second ago.
    syncReloadWanted_ = false;
    lastSyncReload = clock().monotonicNow();
    startSyncReload();
  }
  if (mailActions) mailActions->refreshSelectedConversation();
  mailChanges.modify([](std::int64_t& count) { ++count; });
  startClassifier();
  // A body the engine fetched in the background shows in the reading pane without the message
  // being selected again.
  const auto& shown = selectedMessage.peek();
  if (!shown || !shown->id || shown->isBodyLoaded) co_return;
  const std::int64_t id = *shown->id;
  std::function<std::optional<quenvale::Message>()> read = [db = db_, id]() -> std::optional<quenvale::Message> {
    try {
      return db->message(id);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto reread = co_await offMain<std::optional<quenvale::Message>>(std::move(read));
  // Another selection made meanwhile loads its own message.
  const auto& now = selectedMessage.peek();
  if (!now || now->id != id) co_return;
  if (now != reread) selectedMessage = std::move(reread);
}

void AppModel::reloadAccounts() {
  auto all = db_->accounts();
  auto smart = db_->smartMailboxes();
  auto folders = db_->mailboxes();
  if (accounts.peek() != all) accounts = std::move(all);
  if (smartMailboxes.peek() != smart) smartMailboxes = std::move(smart);
  if (mailboxes.peek() != folders) mailboxes = std::move(folders);
}

asio::awaitable<void> AppModel::reloadStore() { co_await reloadAfterChanges(); }

void AppModel::loadFilters() {
  ++filterReads_;  // a read off the main thread begun before this one is older
  try {
    mailRules = db_->mailRules();
  } catch (const std::exception&) {
    mailRules = {};
  }
  try {
    junkSettings = db_->junkSettings();
  } catch (const std::exception&) {
    junkSettings = quenvale::JunkSettings{};
  }
  try {
    blockedSettings = db_->blockedSettings();
  } catch (const std::exception&) {
    blockedSettings = quenvale::BlockedSettings{};
  }
}

namespace {

struct FilterRecords {
  std::vector<quenvale::MailRule> rules;
  quenvale::JunkSettings junk;
  quenvale::BlockedSettings blocked;
};

// What cannot be read shows as none, as loadFilters does.
struct ReadFilterRecords {
  std::shared_ptr<quenvale::AppDatabase> db;
  FilterRecords operator()() const {
    FilterRecords records;
    try {
      records.rules = db->mailRules();
    } catch (const std::exception&) {
    }
    try {
      records.junk = db->junkSettings();
    } catch (const std::exception&) {
    }
    try {
      records.blocked = db->blockedSettings();
    } catch (const std::exception&) {
    }
    return records;
  }
};

}  // namespace

asio::awaitable<void> AppModel::readFilters() {
  auto self = shared_from_this();
  const std::uint64_t at = ++filterReads_;
  std::function<FilterRecords()> read = ReadFilterRecords{db_};  // named: see offMain
  auto records = co_await offMain<FilterRecords>(std::move(read));
  if (filterReads_ != at) co_return;
  mailRules = std::move(records.rules);
  junkSettings = std::move(records.junk);
  blockedSettings = std::move(records.blocked);
}

void AppModel::reloadSignatures() {
  ++signatureReads_;  // a read off the main thread begun before this one is older
  try {
    signatures = db_->signatures();
  } catch (const std::exception&) {
    signatures = {};
  }
  try {
    defaultSignatureIds = db_->defaultSignatures();
  } catch (const std::exception&) {
    defaultSignatureIds = {};
  }
  try {
    signatureAccountIds = db_->signatureAccounts();
  } catch (const std::exception&) {
    signatureAccountIds = {};
  }
}

SignatureRecords AppModel::signatureRecords(const quenvale::AppDatabase& db) {
  SignatureRecords records;
  try {
    records.signatures = db.signatures();
  } catch (const std::exception&) {
  }
  try {
    records.defaults = db.defaultSignatures();
  } catch (const std::exception&) {
  }
  try {
    records.accounts = db.signatureAccounts();
  } catch (const std::exception&) {
  }
  return records;
}

void AppModel::showSignatureRecords(SignatureRecords records) {
  ++signatureReads_;
  signatures = std::move(records.signatures);
  defaultSignatureIds = std::move(records.defaults);
  signatureAccountIds = std::move(records.accounts);
}

asio::awaitable<void> AppModel::readSignatures() {
  auto self = shared_from_this();
  const std::uint64_t at = ++signatureReads_;
  std::function<SignatureRecords()> read = [db = db_] { return signatureRecords(*db); };  // named: see offMain
  auto records = co_await offMain<SignatureRecords>(std::move(read));
  if (signatureReads_ != at) co_return;
  signatures = std::move(records.signatures);
  defaultSignatureIds = std::move(records.defaults);
  signatureAccountIds = std::move(records.accounts);
}

void AppModel::syncNow() {
  requireMainThread("syncNow");
  if (isSyncing.peek() || env_.screenshotMode) return;
  ++syncsRunning;
  if (!isSyncing.peek()) isSyncing = true;
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> { co_await self->getMailPass(); });
}

void AppModel::getMail() {
  requireMainThread("getMail");
  if (env_.screenshotMode) return;
  getMailAnswerDue = true;
  syncNow();
}

void AppModel::syncEnded() {
  if (--syncsRunning < 0) syncsRunning = 0;
  if (isSyncing.peek() != (syncsRunning > 0)) isSyncing = syncsRunning > 0;
  if (syncsRunning > 0 || !getMailAnswerDue) return;
  getMailAnswerDue = false;
  if (accountIssues.peek().empty())
    notice = Notice::make(Notice::Kind::success, quenvale::localized("Mail is up to date"));
}

asio::awaitable<void> AppModel::getMailPass() {
  auto self = shared_from_this();
  // Both services promise not to fail; should one break that, the count still comes down, or
  // "Get Mail" would stay off for good.
  if (auto list = accountSync.peek()) {
    try {
      co_await list->fetchNow();
    } catch (const std::exception&) {
    }
  }
  std::optional<std::vector<quenvale::AccountIssue>> issues;
  if (auto engine = sync.peek()) {
    try {
      issues = co_await engine->syncAll();
    } catch (const std::exception&) {
    }
  }
  if (issues && accountIssues.peek() != *issues) accountIssues = std::move(*issues);
  syncEnded();
  try {
    reloadAccounts();
  } catch (const std::exception& error) {
    errorMessage = std::string(error.what());
  }
  refreshCountsAndList();
  startBackfill();
  spawn([self]() -> asio::awaitable<void> {
    auto calendars = self->calDAV();
    if (!calendars) co_return;
    const bool changed = co_await calendars->syncAll();
    if (changed && self->hooks.reloadVisibleEvents) self->hooks.reloadVisibleEvents();
  });
}

asio::awaitable<void> AppModel::replayQueuedChanges() {
  auto self = shared_from_this();
  auto engine = sync.peek();
  if (!engine) co_return;
  const std::int64_t stillQueued = co_await engine->replayQueue();
  queuedChangesPublished = true;
  if (pendingChanges.peek() != stillQueued) pendingChanges = stillQueued;
  // No refresh of its own: the replay reports its store changes through the engine's change
  // callback, whose spaced reload shows them.
}

asio::awaitable<void> AppModel::pullOpenedMailbox(quenvale::Mailbox mailbox, quenvale::Account account) {
  auto self = shared_from_this();
  auto server = mailServer;
  if (!server) co_return;
  try {
    co_await server->syncMailboxNow(std::move(mailbox), std::move(account));
  } catch (const std::exception&) {
    // The next pass of the account brings the mailbox up to date.
  }
}

void AppModel::accountListDidChange(const std::vector<Account>& changed) {
  requireMainThread("accountListDidChange");
  // The accounts, folders, counts and list, the filters and the signatures are read off the main
  // thread; the accounts that arrived sync once they show.
  auto self = shared_from_this();
  spawn([self, changed]() -> asio::awaitable<void> {
    // An account list that cannot be read says why, as the window shows the store's errors. (Named:
    // a temporary of the co_await's own expression is destroyed twice by this compiler.)
    std::function<void(const std::exception&)> unread = [self](const std::exception& error) {
      self->errorMessage = std::string(error.what());
    };
    co_await self->reloadAfterChanges(std::move(unread));
    co_await self->readFilters();
    co_await self->readSignatures();
    for (const auto& account : changed) self->syncAccount(account);
    if (self->hooks.linkSyncedCalendars) self->hooks.linkSyncedCalendars();
  });
}

asio::awaitable<void> AppModel::startAccountSync() {
  auto self = shared_from_this();
  if (auto list = accountSync.peek()) co_await list->start();
  co_await self->removeDuplicateAccounts();
}

asio::awaitable<void> AppModel::removeDuplicateAccounts() {
  // The accounts that repeat the address and IMAP host of another real account. Which one of a
  // group stays is decided below, not by the smallest local id: each device numbers its rows
  // itself, so the smallest id differs between devices.
  auto self = shared_from_this();
  std::vector<Account> all;
  try {
    std::function<std::vector<Account>()> read = [db = db_] { return db->realAccounts(); };  // named: see offMain
    all = co_await self->offMain<std::vector<Account>>(std::move(read));
  } catch (const std::exception&) {
    co_return;
  }
  std::map<std::pair<std::string, std::string>, std::vector<Account>> groups;
  for (const auto& account : all) {
    if (!account.id) continue;
    // The same comparison as the store's duplicate check: ASCII letters without regard to case.
    groups[std::make_pair(asciiLowered(account.email), asciiLowered(account.imapHost))].push_back(account);
  }
  std::vector<Account> duplicates;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    // Keep the account whose record the cloud holds (the one every device shares); among several
    // such, or none, the oldest row.
    auto keeper =
        std::find_if(members.begin(), members.end(), [](const Account& a) { return a.ckSystemFields.has_value(); });
    if (keeper == members.end()) keeper = members.begin();
    const std::int64_t keptId = *keeper->id;
    for (const auto& account : members) {
      if (*account.id != keptId) duplicates.push_back(account);
    }
  }
  if (duplicates.empty()) co_return;
  co_await self->deleteLocalDuplicates(std::move(duplicates));
}

asio::awaitable<void> AppModel::deleteLocalDuplicates(std::vector<Account> duplicates) {
  auto self = shared_from_this();
  for (const auto& account : duplicates) {
    // Only this device's copy goes: its cloud record is not deleted, since other devices may keep
    // that record as their copy of the account, and deleting it would take the account from them.
    dedupLog.notice("Removing a duplicate account row");
    if (auto engine = self->sync.peek()) co_await engine->forget(*account.id);
    std::optional<std::string> failure;
    std::function<std::optional<std::string>()> remove = [db = self->db_, id = *account.id] {
      try {
        db->deleteAccount(id);
      } catch (const std::exception& error) {
        return std::optional<std::string>(error.what());
      }
      return std::optional<std::string>();
    };
    failure = co_await self->storeWritten<std::optional<std::string>>(std::move(remove));
    if (failure) self->errorMessage = *failure;
  }
  // The accounts and their mailboxes as the store now holds them, read off the main thread.
  struct Listed {
    std::vector<Account> all;
    std::vector<quenvale::SmartMailbox> smart;
    std::vector<quenvale::Mailbox> folders;
  };
  try {
    std::function<Listed()> read = [db = self->db_] {
      return Listed{db->accounts(), db->smartMailboxes(), db->mailboxes()};
    };  // named: see offMain
    auto listed = co_await self->offMain<Listed>(std::move(read));
    if (self->accounts.peek() != listed.all) self->accounts = std::move(listed.all);
    if (self->smartMailboxes.peek() != listed.smart) self->smartMailboxes = std::move(listed.smart);
    if (self->mailboxes.peek() != listed.folders) self->mailboxes = std::move(listed.folders);
  } catch (const std::exception& error) {
    self->errorMessage = std::string(error.what());
  }
  self->refreshCountsAndList();
  if (self->hooks.reloadVisibleEvents) self->hooks.reloadVisibleEvents();
}

asio::awaitable<void> AppModel::installNewMailHandler(std::function<void(std::vector<quenvale::NewMailNotice>)> post) {
  auto engine = sync.peek();
  if (!engine) co_return;
  std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)> handler =
      detail::NewMailForwarder{executor(), std::move(post)};
  co_await engine->setNewMailHandler(std::move(handler));
}

std::set<std::string> AppModel::contactAddresses(const ContactAddressSource& book) {
  std::set<std::string> addresses;
  if (!book.isAuthorized()) return addresses;
  std::vector<std::vector<std::string>> cards;
  try {
    cards = book.cardEmails();
  } catch (const std::exception&) {
    return addresses;
  }
  for (const auto& emails : cards) {
    for (const auto& email : emails) addresses.insert(quenvale::unicode::lowercased(email));
  }
  return addresses;
}

asio::awaitable<void> AppModel::installContactAddresses(std::shared_ptr<ContactAddressSource> book) {
  auto engine = sync.peek();
  if (!engine || !book) co_return;
  auto provider = detail::contactAddressProvider(std::move(book));  // named: see onMainThread
  co_await engine->setContactAddressProvider(std::move(provider));
}

}  // namespace kestovar
