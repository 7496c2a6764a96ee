// The initialiser's steps after the first: the services in order, the first loads, and the
// long-lived work. Everything here runs on the main thread; work that waits for a service goes
// into main-thread tasks, which start after the initialiser has returned, in the order made.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/conversation_alerts.hpp"
#include "app/model/off_main.hpp"
#include "app/model/start/network.hpp"
#include "app/model/start/start_records.hpp"

namespace kestovar {

namespace {

/// One kind of record read ahead; a failed read leaves it as it was (empty, or the defaults), as
/// the step that reads it itself does.
template <class T, class Read>
void readInto(T& into, Read read) {
  try {
    into = read();
  } catch (const std::exception&) {
  }
}

}  // namespace

std::shared_ptr<StartRecords> readStartRecords(const quenvale::AppDatabase& db) {
  auto records = std::make_shared<StartRecords>();
  try {
    auto accounts = db.accounts();
    auto smart = db.smartMailboxes();
    auto mailboxes = db.mailboxes();
    records->accounts = std::move(accounts);
    records->smartMailboxes = std::move(smart);
    records->mailboxes = std::move(mailboxes);
  } catch (const std::exception& error) {
    records->accountsFailure = error.what();
  }
  readInto(records->signatures, [&] { return db.signatures(); });
  readInto(records->defaultSignatures, [&] { return db.defaultSignatures(); });
  readInto(records->signatureAccounts, [&] { return db.signatureAccounts(); });
  readInto(records->realAccounts, [&] { return db.realAccounts(); });
  readInto(records->mailRules, [&] { return db.mailRules(); });
  readInto(records->junkSettings, [&] { return db.junkSettings(); });
  readInto(records->blockedSettings, [&] { return db.blockedSettings(); });
  readInto(records->apiClients, [&] { return db.apiClients(); });
  readInto(records->auditEntries, [&] { return db.auditLog(200); });
  return records;
}

void AppModel::initialise(LaunchServices services) {
  requireMainThread("initialise");
  launch = std::move(services);
  auto self = shared_from_this();

  // The rest of the first step: the stores of secrets, the contact book, calendar access.
  if (launch.accountCredentials) credentials = launch.accountCredentials();
  if (launch.aiClientKeys) aiKeys = launch.aiClientKeys();
  if (launch.contactBook) contactBook = launch.contactBook(env_.screenshotMode);
  if (launch.calendarAccess) calendarAccess = launch.calendarAccess();

  // The keychain hand-off stays off: it would write every secret into a plain file.

  // The factory read the store's records ahead, off the main thread; a model made otherwise
  // reads them here, each at its step.
  const std::shared_ptr<StartRecords> records = std::exchange(startRecords, nullptr);
  if (records) {
    if (records->accountsFailure) {
      errorMessage = *records->accountsFailure;
    } else {
      if (accounts.peek() != records->accounts) accounts = std::move(records->accounts);
      if (smartMailboxes.peek() != records->smartMailboxes) smartMailboxes = std::move(records->smartMailboxes);
      if (mailboxes.peek() != records->mailboxes) mailboxes = std::move(records->mailboxes);
    }
  } else {
    try {
      reloadAccounts();
    } catch (const std::exception& error) {
      errorMessage = std::string(error.what());
    }
  }
  refreshCountsAndList();
  if (records) {
    signatures = std::move(records->signatures);
    defaultSignatureIds = std::move(records->defaultSignatures);
    signatureAccountIds = std::move(records->signatureAccounts);
  } else {
    reloadSignatures();
  }

  if (launch.engine && credentials) {
    LaunchServices::Engine engine = launch.engine(*credentials, syncChangeCallback());
    mailServer = engine.server;
    sync = engine.sync;
  }
  // Opened mailboxes are pulled from their servers (unless the list side was given its own).
  if (mailServer && !pullMailboxNow) {
    std::weak_ptr<AppModel> weak = self;
    pullMailboxNow = [weak](const quenvale::Mailbox& mailbox, const quenvale::Account& account) {
      auto model = weak.lock();
      if (!model) return;
      model->spawn([model, mailbox, account]() -> asio::awaitable<void> {
        co_await model->pullOpenedMailbox(mailbox, account);
      });
    };
  }

  // Secrets kept only on this device by earlier versions move to the synchronised store.
  if (credentials) {
    std::vector<quenvale::Account> real;
    if (records) {
      real = records->realAccounts;
    } else {
      try {
        real = db_->realAccounts();
      } catch (const std::exception&) {
      }
    }
    for (const auto& account : real) {
      try {
        credentials->migrateFromLocalKeychain(account.credentialKey());
      } catch (const std::exception&) {
      }
    }
  }

  if (launch.accountList) accountSync = launch.accountList(accountListChangeCallback());
  // The message operations clean the model's own reminders unless the launch gave a store.
  if (!launch.reminders) launch.reminders = reminders;
  makeMessageOperations();

  // The conversation's own choice comes first, then whether the sender is a VIP; the hooks hold
  // the stores, not the state object.
  if (!launch.conversationAlert && conversationAlerts) {
    launch.conversationAlert = [alerts = conversationAlerts](const quenvale::AppDatabase& db, std::int64_t id) {
      return ConversationAlerts::alert(alerts->muted.peek(), alerts->notify.peek(), db, id);
    };
  }
  if (!launch.vipSender && vipList) {
    launch.vipSender = [vips = vipList](const quenvale::AppDatabase& db, std::int64_t id) {
      return VIPList::isVIP(vips->addresses.peek(), db, id);
    };
  }
  // The hook holds the store, not the state object: notifications may outlive it.
  if (launch.setConversationAlert) {
    auto db = db_;
    auto conversation = launch.conversationAlert;
    auto vip = launch.vipSender;
    launch.setConversationAlert([db, conversation, vip](std::int64_t messageId) -> std::optional<bool> {
      if (conversation) {
        if (auto choice = conversation(*db, messageId)) return choice;
      }
      return vip ? vip(*db, messageId) : std::nullopt;
    });
  }

  if (env_.screenshotMode) {
    startScreenshotMode();
    return;
  }

  // Reminders that fell due while Pelwyn was closed are announced at once.
  if (reminders) {
    std::weak_ptr<AppModel> weak = self;
    asio::co_spawn(asio::any_io_executor(executor()), renewReminders(weak), asio::detached);
  }

  spawn([self]() -> asio::awaitable<void> { co_await self->startAccountSync(); });
  if (launch.registerForRemoteNotifications) launch.registerForRemoteNotifications();

  checkTask = std::make_shared<MainWork>(*env_.main);
  {
    std::weak_ptr<AppModel> weak = self;
    asio::co_spawn(asio::any_io_executor(executor()), checkLoop(weak), asio::detached);
  }

  if (launch.network) startNetworkMonitor(launch.network);
  if (launch.setUpNotifications) launch.setUpNotifications();
  {
    auto post = launch.postNewMail ? launch.postNewMail : [](std::vector<quenvale::NewMailNotice>) {};
    spawn([self, post]() -> asio::awaitable<void> { co_await self->installNewMailHandler(post); });
  }
  if (launch.addressSource && contactBook) {
    std::shared_ptr<ContactAddressSource> source = launch.addressSource(contactBook);
    spawn([self, source]() -> asio::awaitable<void> { co_await self->installContactAddresses(source); });
  }

  if (records) {
    mailRules = std::move(records->mailRules);
    junkSettings = std::move(records->junkSettings);
    blockedSettings = std::move(records->blockedSettings);
  } else {
    loadFilters();
  }
  // The queued server changes are counted off the main thread (each queued change is decoded);
  // a replay that published its own count meanwhile is newer than this one.
  spawn([self]() -> asio::awaitable<void> {
    std::int64_t queued = 0;
    try {
      std::function<std::int64_t()> read = [db = self->db_] { return db->pendingOpCount(); };  // named: see offMain
      queued = co_await self->offMain<std::int64_t>(std::move(read));
    } catch (const std::exception&) {
    }
    if (!self->queuedChangesPublished) self->pendingChanges = queued;
  });

  if (launch.panelTools) panelTools = launch.panelTools(contactBook);
  if (launch.apiServer) apiServer = launch.apiServer(contactBook, apiCallbacks());
  if (records) applyAPIClients(std::move(records->apiClients), std::move(records->auditEntries));
  // The checks go on from the clients: read first (off the main thread) when not read ahead.
  spawn([self, readFirst = !records]() -> asio::awaitable<void> {
    if (readFirst) {
      StoreWrite none;  // named: GCC 12 and temporaries inside co_await
      co_await self->apiClientsWritten(std::move(none));
    }
    std::string claude = "Claude", chatGPT = "ChatGPT";
    co_await self->checkAIConnection(std::move(claude), true);
    co_await self->checkAIConnection(std::move(chatGPT), true);
  });
  if (apiEnabled()) spawn([self]() -> asio::awaitable<void> { co_await self->startAPIServerAtLaunch(); });

  startClassifier();
  watchCrashReports();
  setCurrent(self);
  startCalendar();
  startBackfill();
}

asio::awaitable<void> AppModel::checkLoop(std::weak_ptr<AppModel> weak) {
  for (;;) {
    Clock* clock = nullptr;
    std::int64_t interval = 0;
    {
      auto model = weak.lock();
      if (!model || (model->checkTask && model->checkTask->isCancelled())) co_return;
      // Negative: checked by hand only; the loop still wakes to read the setting again.
      interval = model->settings().integer("checkInterval");
      if (interval >= 0) {
        bool hasRealAccount = false;
        try {
          hasRealAccount = !model->db_->realAccounts().empty();
        } catch (const std::exception&) {
          // Checked again after the pause.
        }
        if (hasRealAccount) model->syncNow();
      }
      // Not held in the frame: a sleeping loop kept by the clock must not keep the clock.
      clock = model->env_.clock.get();
    }
    co_await clock->sleep(std::chrono::seconds(interval < 1 ? 120 : interval));
  }
}

void AppModel::registerCalendarObserver() {
  if (!launch.observeCalendarStore) return;
  std::weak_ptr<AppModel> weak = weak_from_this();
  launch.observeCalendarStore([weak] {
    auto model = weak.lock();
    if (!model) return;
    model->spawn([weak]() -> asio::awaitable<void> {
      auto alive = weak.lock();
      if (!alive) co_return;
      // A store that came up after the start changes the access as well as the events.
      if (alive->launch.calendarAccess) {
        const auto access = alive->launch.calendarAccess();
        if (access != alive->calendarAccess.peek()) alive->calendarAccess = access;
      }
      if (alive->hooks.reloadVisibleEvents) alive->hooks.reloadVisibleEvents();
    });
  });
}

}  // namespace kestovar
