/*
 * Builds the launch services' makers over the sync engine, the mail sender, the calendar service,
 * the classifier and the API server. productionLaunchServices puts its options into one shared
 * Made object, and the makers that need them hold it by shared pointer. The engine maker has to
 * run before the message services, the panel tools and the API server are asked for, because it
 * fills the mail view and message services they read from Made. The adapter classes above the
 * makers mostly forward calls, moving the sender's, the calendars' and the uploads' work onto
 * another executor and awaiting it there.
 */
#include "app/model/start/launch_adapters.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "api/engine/sync_engine_mail.hpp"
#include "api/http/polling_loop.hpp"
#include "api/server/api_server.hpp"
#include "api/tools/mcp_tools.hpp"
#include "api/tools/panel_tools.hpp"
#include "app/diagnostics/crash_reporting.hpp"
#include "app/model/app_model.hpp"
#include "app/model/main_context.hpp"
#include "app/model/messages/message_content_adapter.hpp"
#include "app/model/service_adapters.hpp"
#include "app/model/start/network.hpp"
#include "app/model/start/power.hpp"
#include "core/accounts/account_errors.hpp"
#include "core/caldav_client/calendar_service.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/contacts/memory_contact_book.hpp"
#include "core/contacts/system_contact_book.hpp"
#include "core/offline/mail_sender.hpp"
#include "core/offline/queue_replay.hpp"
#include "core/offline/server_side_actions.hpp"
#include "core/sample/private_files.hpp"
#include "core/sample/screenshot_data.hpp"
#include "core/sync/sync_engine.hpp"

namespace kestovar {

namespace {

// Runs `work` on `executor` while the caller waits without blocking its thread. The caller resumes
// on its own executor, and an exception thrown by the work is rethrown at its co_await.
template <class T>
asio::awaitable<T> on(asio::any_io_executor executor, asio::awaitable<T> work) {
  co_return co_await asio::co_spawn(executor, std::move(work), asio::use_awaitable);
}

// Overload resolution prefers this plain function to the template when the work yields nothing, so
// callers write `on` the same way for both.
asio::awaitable<void> on(asio::any_io_executor executor, asio::awaitable<void> work) {
  co_await asio::co_spawn(executor, std::move(work), asio::use_awaitable);
}

}  // namespace

// MARK: The API server

APIConnectionThread::APIConnectionThread()
    : thread_([loop = loop_] {
        // The work guard keeps this call from returning while the loop is idle. Once the guard is
        // gone and the last handler has run, it returns and the promise tells the destructor so.
        // The lambda holds its own pointer to the loop, so the loop outlives the object if the
        // thread is detached.
        mailapi::runPolling(loop->io);
        loop->done.set_value();
      }) {}

APIConnectionThread::~APIConnectionThread() {
  // Dropping the guard comes first: with it in place the loop would never run out of work, and the
  // wait below would use its full 250 ms each time.
  work_.reset();
  if (ended_.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready) {
    // The promise is already set, so the thread has nothing left but to return and the join is
    // short.
    thread_.join();
  } else {
    // A std::thread destroyed while still joinable terminates the process, so the thread has to be
    // let go here. It owns the loop through its captured pointer and touches nothing of this
    // object.
    thread_.detach();
  }
}

asio::awaitable<void> APIServerControl::start(int port) { co_await server_->start(port); }

asio::awaitable<void> APIServerControl::stop() { co_await server_->stop(); }

// MARK: The mail server work

std::function<void(std::optional<std::int64_t>)> EngineMailServer::heardFor(const quenvale::Account& account) const {
  // Without a limits store the callback is an empty function, which the login check receives as it
  // is.
  if (!limits_) return {};
  // The callback may run after the caller's account is gone, so it takes copies of the id and the
  // key and shares the store. An account with id 7 writes to octets[7]; one without an id writes
  // under its credential key.
  return [limits = limits_, id = account.id, key = account.credentialKey()](std::optional<std::int64_t> octets) {
    if (id)
      limits->learned(*id, octets);
    else
      limits->learnedBeforeStored(key, octets);
  };
}

asio::awaitable<void> EngineMailServer::checkLogin(quenvale::Account account, std::string password) {
  // Made in a statement of its own, because the call below moves the account away and the order in
  // which arguments are evaluated is not fixed.
  auto heard = heardFor(account);
  co_await on(executor_,
              quenvale::SyncEngine::testLogin(std::move(account), std::move(password),
                                              quenvale::SyncEngine::TrialServers::standard(), std::move(heard)));
}

asio::awaitable<void> EngineMailServer::checkLogin(quenvale::Account account, quenvale::OAuthTokens tokens) {
  auto heard = heardFor(account);
  co_await on(executor_,
              quenvale::SyncEngine::testLogin(std::move(account), std::move(tokens),
                                              quenvale::SyncEngine::TrialServers::standard(), std::move(heard)));
}

asio::awaitable<void> EngineMailServer::syncAfterCurrent(quenvale::Account account) {
  // Engine calls are awaited directly, here and in the other methods that forward to engine_; only
  // the login checks and the sender's calls go through executor_.
  co_await engine_->syncAfterCurrent(std::move(account));
}

asio::awaitable<void> EngineMailServer::updatePassword(std::string password, quenvale::Account account) {
  co_await engine_->updatePassword(std::move(password), std::move(account));
}

asio::awaitable<void> EngineMailServer::updateTokens(quenvale::OAuthTokens tokens, quenvale::Account account) {
  co_await engine_->updateTokens(std::move(tokens), std::move(account));
}

asio::awaitable<bool> EngineMailServer::backfill(quenvale::Account account, std::int64_t batch) {
  co_return co_await engine_->backfill(std::move(account), batch);
}

asio::awaitable<void> EngineMailServer::send(quenvale::OutgoingMessage message) {
  co_await on(executor_, sender_->send(std::move(message)));
}

asio::awaitable<void> EngineMailServer::sendReporting(quenvale::OutgoingMessage message, SendProgress progress) {
  // Named, not a temporary: GCC 12 destroys a temporary argument of a coroutine called inside
  // co_await twice.
  quenvale::MailSender::Progress told{std::move(progress.contentStarting), std::move(progress.contentEnding),
                                      std::move(progress.delivered)};
  co_await on(executor_, sender_->send(std::move(message), std::move(told)));
}

asio::awaitable<void> EngineMailServer::fileSentCopy(std::int64_t accountId, std::string messageId, std::string bytes) {
  co_await on(executor_, sender_->fileSentCopy(accountId, std::move(messageId), std::move(bytes)));
}

asio::awaitable<std::optional<std::int64_t>> EngineMailServer::saveDraft(quenvale::OutgoingMessage message,
                                                                         std::optional<std::int64_t> replacing) {
  co_return co_await on(executor_, sender_->saveDraft(std::move(message), replacing));
}

// Gives the limit learned for the account, looking by id first and by credential key second. An
// empty result means either that nothing was heard or that the value heard was itself empty.
std::optional<std::int64_t> EngineMailServer::messageSizeLimit(const quenvale::Account& account) const {
  if (!limits_) return std::nullopt;
  // Held across both lookups, as the maps are written from other threads and an insertion may
  // rebalance the tree while it is being searched.
  std::lock_guard held(limits_->lock);
  // An entry under the id decides even when it holds no number. With octets[7] empty and 1000 kept
  // under the key, account 7 gets the empty value, not 1000; the key is read only when the id has
  // no entry.
  if (account.id)
    if (const auto found = limits_->octets.find(*account.id); found != limits_->octets.end()) return found->second;
  // Checked when it was added, before it had an id.
  const auto found = limits_->octetsBeforeStored.find(account.credentialKey());
  return found == limits_->octetsBeforeStored.end() ? std::nullopt : found->second;
}

asio::awaitable<void> EngineMailServer::deleteDraft(std::int64_t uid, std::int64_t accountId) {
  co_await on(executor_, sender_->deleteDraft(uid, accountId));
}

asio::awaitable<void> EngineMailServer::deleteSentDraft(std::optional<std::int64_t> uid, std::int64_t accountId,
                                                        std::optional<std::string> messageId) {
  co_await on(executor_, sender_->deleteSentDraft(uid, accountId, std::move(messageId)));
}

asio::awaitable<void> EngineMailServer::syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) {
  co_await engine_->syncMailboxNow(std::move(mailbox), std::move(account));
}

// MARK: Calendar accounts

asio::awaitable<bool> CalDAVAccounts::syncAll() { co_return co_await on(service_->executor(), service_->syncAll()); }

asio::awaitable<void> CalDAVAccounts::tokensChanged(quenvale::Account account) {
  co_await on(service_->executor(), service_->tokensChanged(std::move(account)));
}

// MARK: The classifier

struct ClassificationClassifier::Shared {
  // The state of a classifier, held by shared pointer so that a run being waited for keeps it
  // alive even if the classifier object is destroyed meanwhile. The lock guards `current` alone;
  // the strand orders the run's steps and the emission of its cancellation.
  explicit Shared(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<quenvale::ClassificationService> service;
  std::mutex lock;
  /// The cancellation of the run in progress, if any.
  std::shared_ptr<asio::cancellation_signal> current;
};

ClassificationClassifier::ClassificationClassifier(std::shared_ptr<quenvale::AppDatabase> db,
                                                   std::shared_ptr<quenvale::OnDeviceLanguageModel> model,
                                                   asio::any_io_executor executor,
                                                   quenvale::ClassificationService::Options options)
    : shared_(std::make_shared<Shared>(std::move(executor))) {
  // The service gets the same strand that interrupt() posts to. On another executor a cancellation
  // could be emitted while a step of the run was executing.
  shared_->service =
      std::make_shared<quenvale::ClassificationService>(std::move(db), std::move(model), shared_->strand, options);
}

asio::awaitable<std::int64_t> ClassificationClassifier::classify(int modelBudget, int rulesVersion) {
  // From here on the coroutine uses this copy and not the member, so it does not depend on the
  // classifier object after it suspends.
  auto shared = shared_;
  auto signal = std::make_shared<asio::cancellation_signal>();
  {
    std::lock_guard hold(shared->lock);
    // Replaces the signal of an earlier run that may still be going, so interrupt() reaches the
    // run that was started last.
    shared->current = signal;
  }
  // Stays 0 when the wait ends with an error, because the assignment below is then skipped. An
  // interrupted run therefore reports 0, whatever it had stored by then.
  std::int64_t classified = 0;
  try {
    classified = co_await asio::co_spawn(shared->strand, shared->service->run(modelBudget, rulesVersion),
                                         asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  } catch (const std::exception&) {
    // The run never throws; only its cancellation ends the wait with an error.
  }
  {
    std::lock_guard hold(shared->lock);
    // Clears only its own signal. If run B started while run A was finishing, `current` is already
    // B's; resetting it here would leave B out of interrupt()'s reach.
    if (shared->current == signal) shared->current.reset();
  }
  co_return classified;
}

// Asks the run to stop and returns at once, without waiting for it to end. With no run registered
// it does nothing.
void ClassificationClassifier::interrupt() {
  std::shared_ptr<asio::cancellation_signal> signal;
  {
    // The lock covers just the copy of the pointer. That copy goes into the posted handler, so the
    // signal still exists there even if the run has ended and dropped it.
    std::lock_guard hold(shared_->lock);
    signal = shared_->current;
  }
  if (!signal) return;
  // The signal belongs to the run's strand: it is emitted there, between the run's steps.
  asio::post(shared_->strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
}

// MARK: Crash reports

KeptCrashReports::KeptCrashReports(CrashReports reports, asio::any_io_executor background,
                                   std::shared_ptr<CrashReporting> reporting)
    : reports_(std::move(reports)), background_(std::move(background)), reporting_(std::move(reporting)) {}

std::vector<std::filesystem::path> KeptCrashReports::pending() { return reports_.pending(); }

asio::awaitable<void> KeptCrashReports::upload(std::vector<std::filesystem::path> reports) {
  // The background work gets its own copy of the reports object, so it never reads this object's
  // member from another thread.
  CrashReports kept = reports_;
  auto work = [kept, reports]() -> asio::awaitable<void> {
    // Each request carries a few reports; the offer removes them once every request went.
    std::vector<std::filesystem::path> left = reports;
    // Each pass offers what is left and takes out the paths that were dealt with. If a call dealt
    // with two of five reports each time, the list would go 5, 3, 1, 0 in three calls.
    while (!left.empty()) {
      const auto dealt = kept.upload(left);
      // A call that deals with nothing would be repeated with the same list for ever, so it ends
      // the loop and the remaining reports are not tried again in this upload.
      if (dealt.empty()) break;
      std::erase_if(left, [&](const std::filesystem::path& p) {
        return std::find(dealt.begin(), dealt.end(), p) != dealt.end();
      });
    }
    co_return;
  };
  // A lambda coroutine reads its captures from the closure, not from its own frame. `work` is a
  // local of this coroutine and stays alive until the await is over; spawning it without waiting
  // would leave the captures dangling.
  co_await on(background_, work());
}

void KeptCrashReports::discard(const std::vector<std::filesystem::path>& reports) { reports_.remove(reports); }

// Copies the reports into a new temporary folder and returns the paths of the copies made. The
// result is shorter than the input when some files could not be copied, and empty when no folder
// could be made.
std::vector<std::filesystem::path> KeptCrashReports::copyForMessage(const std::vector<std::filesystem::path>& reports) {
  std::vector<std::filesystem::path> copies;
  std::filesystem::path base;
  try {
    base = quenvale::PrivateFiles::temporaryFolder();
  } catch (const std::exception&) {
    return copies;
  }
  // A fresh folder of this user alone (mkdtemp makes it 0700), so no one can plant a file there.
  std::string pattern = (base / "crash-reports-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters in place, so `pattern` holds the real
  // folder path only after this call.
  if (!::mkdtemp(pattern.data())) return copies;
  const std::filesystem::path folder(pattern);
  for (const auto& report : reports) {
    const auto copy = folder / report.filename();
    std::error_code error;
    // A report that cannot be copied is skipped and the rest go on. An existing target counts as a
    // failure with this option, so of two reports with the same file name in different folders
    // only the first is copied.
    if (!std::filesystem::copy_file(report, copy, std::filesystem::copy_options::none, error)) continue;
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    copies.push_back(copy);
  }
  return copies;
}

std::string KeptCrashReports::systemLine() { return reports_.settings().versionLine; }

// MARK: Contacts

bool ContactBookAddresses::isAuthorized() const { return book_->isAuthorized(); }

// Keeps one inner list for each card, so addresses of the same person stay together. Cards with
// two, no and one address give lists of sizes 2, 0 and 1: a card without an address still has its
// place.
std::vector<std::vector<std::string>> ContactBookAddresses::cardEmails() const {
  std::vector<std::vector<std::string>> cards;
  for (const auto& card : book_->contacts()) {
    std::vector<std::string> emails;
    for (const auto& email : card.emails) emails.push_back(email.value);
    cards.push_back(std::move(emails));
  }
  return cards;
}

std::vector<quenvale::ContactCard> screenshotContacts() {
  std::vector<quenvale::ContactCard> cards;
  for (const auto& demo : quenvale::ScreenshotData::contacts()) {
    quenvale::ContactCard card;
    card.id = demo.id;
    card.givenName = demo.givenName;
    card.middleName = demo.middleName;
    card.familyName = demo.familyName;
    card.nickname = demo.nickname;
    card.organization = demo.organization;
    card.jobTitle = demo.jobTitle;
    for (const auto& email : demo.emails) card.emails.push_back({email.label, email.value});
    for (const auto& phone : demo.phones) card.phones.push_back({phone.label, phone.value});
    cards.push_back(std::move(card));
  }
  return cards;
}

std::shared_ptr<quenvale::SystemCalendarStore> sharedCalendarStore() {
  // The store lives for the whole process: the pointer shares no ownership.
  return std::shared_ptr<quenvale::SystemCalendarStore>(std::shared_ptr<void>(),
                                                        &quenvale::SystemCalendarStore::shared());
}

std::shared_ptr<quenvale::ContactBook> sharedContactBook() {
  // Built from an empty owner and a plain address, the pointer has no control block: dropping the
  // last copy destroys nothing, and the object's lifetime stays with the process.
  return std::shared_ptr<quenvale::ContactBook>(std::shared_ptr<void>(), &quenvale::SystemContactBook::shared());
}

// MARK: The makers

namespace {

/// What the makers share: the engine and its mail view, made by the first and used by the
/// tools and the API server after it.
struct Made {
  ProductionOptions options;
  // Null until makeEngine sets it; makeCalendarService reads it to decide whether it has to make a
  // resolver of its own.
  std::shared_ptr<quenvale::CredentialResolver> resolver;
  // Set by makeEngine. The panel tools and the API server copy it when they are made, so a later
  // change here does not reach them.
  std::shared_ptr<mailapi::MailEngine> mail;
  /// The engine's message content and attachment downloads for the message operations.
  LaunchServices::MessageServices messages;
  std::shared_ptr<quenvale::SystemCalendarStore> calendars() const {
    return options.calendarStore ? options.calendarStore() : sharedCalendarStore();
  }
  std::shared_ptr<quenvale::SecretBackend> secrets() const {
    return options.secrets ? options.secrets : quenvale::defaultSecretBackend();
  }

  // The system calendar store is made on first use, and making it may wait for the desktop's
  // calendar service to start: it is made off the main thread, and its observers are told when
  // it is there.
  std::mutex lock;
  // `calendarsAsked` lets one caller alone start the making of the store, and `calendarsMade` says
  // that it can now be reached without waiting. The lock guards both flags and the observer list.
  bool calendarsAsked = false;
  bool calendarsMade = false;
  std::vector<std::function<void()>> calendarObservers;

  // Answers at once and never waits for the store: notDetermined stands for "not there yet" until
  // the background work is finished. `self` must point to this same object; the posted handlers
  // hold it so that it outlives them.
  quenvale::CalendarStore::Access calendarAccess(const std::shared_ptr<Made>& self) {
    if (options.calendarStore) return options.calendarStore()->access();
    {
      std::lock_guard hold(lock);
      if (calendarsMade) return sharedCalendarStore()->access();
      // A second call while the store is being made gets the interim answer and posts nothing
      // more. Without a main context there is nowhere to report back to, so the making is not
      // started.
      if (calendarsAsked || !options.main) return quenvale::CalendarStore::Access::notDetermined;
      calendarsAsked = true;
    }
    asio::post(options.background, [self] {
      // Called for its side effect of making the store. The lock is not held here, otherwise a
      // main-thread caller of calendarAccess would wait as long as the calendar service takes to
      // start.
      quenvale::SystemCalendarStore::shared();
      self->options.main->post([self] {
        std::vector<std::function<void()>> observers;
        {
          std::lock_guard hold(self->lock);
          self->calendarsMade = true;
          // The observers are copied and called after the lock is released. One that calls
          // calendarAccess takes the same non-recursive lock, and as the flag is already set it
          // gets the store's real answer.
          observers = self->calendarObservers;
        }
        for (const auto& observer : observers) observer();
      });
    });
    return quenvale::CalendarStore::Access::notDetermined;
  }
};

APIState modelState(const mailapi::APIServer::State& state) {
  switch (state.kind) {
    case mailapi::APIServer::State::Kind::running:
      return APIState::running(state.port);
    case mailapi::APIServer::State::Kind::failed:
      return APIState::failed(state.message);
    case mailapi::APIServer::State::Kind::stopped:
      break;
  }
  // Shared by the stopped case and by a value outside the enumeration, which falls through the
  // switch.
  return APIState::stopped();
}

// Wires resolver, queue, engine and sender in the order their links need, then leaves the
// resolver, the mail view and the message services in `made` for the other makers. The `onChange`
// callback is copied into the queue, the engine and the sender, so a change made by one of them
// can reach the same listener.
LaunchServices::Engine makeEngine(const std::shared_ptr<Made>& made, quenvale::CredentialStore credentials,
                                  std::function<asio::awaitable<void>()> onChange) {
  const auto& options = made->options;
  made->resolver = std::make_shared<quenvale::CredentialResolver>(credentials, quenvale::HTTPSession(options.http));
  quenvale::SyncEngine::Environment environment;
  environment.executor = options.background;
  environment.blockingExecutor = options.background;
  environment.serverFactory = quenvale::SyncEngine::TrialServers::standard().imap;
  environment.http = quenvale::HTTPSession(options.http);
  // What the submissions and the sign-ins learn of each account's SMTP server.
  auto limits = std::make_shared<EngineMailServer::SizeLimits>();
  // One callback serves both the engine and the sender, so what either learns lands in the store
  // that EngineMailServer::messageSizeLimit reads.
  auto sizeLimitLearned = [limits](std::int64_t accountId, std::optional<std::int64_t> octets) {
    limits->learned(accountId, octets);
  };
  environment.smtpSizeLimitLearned = sizeLimitLearned;
  // The queue replays through the engine, and the engine feeds the queue: the queue holds the
  // engine weakly.
  auto weakEngine = std::make_shared<std::weak_ptr<quenvale::SyncEngine>>();
  // The engine is held strongly just for the call. A missing engine is an error here because the
  // caller needs a session, while the sync and mailbox pull callbacks below simply do nothing in
  // that case.
  auto session = [weakEngine](const quenvale::Account& account) {
    auto engine = weakEngine->lock();
    if (!engine) throw quenvale::SyncError::missingAccount();
    return engine->session(account);
  };
  auto actions = std::make_shared<quenvale::ServerSideActions>(options.db, session);
  quenvale::QueueReplay::Environment replay;
  replay.db = options.db;
  replay.runner = actions;
  replay.sync = [weakEngine](quenvale::Account account) -> asio::awaitable<void> {
    if (auto engine = weakEngine->lock()) co_await engine->sync(std::move(account));
  };
  replay.onChange = onChange;
  auto queue = quenvale::QueueReplay::make(options.background, std::move(replay));
  environment.queue = queue;
  // The queue must exist before the engine, which receives it in its environment. The shared weak
  // pointer is filled right after this; until then the callbacks above behave as if the engine
  // were gone.
  auto engine = quenvale::SyncEngine::make(options.db, credentials, {}, onChange, std::move(environment));
  *weakEngine = engine;

  auto resolver = made->resolver;
  auto background = options.background;
  quenvale::MailSender::Environment send;
  send.db = options.db;
  send.session = session;
  // Reading a credential may block, so the lookup is wrapped to run on the background executor and
  // the sender awaits the result.
  send.credential = [resolver, background](quenvale::Account account) -> asio::awaitable<quenvale::LoginCredential> {
    // Named: GCC 12 destroys temporaries of a call inside co_await twice (the source and the
    // account it holds were freed twice when the credential could not be read).
    quenvale::CredentialSource source =
        quenvale::blockingCredentialSource([resolver, account] { return resolver->credential(account); }, background);
    auto pending = source();
    co_return co_await std::move(pending);
  };
  send.actions = actions;
  send.pullMailbox = [weakEngine](quenvale::Account account, quenvale::Mailbox mailbox) -> asio::awaitable<void> {
    if (auto engine = weakEngine->lock()) co_await engine->syncMailboxNow(std::move(mailbox), std::move(account));
  };
  send.onChange = onChange;
  send.executor = background;
  send.submission.sizeLimitLearned = sizeLimitLearned;
  auto sender = std::make_shared<quenvale::MailSender>(std::move(send));

  made->mail = std::make_shared<mailapi::SyncEngineMail>(engine, queue, sender);
  // Bodies, parts and attachment files come from the engine; the rules run on request by a
  // filter of their own over the same store and queue.
  made->messages = engineMessageServices(
      engine, std::make_shared<quenvale::NewMailFilter>(options.db, queue, background), background);
  LaunchServices::Engine result;
  result.sync = std::make_shared<EngineSyncService>(engine, queue, options.db);
  // A strand over the pool: steps of the sender's work and the login checks started through this
  // object do not run at the same moment, though two operations can still alternate where they
  // await.
  result.server = std::make_shared<EngineMailServer>(engine, sender, asio::make_strand(background), limits);
  return result;
}

std::shared_ptr<CalendarAccountsService> makeCalendarService(const std::shared_ptr<Made>& made,
                                                             quenvale::CredentialStore credentials) {
  const auto& options = made->options;
  // The engine's resolver when there is one, so a refresh there is seen here.
  auto resolver =
      made->resolver ? made->resolver
                     : std::make_shared<quenvale::CredentialResolver>(credentials, quenvale::HTTPSession(options.http));
  quenvale::CalDAVService::Options calendar;
  // These callbacks share one resolver, so tokens forgotten by the calendar side are also
  // forgotten for the engine when the resolver is the engine's.
  calendar.web.tokens = [resolver](const quenvale::Account& account) { return resolver->tokens(account); };
  calendar.web.forgetTokens = [resolver](const std::string& key) { resolver->forgetTokens(key); };
  calendar.web.microsoftProvider = quenvale::OAuthProvider::forProvider(quenvale::MailProvider::outlook);
  auto secrets = [credentials](const std::string& key) { return credentials.secret(key); };
  auto service =
      std::make_shared<quenvale::CalDAVService>(options.db, secrets, nullptr, options.background, std::move(calendar));
  return std::make_shared<CalDAVAccounts>(std::move(service));
}

}  // namespace

CrashReportSettings applicationCrashSettings() {
  CrashReportSettings settings;
  settings.folder = CrashReports::defaultFolder();
  const char* endpoint = std::getenv("PELWYN_CRASH_ENDPOINT");
  // A variable that is set but empty counts as not set, here and for the locale below. With LC_ALL
  // empty and LANG=de_DE.UTF-8 the locale is de_DE.UTF-8; with both empty it is C.
  settings.endpoint = endpoint && *endpoint ? endpoint : "https://crash.pelwyn.example/v1/crash";
  settings.versionLine = CrashReports::versionLine(std::string(KESTOVAR_VERSION), std::nullopt);
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LANG");
  settings.locale = locale && *locale ? locale : "C";
  return settings;
}

LaunchServices productionLaunchServices(ProductionOptions options) {
  // The closures below share this object and so keep alive the engine and mail view stored in it,
  // for as long as any of them exists.
  auto made = std::make_shared<Made>();
  made->options = std::move(options);
  LaunchServices s;
  s.accountCredentials = [made] { return quenvale::CredentialStore::accounts(made->secrets()); };
  s.aiClientKeys = [made] { return quenvale::CredentialStore::aiClients(made->secrets()); };
  s.contactBook = [made](bool screenshotMode) -> std::shared_ptr<quenvale::ContactBook> {
    // Screenshot mode is checked first, so the demo cards are used even when the options supply a
    // contact book.
    if (screenshotMode) return std::make_shared<quenvale::MemoryContactBook>(screenshotContacts());
    return made->options.contactBook ? made->options.contactBook() : sharedContactBook();
  };
  s.addressSource = [](const std::shared_ptr<quenvale::ContactBook>& book) -> std::shared_ptr<ContactAddressSource> {
    return std::make_shared<ContactBookAddresses>(book);
  };
  s.engine = [made](quenvale::CredentialStore credentials, std::function<asio::awaitable<void>()> onChange) {
    return makeEngine(made, std::move(credentials), std::move(onChange));
  };
  // Returns what makeEngine stored, not something made from the argument; before the engine is
  // made it is still the default value.
  s.messageServices = [made](const std::shared_ptr<SyncService>&) { return made->messages; };
  s.panelTools = [made](const std::shared_ptr<quenvale::ContactBook>& contacts) {
    mailapi::MailService service(made->options.db, made->mail, made->calendars(), contacts);
    return std::make_shared<mailapi::PanelTools>(mailapi::MCPTools(std::move(service)), made->options.db);
  };
  s.apiServer = [made](const std::shared_ptr<quenvale::ContactBook>& contacts,
                       LaunchServices::APICallbacks callbacks) -> std::shared_ptr<LocalAPIService> {
    mailapi::MailService service(made->options.db, made->mail, made->calendars(), contacts);
    auto onState = callbacks.onState;
    // The thread comes before the server because the server's options need its executor. Both then
    // go to APIServerControl, whose member order destroys the server first.
    auto thread = std::make_unique<APIConnectionThread>();
    mailapi::APIServer::Options options;
    options.connections = thread->executor();
    auto server = mailapi::APIServer::make(
        made->options.background, made->options.db, made->mail, mailapi::MCPTools(std::move(service)).toolSet(),
        [onState](mailapi::APIServer::State state) -> asio::awaitable<void> {
          // The state callback is optional; without one the server's state changes are dropped
          // here.
          if (onState) co_await onState(modelState(state));
        },
        callbacks.onRejected, callbacks.onPair, std::move(options));
    return std::make_shared<APIServerControl>(std::move(thread), std::move(server));
  };
  s.calendarService = [made](quenvale::CredentialStore credentials) {
    return makeCalendarService(made, std::move(credentials));
  };
  s.classifier = [made]() -> std::shared_ptr<ClassifierService> {
    return std::make_shared<ClassificationClassifier>(
        made->options.db, std::make_shared<quenvale::UnavailableLanguageModel>(), made->options.background);
  };
  // Without settings the maker itself stays empty, which differs from a maker that returns null
  // because the report folder could not be used.
  if (made->options.crashReports) {
    s.crashReports = [made]() -> std::shared_ptr<CrashReportService> {
      const auto& settings = *made->options.crashReports;
      std::shared_ptr<CrashReporting> reporting;
      // The handler needs the main context as well as the flag. If either is missing, kept reports
      // can still be listed and uploaded, but nothing is installed to record new ones.
      if (made->options.installCrashHandler && made->options.main) {
        try {
          reporting = CrashReporting::start(settings, made->options.main->glibContext());
        } catch (const std::exception&) {
          // A report folder that cannot be used: the application runs without crash reports.
          return nullptr;
        }
      }
      return std::make_shared<KeptCrashReports>(CrashReports(settings), made->options.background, std::move(reporting));
    };
  }
  s.calendarAccess = [made] { return made->calendarAccess(made); };
  s.observeCalendarStore = [made](std::function<void()> observer) {
    // Registration may happen while the store is being made on another thread. The observers told
    // are those in the list when the store is announced, once; with a store given by the options
    // there is no announcement.
    std::lock_guard hold(made->lock);
    made->calendarObservers.push_back(std::move(observer));
  };
  // Left null without a main context, since the network source is built on a reference to it.
  if (made->options.main) s.network = std::make_shared<GNetworkPathSource>(*made->options.main);
  s.power = std::make_shared<GPowerProfileSource>();

  s.screenshot.featuredGivenName = std::string(quenvale::ScreenshotData::partnerFirstName);
  s.screenshot.userFirstName = std::string(quenvale::ScreenshotData::userFirstName);
  s.screenshot.demoSignature = [](quenvale::Date now) {
    namespace demo = quenvale::ScreenshotData;
    quenvale::Signature signature;
    signature.name = "Work";
    // The time comes from the caller and not from the clock, so the same argument gives the same
    // signature.
    signature.createdAt = now;
    signature.html = "<div><b>" + std::string(demo::userFullName) + "</b></div><div style=\"color: #6e6e73\">" +
                     "Product Designer \u00B7 " + std::string(demo::companyName) + "</div><div><a href=\"https://" +
                     std::string(demo::workDomain) + "\">" + std::string(demo::workDomain) + "</a></div>";
    return signature;
  };
  s.screenshot.writeDemoImage = [] { return quenvale::ScreenshotData::writeDemoImage(); };
  s.screenshot.contactCards = [] {
    std::vector<std::pair<std::string, std::string>> cards;
    // Built from the same cards that fill the screenshot contact book, so the ids given here match
    // the contacts shown there.
    for (const auto& card : screenshotContacts()) cards.emplace_back(card.id, card.givenName);
    return cards;
  };
  return s;
}

}  // namespace kestovar
